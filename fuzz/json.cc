// read_json against the library's own parser, which reads any depth, stops at
// a NUL byte, skips a byte-order mark and lets the last of repeated keys win.
// Beyond those, read_json must accept the same texts and read the same values.
// sorted_json reads what read_json reads, and writes the same values with
// every object's keys sorted. The event readers' own reader answers as the
// library's parser does and makes the same calls, however the text is cut.
#include "base/json.h"
#include "base/sorted_json.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "require.h"
#include "sorted_tree.h"
#include "support/json_calls.h"

using qm::fuzz::require;

namespace {

size_t depth(const nlohmann::json& root) {
  size_t deepest = 0;
  std::vector<std::pair<const nlohmann::json*, size_t>> pending{{&root, 0}};
  while (!pending.empty()) {
    auto [v, above] = pending.back();
    pending.pop_back();
    if (!v->is_structured()) continue;
    deepest = std::max(deepest, above + 1);
    for (const auto& child : *v) pending.push_back({&child, above + 1});
  }
  return deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  bool repeated = false;
  auto ours = qm::read_json(text, [&](const qm::JsonPath&) { return repeated = true; });
  auto strict = qm::read_json(text);
  require(strict.ok() == (ours.ok() && !repeated),
          "without a policy exactly the documents without repeats are read");
  if (strict.ok()) require(*strict == *ours, "the policy changes nothing without repeats");
  auto sorted = qm::sorted_json(text);
  require(sorted.has_value() == ours.ok(), "sorted_json reads what read_json reads");
  if (sorted) {
    auto back = qm::read_json(*sorted);
    require(back.ok() && *back == qm::fuzz::sorted_tree(*ours), "the same values, keys sorted");
    require(qm::sorted_json(*sorted) == *sorted, "the sorted text is its own");
  }

  // The library takes a NUL byte for the end of the text and skips a
  // byte-order mark; event readers refuse both before reading.
  if (text.find('\0') == std::string_view::npos && !text.starts_with("\xEF\xBB\xBF")) {
    auto want = qm::test::library_calls(std::string(text));
    for (size_t block : {size + 1, size_t{1}, size_t{3}}) {
      auto got = qm::test::scanned_calls(std::string(text), block);
      require(got.first == want.first, "the event reader answers as the library does");
      if (want.first) require(got.second == want.second, "and makes the same calls");
    }
  }

  auto reference = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (reference.is_discarded()) {
    require(!ours.ok(), "what the library refuses is refused");
    return 0;
  }
  bool marked = text.starts_with("\xEF\xBB\xBF");
  bool nul = text.find('\0') != std::string_view::npos;
  if (marked || nul || depth(reference) > qm::kMaxJsonDepth) {
    require(!ours.ok(), "a mark, a NUL byte or too deep a document is refused");
    return 0;
  }
  require(ours.ok(), "what the library reads is read");
  require(nlohmann::json::parse(qm::write_json(*ours)) == reference, "the same values");
  // One level more is read while the bound allows it.
  auto anywhere = [](const qm::JsonPath&) { return true; };
  bool wrapped = qm::read_json("[" + std::string(text) + "]", anywhere).ok();
  require(wrapped == (depth(reference) < qm::kMaxJsonDepth), "one level more up to the bound");
  return 0;
}
