// The settings file as the player's disk may hold it: what is read is saved
// and read back unchanged.
#include "main/settings.h"

#include <cstddef>
#include <cstdint>
#include <string>

#include "require.h"

using qm::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  auto settings = qm::parse_settings(text);
  if (!settings) return 0;
  std::string saved = qm::format_settings(*settings);
  auto again = qm::parse_settings(saved);
  require(again.has_value(), "the saved form is settings");
  require(qm::format_settings(*again) == saved, "the saved form reads back the same");
  require(!qm::parse_settings(text + '\0'), "a NUL byte ends no settings");
  return 0;
}
