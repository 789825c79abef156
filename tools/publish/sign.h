// Signing what the server publishes: the studio's private key never leaves
// the publishing machine; players' launchers carry only the public key.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/signature.h"

namespace qm {

namespace fs = std::filesystem;

// Writes a new private key to out (owner-only; never over an existing file)
// and gives its public key line.
Result<std::string> make_key(const fs::path& out);
Result<SigningKey> load_key(const fs::path& file);
Result<std::vector<PublicKey>> load_public_keys(const fs::path& file);

struct SignOptions {
  const SigningKey* key = nullptr;
  std::optional<uint64_t> expires_days;
};

// Writes root/path.sig for the document root/path as it is now.
Error sign_document(const fs::path& root, const std::string& path, const SignOptions& options);
// Every channel and manifest below root; answers how many were signed.
Result<size_t> sign_tree(const fs::path& root, const SignOptions& options);
// A line per document whose signature is missing or not valid by one of keys.
std::vector<std::string> check_signatures(const fs::path& root, const std::vector<PublicKey>& keys,
                                          size_t* checked);

}  // namespace qm
