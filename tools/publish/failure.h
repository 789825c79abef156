// The publishing tool's errors: its own sentences, Error::coded("the version
// 1/2 cannot name a file"), or a failure about one file, which prints as
// "WHERE: CAUSE".
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace qm {

Error file_error(const std::string& where, const Error& cause);
// What the tool prints for an error.
std::string failure_text(const Error& e);
// A path the launcher refuses, with the reason when a name of it is one that
// Windows cannot hold: "a/con.txt (a device name on Windows)".
std::string refused_path(const std::string& p);

}  // namespace qm
