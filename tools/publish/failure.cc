/*
 * Builds the tool's error values and the text it prints for them: a file failure wraps its cause
 * under the code "file" with where it happened, and failure_text joins that error's first two
 * arguments with ": ".
 */
#include "publish/failure.h"

#include <algorithm>

#include "remote/manifest.h"

namespace qm {

Error file_error(const std::string& where, const Error& cause) {
  return Error::wrap("file", where, cause);
}

std::string failure_text(const Error& e) {
  if (e.is("file")) return e.args().at(0) + ": " + e.args().at(1);
  return e.text();
}

std::string refused_path(const std::string& p) {
  // Splits on either kind of slash; start runs up to p.size() inclusive, so the last name is
  // checked too, and only the first name with a fault is reported.
  for (size_t start = 0, end; start <= p.size(); start = end + 1) {
    end = std::min(p.find_first_of("/\\", start), p.size());
    std::string_view name = std::string_view(p).substr(start, end - start);
    if (name == "." || name == "..") continue;
    if (const char* fault = windows_name_fault(name)) return p + " (" + fault + ")";
  }
  return p;
}

}  // namespace qm
