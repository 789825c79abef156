// libgcrypt wants its version checked once before any other call; after that
// it is safe from any thread. No secure memory: only public data is handled.
#pragma once

#include <gcrypt.h>

namespace qm {

inline void gcrypt_ready() {
  static const bool ready = [] {
    gcry_check_version(nullptr);
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    return true;
  }();
  (void)ready;
}

}  // namespace qm
