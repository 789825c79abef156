// Windows builds have no Ed25519 engine yet: no signature verifies and no key
// signs, so a build with release keys refuses every document rather than
// accepting an unchecked one.
#include "base/signature.h"

namespace qm {

bool verify_signature(const Signature&, std::string_view) { return false; }

std::optional<SigningKey> SigningKey::generate() { return std::nullopt; }
std::optional<SigningKey> SigningKey::from_pem(std::string_view) { return std::nullopt; }
SigningKey::SigningKey(SigningKey&& other) noexcept : pkey_(other.pkey_) { other.pkey_ = nullptr; }
SigningKey& SigningKey::operator=(SigningKey&& other) noexcept {
  std::swap(pkey_, other.pkey_);
  return *this;
}
SigningKey::~SigningKey() = default;
std::string SigningKey::pem() const { return {}; }
PublicKey SigningKey::public_key() const { return {}; }
bool SigningKey::sign(Signature&, std::string_view) const { return false; }

}  // namespace qm
