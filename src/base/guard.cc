/*
 * Turns the exception being handled into an "internal" error, keeping a standard exception's
 * message.
 */
#include "base/guard.h"

#include <exception>

namespace qm {

Error escaped_error() {
  try {
    throw;
  } catch (const std::exception& e) {
    return Error::coded("internal", {e.what()});
  } catch (...) {
    return Error::coded("internal", {"unknown exception"});
  }
}

}  // namespace qm
