// The publishing tool's errors: its own sentences, Error::coded("the version
// 1/2 cannot name a file"), or a failure about one file, which prints as
// "WHERE: CAUSE".
#pragma once

#include <string>

#include "base/error.h"

namespace qm {

Error file_error(const std::string& where, const Error& cause);
// What the tool prints for an error.
std::string failure_text(const Error& e);

}  // namespace qm
