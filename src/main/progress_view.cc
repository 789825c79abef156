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
  return it != p.end() && it->is_number_unsigned() ? it->get<uint64_t>() : 0;
}

double rate_of(const Json& p) {
  auto it = p.find("rate");
  return it != p.end() && it->is_number() ? it->get<double>() : 0;
}

std::string phase_of(const Json& p) {
  auto it = p.find("phase");
  return it != p.end() && it->is_string() ? it->get<std::string>() : "";
}

double percent_of(const Json& p) {
  uint64_t total = counter(p, "total");
  if (total == 0) return 0;
  return std::min(100.0, static_cast<double>(counter(p, "done")) / static_cast<double>(total) * 100);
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

// At most n characters (not bytes) of UTF-8 text.
std::string cut(const std::string& text, size_t n) {
  size_t chars = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (chars++ == n) return text.substr(0, i);
  }
  return text;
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

std::string describe_progress(const Json& p) {
  std::string phase = phase_of(p);
  std::string text = english_text("phase_" + phase) + " \xC2\xB7 " + fixed(percent_of(p), 1) + " %";
  uint64_t done = counter(p, "done"), total = counter(p, "total");
  uint64_t files_done = counter(p, "files_done"), files_total = counter(p, "files_total");
  double rate = rate_of(p);
  if (phase == "downloading") {
    text += kSeparator + format_bytes(static_cast<double>(done)) + " / " +
            format_bytes(static_cast<double>(total));
    if (rate > 1) {
      text += kSeparator + format_bytes(rate) + "/s";
      double left = static_cast<double>(total > done ? total - done : 0) / rate;
      std::string when = format_duration(left);
      if (!when.empty()) text += kSeparator + english_text("remaining", {{"left", when}});
    }
  }
  if (files_total > 0)
    text += kSeparator + std::to_string(files_done) + " / " + std::to_string(files_total) + " files";
  return text;
}

void ProgressView::begin(const std::string& title) {
  std::lock_guard<std::mutex> lock(mu_);
  if (drawn_) std::fputs("\n", out_);
  drawn_ = false;
  active_ = true;
  phase_.clear();
  tenth_ = -1;
  std::fprintf(out_, "%s\n", printable(title).c_str());
  std::fflush(out_);
}

void ProgressView::update(const Json& p) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!active_) return;
  if (terminal_) {
    // Carriage return, the line, then clear what a longer earlier line left.
    // A line that wrapped could not be drawn over, so it is cut to fit.
    std::string line = bar(percent_of(p)) + " " + describe_progress(p);
    if (width_ > 1) line = cut(line, static_cast<size_t>(width_ - 1));
    std::fprintf(out_, "\r%s\x1b[K", line.c_str());
    drawn_ = true;
  } else {
    // A line at each new phase and each further tenth of the work.
    std::string phase = phase_of(p);
    int tenth = static_cast<int>(percent_of(p) / 10);
    if (phase == phase_ && tenth <= tenth_) return;
    phase_ = phase;
    tenth_ = tenth;
    std::fprintf(out_, "%s\n", describe_progress(p).c_str());
  }
  std::fflush(out_);
}

void ProgressView::end() {
  std::lock_guard<std::mutex> lock(mu_);
  if (drawn_) std::fputs("\n", out_);
  drawn_ = false;
  active_ = false;
  std::fflush(out_);
}

}  // namespace qm
