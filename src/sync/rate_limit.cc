/*
 * Caps download rate with one token bucket shared by a job's transfers. take and owe change the
 * same balance under one lock, and take waits outside it. The file also sizes receive windows and
 * parses rate text.
 */
#include "sync/rate_limit.h"

#include <algorithm>
#include <charconv>
#include <thread>

namespace qm {

namespace {

// A stop is seen within this, however long the debt.
constexpr auto kLongestNap = std::chrono::milliseconds(50);

}  // namespace

RateLimit::RateLimit(uint64_t bytes_per_second) : RateLimit(bytes_per_second, Time{}) {}

// A rate of 0 counts as 1, so the division by rate_ in take is never by zero. The bucket starts
// full.
RateLimit::RateLimit(uint64_t bytes_per_second, Time time)
    : rate_(static_cast<double>(std::max<uint64_t>(bytes_per_second, 1))),
      bucket_(rate_ / 20),
      time_(std::move(time)),
      tokens_(bucket_),
      filled_(time_.now()) {}

bool RateLimit::take(uint64_t n, const std::atomic<bool>& stop) {
  Clock::time_point until;
  {
    std::lock_guard lock(mu_);
    Clock::time_point now = time_.now();
    double earned = std::chrono::duration<double>(now - filled_).count() * rate_;
    // Tokens are earned at rate_ for the time elapsed, capped at the bucket, and n is then taken
    // even into debt. At 1000 B/s with 50 tokens, taking 250 leaves -200, a 0.2 s wait.
    tokens_ = std::min(bucket_, tokens_ + earned) - static_cast<double>(n);
    filled_ = now;
    if (tokens_ >= 0) return true;
    // Whoever takes next finds the debt too and waits behind this one.
    until = now + std::chrono::duration_cast<Clock::duration>(
                      std::chrono::duration<double>(-tokens_ / rate_));
  }
  for (;;) {
    if (stop.load()) return false;
    Clock::time_point now = time_.now();
    if (now >= until) return true;
    // Naps of at most 50 ms let a stop be seen during a long debt.
    Clock::duration nap = std::min<Clock::duration>(until - now, kLongestNap);
    if (time_.sleep) time_.sleep(nap);
    else std::this_thread::sleep_for(nap);
  }
}

uint64_t receive_window(uint64_t bytes_per_second, size_t transfers) {
  // At 8 MiB/s over 4 transfers this gives exactly 256 KiB, which is still returned.
  uint64_t window = std::max<uint64_t>(bytes_per_second / 8 / std::max<size_t>(transfers, 1), 4 << 10);
  return window > (256 << 10) ? 0 : window;
}

void RateLimit::owe(uint64_t n) {
  std::lock_guard lock(mu_);
  tokens_ -= static_cast<double>(n);
}

std::optional<uint64_t> parse_rate(std::string_view text) {
  uint64_t unit = 1;
  if (!text.empty()) {
    switch (text.back()) {
      case 'K': case 'k': unit = uint64_t{1} << 10; break;
      case 'M': case 'm': unit = uint64_t{1} << 20; break;
      case 'G': case 'g': unit = uint64_t{1} << 30; break;
    }
    if (unit != 1) text.remove_suffix(1);
  }
  uint64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // A bare suffix such as "K" leaves empty text and fails here.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty() || n == 0) return {};
  // This keeps n * unit at or below 2^40, so the product cannot overflow.
  if (n > (uint64_t{1} << 40) / unit) return {};  // a terabyte a second is no limit
  return n * unit;
}

}  // namespace qm
