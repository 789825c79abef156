// The player's cap on a job's download rate, shared by all its transfers.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>

namespace qm {

// A token bucket that lends: a piece that has arrived is always taken, and
// the taker then waits until the bucket is out of debt. Over any span of time
// the bytes taken stay within rate x span plus one bucket (a twentieth of a
// second of the rate) and the largest piece.
class RateLimit {
 public:
  using Clock = std::chrono::steady_clock;
  // Tests replace the clock and the sleep; production uses the real ones.
  struct Time {
    std::function<Clock::time_point()> now = [] { return Clock::now(); };
    std::function<void(Clock::duration)> sleep;  // empty: the thread sleeps
  };

  explicit RateLimit(uint64_t bytes_per_second);
  RateLimit(uint64_t bytes_per_second, Time time);

  // Counts n bytes and waits until they fit the rate; false as soon as stop
  // is set while waiting.
  bool take(uint64_t n, const std::atomic<bool>& stop);
  // Counts n bytes at once, without waiting: bytes that arrive before anyone
  // takes them, such as what the connections' buffers fill with at the start.
  void owe(uint64_t n);

 private:
  const double rate_;    // bytes per second
  const double bucket_;  // the most tokens saved up
  Time time_;
  std::mutex mu_;
  double tokens_;        // below zero: debt
  Clock::time_point filled_;
};

// The receive window for each of transfers sharing a cap of bytes_per_second:
// what waits unread in the kernel and the client arrives beyond the cap, so
// each holds an eighth of a second of its share (enough for links with up to
// about 100 ms of delay), and never less than 4 KiB. 0 where that exceeds
// 256 KiB: the system's own buffers are then small against the cap.
uint64_t receive_window(uint64_t bytes_per_second, size_t transfers);

// "500K", "2M", "1G" (binary) or a plain number of bytes per second; nothing
// for anything else or zero.
std::optional<uint64_t> parse_rate(std::string_view text);

}  // namespace qm
