// A manifest as a server may send it, through both readers: the document
// decoder and the event reader the sync job uses. Whatever one accepts the
// other accepts with the same result, and the written form reads back the same.
#include "remote/manifest.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "require.h"
#include "sync/manifest_reader.h"

using qm::fuzz::require;

namespace {

bool same(const qm::Manifest& a, const qm::Manifest& b) {
  if (a.version != b.version || a.exe != b.exe || a.files.size() != b.files.size()) return false;
  for (size_t i = 0; i < a.files.size(); ++i) {
    const auto& x = a.files[i];
    const auto& y = b.files[i];
    if (x.path != y.path || x.size != y.size || x.digest != y.digest || x.chunks != y.chunks)
      return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto doc = qm::parse_manifest(text);
  auto events = qm::read_manifest(text);
  require(doc.has_value() == events.has_value(), "both readers accept or both refuse");
  if (!doc) return 0;
  require(same(*doc, *events) && doc->bad_digest == events->bad_digest,
          "both readers read the same manifest");
  // A digest that is no digest is written as zeros, so only good entries compare.
  if (!doc->bad_digest) {
    auto again = qm::read_manifest(qm::write_json(qm::encode_manifest(*doc)));
    require(again && same(*again, *doc), "the written form reads back the same");
  }
  // Any verdict will do: the check only has to survive what the readers let through.
  (void)qm::validate_manifest(*doc);
  require(!qm::read_manifest(std::string(text) + '\0'), "a NUL byte ends no manifest");
  return 0;
}
