// The release channel as a server may send it. A document that decodes has a
// normal form, and the normal form decodes to itself; text after the
// document, a NUL byte first, spoils it. The reader accepts nothing that is
// not one JSON document to read_json.
#include "remote/channel.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "require.h"
#include "sorted_tree.h"

using qm::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto channel = qm::parse_channel(text);
  if (!channel) return 0;
  auto tree = qm::read_json(text, [](const qm::JsonPath&) { return true; });
  require(tree.ok(), "a channel is a JSON document");
  // Each note's translations are the document's, keys sorted.
  for (size_t i = 0; i < channel->notes.size(); ++i) {
    const qm::Json& note = (*tree)["notes"][i];
    qm::Json want = note.contains("i18n") ? qm::fuzz::sorted_tree(note["i18n"]) : qm::Json::object();
    const std::string& got = channel->notes[i].i18n;
    require(got.empty() ? want.empty() : qm::read_json(got).ok() && *qm::read_json(got) == want,
            "the translations as published, keys sorted");
  }
  std::string normal = qm::write_channel(*channel);
  auto again = qm::parse_channel(normal);
  require(again.has_value(), "the normal form is a channel");
  require(qm::write_channel(*again) == normal, "the normal form decodes to itself");
  require(qm::read_json(normal).ok(), "the normal form repeats no key");
  require(!qm::parse_channel(std::string(text) + '\0' + "{}"), "a NUL byte ends no channel");
  return 0;
}
