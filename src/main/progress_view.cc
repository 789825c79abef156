#include "main/progress_view.h"

#include <algorithm>
#include <cmath>

#include "main/error_texts.h"
#include "main/terminal_text.h"

namespace qm {

namespace {

const char kSeparator[] = "  \xC2\xB7  ";  // two spaces, a middle dot, two spaces
constexpr int kBarWidth = 24;

uint64_t counter(const Json& p, const char* key) {
  auto it = p.find(key);
  if (it == p.end() || !it->is_number_integer()) return 0;
  return it->is_number_unsigned() ? it->get<uint64_t>() : static_cast<uint64_t>(std::max<int64_t>(0, it->get<int64_t>()));
}

double rate_of(const Json& p) {
  auto it = p.find("rate");
  return it != p.end() && it->is_number() ? it->get<double>() : 0;
}

std::string phase_of(const Json& p) {
  auto it = p.find("phase");
  return it != p.end() && it->is_string() ? it->get<std::string>() : "";
}

// A host as the player reads it: its name (and port) alone, whatever else
// the text carries: no scheme, path, query or credentials, no controls.
std::string host_name(const Json& server) {
  if (!server.is_string()) return "";
  std::string s = server.get<std::string>().substr(0, 2048);
  if (size_t scheme = s.find("://"); scheme != std::string::npos) s.erase(0, scheme + 3);
  // A query or fragment may hold an "@"; credentials end at the last one.
  s = s.substr(0, s.find_first_of("?#"));
  if (size_t at = s.rfind('@'); at != std::string::npos) s.erase(0, at + 1);
  s = s.substr(0, s.find_first_of("/\\"));
  return printable(s.size() > 100 ? s.substr(0, 99) + "\xE2\x80\xA6" : s);
}

void add_once(std::vector<std::string>& names, std::string name) {
  if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end())
    names.push_back(std::move(name));
}

bool complete(const Json& p) {
  uint64_t total = counter(p, "total");
  return total > 0 && counter(p, "done") >= total;
}

double percent_of(const Json& p) {
  uint64_t total = counter(p, "total");
  if (total == 0) return 0;
  return std::min(100.0, static_cast<double>(counter(p, "done")) / static_cast<double>(total) * 100);
}

// Rounded down: 99.96 % of the work is not all of it.
std::string percent_text(const Json& p, bool finished) {
  if (finished || complete(p)) return "100 %";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f %%", std::floor(percent_of(p) * 10) / 10);
  return buf;
}

std::string fixed(double v, int decimals) {
  double scale = std::pow(10.0, decimals);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, std::floor(v * scale + 0.5) / scale);
  return buf;
}

std::string bar(double percent) {
  int filled = static_cast<int>(percent / 100 * kBarWidth);
  std::string s = "[";
  for (int i = 0; i < kBarWidth; ++i) s += i < filled ? "#" : "-";
  return s + "]";
}

// Characters (not bytes) of UTF-8 text.
size_t length(const std::string& text) {
  size_t chars = 0;
  for (unsigned char c : text) chars += (c & 0xC0) != 0x80;
  return chars;
}

// At most n characters of UTF-8 text.
std::string cut(const std::string& text, size_t n) {
  size_t chars = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (chars++ == n) return text.substr(0, i);
  }
  return text;
}

// One part of the progress line; those of least use are dropped first.
enum Field { kBar, kPhase, kPercent, kBytes, kSpeed, kLeft, kFiles, kServer, kFieldCount };
// Dropped in this order until the line fits; percent and time left stay.
constexpr Field kDropOrder[] = {kBar, kFiles, kServer, kPhase, kSpeed, kBytes};

const char kNarrowSeparator[] = " \xC2\xB7 ";

std::string join(const std::string (&fields)[kFieldCount], const bool (&shown)[kFieldCount],
                 const char* separator) {
  std::string line;
  int last = -1;
  for (int f = 0; f < kFieldCount; ++f) {
    if (!shown[f] || fields[f].empty()) continue;
    if (last == kBar) line += " ";
    else if (last == kPhase && f == kPercent) line += kNarrowSeparator;
    else if (last >= 0) line += separator;
    line += fields[f];
    last = f;
  }
  return line;
}

}  // namespace

std::string format_bytes(double n) {
  if (!std::isfinite(n)) return "";
  if (n == 0) return "0 B";
  static const char* units[] = {"B", "KB", "MB", "GB", "TB"};
  int u = 0;
  while (n >= 1024 && u < 4) {
    n /= 1024;
    ++u;
  }
  int decimals = u <= 1 ? 0 : u == 2 ? 1 : 2;
  return fixed(n, decimals) + " " + units[u];
}

std::string format_duration(double s) {
  if (!std::isfinite(s) || s <= 0) return "";
  char buf[64];
  if (s < 60) {
    std::snprintf(buf, sizeof buf, "%.0f s", std::ceil(s));
  } else if (s < 3600) {
    auto whole = static_cast<long long>(s);
    std::snprintf(buf, sizeof buf, "%lld min %02lld", whole / 60, whole % 60);
  } else {
    auto whole = static_cast<long long>(s);
    std::snprintf(buf, sizeof buf, "%lld h %02lld", whole / 3600, whole % 3600 / 60);
  }
  return buf;
}

std::string format_count(uint64_t n) {
  std::string digits = std::to_string(n), out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::string describe_progress(const Json& p, size_t width, bool with_bar, bool finished) {
  std::string phase = phase_of(p);
  uint64_t done = counter(p, "done"), total = counter(p, "total");
  uint64_t files_done = counter(p, "files_done"), files_total = counter(p, "files_total");
  finished = finished || complete(p);
  if (finished) {
    done = std::max(done, total);
    files_done = std::max(files_done, files_total);
  }
  double rate = rate_of(p);
  std::string fields[kFieldCount];
  fields[kPhase] = english_text("phase_" + phase);
  // Finishing has no measure of its own: a percent or a bar would stand at 0.
  if (total > 0 || finished) {
    fields[kPercent] = percent_text(p, finished);
    if (with_bar) fields[kBar] = bar(finished ? 100 : percent_of(p));
  } else {
    fields[kPhase] += "\xE2\x80\xA6";
  }
  if (phase == "downloading") {
    fields[kBytes] = format_bytes(static_cast<double>(done)) + " / " +
                     format_bytes(static_cast<double>(total));
    uint64_t retry = counter(p, "retry"), retries = counter(p, "retries");
    if (finished) {
      fields[kLeft] = "done";
    } else if (retry > 0) {
      // The speed and the time left mean nothing while the server is away.
      fields[kLeft] = "Connection lost \xE2\x80\x94 retrying (" + std::to_string(retry) + "/" +
                      std::to_string(retries) + ")\xE2\x80\xA6";
    } else if (rate < 1) {
      fields[kLeft] = "estimating\xE2\x80\xA6";
    } else {
      fields[kSpeed] = format_bytes(rate) + "/s";
      std::string when = format_duration(static_cast<double>(total - std::min(done, total)) / rate);
      fields[kLeft] = when.empty() ? "" : english_text("remaining", {{"left", when}});
    }
  }
  if (files_total > 0)
    fields[kFiles] = std::to_string(files_done) + " / " + std::to_string(files_total) + " files";
  if (phase == "downloading" && p.contains("server")) {
    std::string host = host_name(p["server"]);
    if (!host.empty()) fields[kServer] = english_text("servingHost", {{"host", host}});
  }

  // The fields of least use go one by one until the line fits, each time
  // with wide separators, then narrow ones.
  bool shown[kFieldCount];
  std::fill(std::begin(shown), std::end(shown), true);
  std::string line;
  for (size_t dropped = 0;; ++dropped) {
    for (const char* separator : {kSeparator, kNarrowSeparator}) {
      line = join(fields, shown, separator);
      if (width == 0 || length(line) <= width) return line;
    }
    if (dropped == std::size(kDropOrder)) return cut(line, width);
    shown[kDropOrder[dropped]] = false;
  }
}

void ProgressView::begin(const std::string& title) {
  std::lock_guard<std::mutex> lock(mu_);
  if (drawn_) std::fputs("\n", out_);
  drawn_ = false;
  active_ = true;
  phase_.clear();
  tenth_ = -1;
  retry_ = 0;
  aside_told_ = 0;
  shown_complete_ = false;
  last_work_ = Json();
  step_checked_ = step_fetched_ = 0;
  std::fprintf(out_, "%s\n", printable(title).c_str());
  std::fflush(out_);
}

void ProgressView::draw(const Json& p, bool finished) {
  finished = finished || complete(p);
  std::string phase = phase_of(p);
  if (terminal_) {
    // Carriage return, the line, then clear what a longer earlier line left.
    // A line that wrapped could not be drawn over, so it is made to fit.
    size_t room = width_ > 1 ? static_cast<size_t>(width_ - 1) : 0;
    std::fprintf(out_, "\r%s\x1b[K", describe_progress(p, room, true, finished).c_str());
    drawn_ = true;
  } else {
    // A line at each new phase, each further tenth of the work, and when the
    // server is lost or back.
    int tenth = finished ? 10 : static_cast<int>(percent_of(p) / 10);
    uint64_t retry = counter(p, "retry");
    if (phase == phase_ && tenth <= tenth_ && retry == retry_) return;
    phase_ = phase;
    tenth_ = tenth;
    retry_ = retry;
    std::fprintf(out_, "%s\n", describe_progress(p, 0, false, finished).c_str());
  }
  // On a terminal the last line drawn is the one left; plain lines of
  // finishing leave the work's last line standing above them.
  if (terminal_ || phase == "checking" || phase == "downloading") shown_complete_ = finished;
  std::fflush(out_);
}

void ProgressView::tell_aside(const Json& p) {
  auto it = p.find("aside");
  std::string next = host_name(p.value("server", Json()));
  if (it == p.end() || !it->is_array() || next.empty()) return;
  // A job has at most a few hosts; a longer list is told in part.
  size_t told = std::min<size_t>(it->size(), 32);
  for (size_t i = aside_told_; i < told; ++i) {
    std::string left = host_name((*it)[i]);
    if (left.empty()) continue;
    std::string line = english_text("hostSetAside", {{"host", left}, {"next", next}});
    std::fprintf(out_, terminal_ ? "\r%s\x1b[K\n" : "%s\n", line.c_str());
    drawn_ = false;
  }
  aside_told_ = std::max(aside_told_, told);
}

void ProgressView::update(const Json& record) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!active_) return;
  tell_aside(record);
  Json p = record;
  // The player's own server goes without saying.
  if (auto it = p.find("server"); it != p.end() && it->is_string() && it->get<std::string>() == home_)
    p.erase(it);
  std::string phase = phase_of(p);
  // Nothing to download is no phase to show: the check's line stands.
  if (phase == "downloading" && counter(p, "total") == 0 && counter(p, "files_total") == 0) return;
  if (phase == "checking" || phase == "downloading") {
    last_work_ = p;
    (phase == "checking" ? step_checked_ : step_fetched_) = counter(p, "files_total");
  }
  draw(p, false);
}

void ProgressView::end(bool succeeded) {
  std::lock_guard<std::mutex> lock(mu_);
  // The last record of the work may be short of its end, or be finishing's.
  if (active_ && succeeded && !shown_complete_ && last_work_.is_object()) draw(last_work_, true);
  if (drawn_) std::fputs("\n", out_);
  drawn_ = false;
  if (active_) {
    tally_.checked += step_checked_;
    tally_.fetched += step_fetched_;
    if (step_fetched_ > 0 && phase_of(last_work_) == "downloading") {
      if (last_work_.contains("server")) add_once(tally_.served, host_name(last_work_["server"]));
      if (auto it = last_work_.find("aside"); it != last_work_.end() && it->is_array())
        for (size_t i = 0; i < std::min<size_t>(it->size(), 32); ++i) add_once(tally_.aside, host_name((*it)[i]));
    }
  }
  active_ = false;
  std::fflush(out_);
}

ProgressView::Tally ProgressView::tally() {
  std::lock_guard<std::mutex> lock(mu_);
  return tally_;
}

}  // namespace qm
