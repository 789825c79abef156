// Ed25519 by libgcrypt, on Windows, whose own crypto provider has none.
#include "base/ed25519.h"

#include <memory>
#include <type_traits>

#include "base/gcrypt_ready.h"

namespace qm {

namespace {

struct SexpFree {
  void operator()(gcry_sexp_t s) const { gcry_sexp_release(s); }
};
using Sexp = std::unique_ptr<std::remove_pointer_t<gcry_sexp_t>, SexpFree>;

}  // namespace

bool ed25519_engine_verify(const PublicKey& key, std::string_view signature,
                           std::string_view message) {
  if (message.size() > 0x7fffffff) return false;
  gcrypt_ready();
  gcry_sexp_t k = nullptr, s = nullptr, d = nullptr;
  int key_size = static_cast<int>(key.size());
  int half = static_cast<int>(signature.size() / 2);
  int message_size = static_cast<int>(message.size());
  gcry_sexp_build(&k, nullptr, "(public-key (ecc (curve Ed25519) (flags eddsa) (q %b)))",
                  key_size, key.data());
  Sexp public_key(k);
  gcry_sexp_build(&s, nullptr, "(sig-val (eddsa (r %b) (s %b)))", half, signature.data(), half,
                  signature.data() + half);
  Sexp value(s);
  // An empty message is data like any other; the eddsa flag hashes it whole.
  gcry_sexp_build(&d, nullptr, "(data (flags eddsa) (hash-algo sha512) (value %b))", message_size,
                  message_size ? message.data() : "");
  Sexp data(d);
  if (!public_key || !value || !data) return false;
  return gcry_pk_verify(value.get(), data.get(), public_key.get()) == 0;
}

}  // namespace qm
