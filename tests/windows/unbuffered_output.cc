// The test program's output unbuffered: a test that kills the process would
// otherwise take every line before it along, under Wine with no crash dialog.
#include <cstdio>

namespace {
const int kUnbuffered = [] {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  return 0;
}();
}  // namespace
