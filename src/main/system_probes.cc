/*
 * Lists the machine's display adapters and opens the install folder. gpu_names runs the platform's
 * adapter query. When that query is lspci, gpu_names first reduces its output to "vendor device"
 * lines. adapter_names then splits the text into lines, trims Unicode spaces from each and drops
 * empty lines and lines naming a remote, virtual, fallback or indirect driver.
 */
#include "main/system_probes.h"

#include <filesystem>

#include "base/utf8.h"
#include "platform/platform.h"

namespace qm {

namespace {

// A line holding any of these as a case-sensitive substring is dropped.
const char* const kAdapterMarkers[] = {"Remote Display", "Virtual", "Basic Display",
                                       "Basic Render",   "Parsec",  "Indirect"};

// len is set even when decoding fails. A zero length there counts as no space, which ends the
// trimming loops.
bool is_space_at(const std::string& s, size_t i, size_t* len) {
  Utf8Char c = decode_utf8(s, i);
  *len = c.length;
  return c.length > 0 && is_unicode_space(c.code);
}

std::string trim_unicode(const std::string& s) {
  size_t b = 0, len = 0;
  while (b < s.size() && is_space_at(s, b, &len)) b += len;
  size_t e = s.size();
  // Walk back over whole characters: find the start of the last one each time.
  while (e > b) {
    size_t start = e - 1;
    while (start > b && (static_cast<unsigned char>(s[start]) >> 6) == 2) --start;
    if (!is_space_at(s, start, &len) || start + len != e) break;
    e = start;
  }
  return s.substr(b, e - b);
}

}  // namespace

std::vector<std::string> adapter_names(const std::string& output) {
  std::string text = lossy_utf8(output);
  std::vector<std::string> names;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    size_t end = nl == std::string::npos ? text.size() : nl;
    std::string line = text.substr(start, end - start);
    // Handles lines ending in CRLF as well as LF.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    line = trim_unicode(line);
    bool marked = false;
    // Once one marker matches, the later ones are not searched.
    for (const char* m : kAdapterMarkers) marked = marked || line.find(m) != std::string::npos;
    if (!line.empty() && !marked) names.push_back(line);
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return names;
}

std::string lspci_display_lines(const std::string& lspci_output) {
  std::string out;
  size_t start = 0;
  while (start < lspci_output.size()) {
    size_t nl = lspci_output.find('\n', start);
    // The last line needs no trailing newline; start then jumps to the end to end the loop.
    std::string line = lspci_output.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    start = nl == std::string::npos ? lspci_output.size() : nl + 1;
    // Fields after the slot are quoted: class, vendor, device, ...
    std::vector<std::string> fields;
    // Gathers the text between each pair of quotes. An unmatched quote ends the line's fields, so
    // `00:02.0 "VGA compatible controller" "Vendor" "Device"` gives three fields.
    size_t q = line.find('"');
    while (q != std::string::npos) {
      size_t close = line.find('"', q + 1);
      if (close == std::string::npos) break;
      fields.push_back(line.substr(q + 1, close - q - 1));
      q = line.find('"', close + 1);
    }
    // Class, vendor and device are all needed; shorter lines are skipped.
    if (fields.size() < 3) continue;
    const std::string& cls = fields[0];
    if (cls.find("VGA") == std::string::npos && cls.find("3D") == std::string::npos &&
        cls.find("Display") == std::string::npos)
      continue;
    // The example line above becomes "Vendor Device\n".
    out += fields[1] + " " + fields[2] + "\n";
  }
  return out;
}

std::vector<std::string> gpu_names() {
  platform::AdapterQuery query = platform::adapter_query();
  auto run = platform::run_and_wait(query.command.program, query.command.args, /*capture=*/true);
  // A query that cannot run gives no names rather than an error.
  if (!run.ok()) return {};
  return adapter_names(query.lspci_format ? lspci_display_lines(run->out) : run->out);
}

Reply open_install_dir(AppState& app) {
  std::filesystem::path dir = utf8_path(app.copy_settings().install_dir);
  std::error_code ec;
  // Created first, so the opener is given a folder that exists; a failure to create it is returned
  // as the reply.
  std::filesystem::create_directories(dir, ec);
  if (ec) return Reply::fail(platform::system_error(ec));
  // Absolute, so that a folder name starting with "-" is never read as an option.
  if (Error err =
          platform::spawn_detached(platform::folder_opener(), {path_utf8(std::filesystem::absolute(dir, ec))});
      !err.ok())
    return Reply::fail(err);
  return Reply::of(nullptr);
}

}  // namespace qm
