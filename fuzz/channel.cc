// The release channel as a server may send it. A document that decodes has a
// normal form, and the normal form decodes to itself; text after the
// document, a NUL byte first, spoils it.
#include "remote/channel.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "require.h"

using qm::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto channel = qm::parse_channel(text);
  if (!channel) return 0;
  std::string normal = qm::write_json(qm::encode_channel(*channel));
  auto again = qm::parse_channel(normal);
  require(again.has_value(), "the normal form is a channel");
  require(qm::write_json(qm::encode_channel(*again)) == normal,
          "the normal form decodes to itself");
  require(!qm::parse_channel(std::string(text) + '\0' + "{}"), "a NUL byte ends no channel");
  return 0;
}
