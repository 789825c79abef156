#include "main/accepted_channels.h"

#include <filesystem>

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
  platform::File file;
  if (file.open(accepted_path(), platform::File::kRead)) return Json::object();
  std::string text(kMaxSize + 1, '\0');
  std::string error;
  size_t got = 0;
  while (got < text.size()) {
    size_t n = file.read(text.data() + got, text.size() - got, &error);
    if (n == 0) break;
    got += n;
  }
  if (!error.empty() || got > kMaxSize) return Json::object();
  text.resize(got);
  auto doc = read_json(text);
  return doc && doc->is_object() ? *doc : Json::object();
}

}  // namespace

std::optional<uint64_t> accepted_issue_time(const std::string& channel) {
  Json doc = read_accepted();
  auto it = doc.find(channel);
  if (it == doc.end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<uint64_t>();
}

std::optional<std::string> remember_issue_time(const std::string& channel, uint64_t issued) {
  Json doc = read_accepted();
  doc[channel] = issued;
  fs::path target = accepted_path();
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  fs::path temporary = target;
  temporary += ".tmp";
  if (auto e = platform::write_whole_file(temporary, write_json(doc))) return e;
  fs::rename(temporary, target, ec);
  if (ec) return platform::error_text(ec);
  return std::nullopt;
}

}  // namespace qm
