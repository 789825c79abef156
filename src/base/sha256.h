// SHA-256, written as 64 lower-case hexadecimal characters.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qm {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(const void* data, size_t size);
  // Ends the digest; the object starts afresh afterwards.
  std::string hex_digest();
  void reset();

 private:
  void* ctx_;  // EVP_MD_CTX, kept out of this header
};

std::string sha256_hex(std::string_view data);

}  // namespace qm
