// Signing what the server publishes: the studio's private key never leaves
// the publishing machine; players' launchers carry only the public key.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/signature.h"

namespace qm {

namespace fs = std::filesystem;

// Writes a new private key to out (owner-only; never over an existing file)
// and gives its public key line; answers the error text of a failure.
std::optional<std::string> make_key(const fs::path& out, std::string* public_line);
std::variant<SigningKey, std::string> load_key(const fs::path& file);
std::variant<std::vector<PublicKey>, std::string> load_public_keys(const fs::path& file);

struct SignOptions {
  const SigningKey* key = nullptr;
  std::optional<uint64_t> expires_days;
};

// Writes root/path.sig for the document root/path as it is now.
std::optional<std::string> sign_document(const fs::path& root, const std::string& path,
                                         const SignOptions& options);
// Every channel and manifest below root; answers how many were signed.
std::variant<size_t, std::string> sign_tree(const fs::path& root, const SignOptions& options);
// A line per document whose signature is missing or not valid by one of keys.
std::vector<std::string> check_signatures(const fs::path& root, const std::vector<PublicKey>& keys,
                                          size_t* checked);

}  // namespace qm
