// SHA-256, written as 64 lower-case hexadecimal characters.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qm {

// A digest as its 32 bytes. A build of 100,000 files holds one per file and
// its record another; as text each would take a heap block of 80 bytes.
struct Digest {
  std::array<unsigned char, 32> bytes{};
  auto operator<=>(const Digest&) const = default;
  std::string hex() const;
  void append_hex(std::string& out) const;
};

// Exactly 64 lower-case hexadecimal characters; nothing otherwise.
std::optional<Digest> parse_digest(std::string_view hex);

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(const void* data, size_t size);
  // Ends the digest; the object starts afresh afterwards.
  Digest digest();
  std::string hex_digest() { return digest().hex(); }
  void reset();

 private:
  void* ctx_;  // EVP_MD_CTX, kept out of this header
};

Digest sha256_digest(std::string_view data);
std::string sha256_hex(std::string_view data);

}  // namespace qm
