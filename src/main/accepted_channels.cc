#include "main/accepted_channels.h"

#include <algorithm>
#include <filesystem>

#include "base/clock.h"
#include "base/json.h"
#include "main/settings.h"
#include "platform/file.h"
#include "platform/platform.h"

namespace qm {

namespace fs = std::filesystem;

namespace {

constexpr size_t kMaxSize = 256 * 1024;

fs::path accepted_path() { return settings_path().parent_path() / "accepted_channels.json"; }

Json read_accepted() {
  auto text = platform::read_regular_file(accepted_path(), kMaxSize);
  if (!text) return Json::object();
  Result<Json> doc = read_json(*text);
  return doc.ok() && doc->is_object() ? doc.take() : Json::object();
}

}  // namespace

std::optional<uint64_t> accepted_issue_time(const std::string& channel) {
  Json doc = read_accepted();
  auto it = doc.find(channel);
  if (it == doc.end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<uint64_t>();
}

Error remember_issue_time(const std::string& channel, uint64_t issued) {
  Json doc = read_accepted();
  // A channel dated ahead of this clock (a publisher's clock set wrong) would
  // otherwise lock out every correctly dated one until that date.
  doc[channel] = std::min(issued, seconds_now());
  fs::path target = accepted_path();
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  return platform::replace_file(target, write_json(doc), {.flush = true, .owner_only = true});
}

}  // namespace qm
