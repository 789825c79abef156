#include "publish/failure.h"

namespace qm {

Error file_error(const std::string& where, const Error& cause) {
  return Error::wrap("file", where, cause);
}

std::string failure_text(const Error& e) {
  if (e.is("file")) return e.args().at(0) + ": " + e.args().at(1);
  return e.text();
}

}  // namespace qm
