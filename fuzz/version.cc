// The version comparison the self-update trusts: an order. Nothing is newer
// than itself, never both of two, and a ".0" on the end changes nothing.
// The input is up to three versions, one a line.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/version_compare.h"
#include "require.h"

using qm::is_newer_version;
using qm::fuzz::require;

namespace {

std::string next_line(std::string_view& text) {
  size_t end = text.find('\n');
  std::string line(text.substr(0, end));
  text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string a = next_line(text);
  std::string b = next_line(text);
  std::string c = next_line(text);

  require(!is_newer_version(a, a), "nothing is newer than itself");
  bool ab = is_newer_version(a, b);
  bool ba = is_newer_version(b, a);
  require(!(ab && ba), "never both newer");
  if (ab && is_newer_version(b, c)) require(is_newer_version(a, c), "newer is transitive");
  if (qm::version_numbers(a) == qm::version_numbers(b)) require(!ab && !ba, "equal numbers");
  require(!is_newer_version(a + ".0", a) && !is_newer_version(a, a + ".0"),
          "a trailing .0 changes nothing");
  return 0;
}
