// A sync job's progress: counters its workers bump without a lock, and the
// reporter that shows them to the page at a steady pace.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sync/event_sink.h"
#include "base/json.h"

namespace qm {

// A download makes five attempts: the first and four retries.
inline constexpr size_t kMaxRetries = 4;

class SyncProgress {
 public:
  // The server the downloads go to now (scheme://host[:port]), told while downloading.
  void set_server(std::string name) {
    std::lock_guard<std::mutex> lock(phase_lock_);
    server_ = std::move(name);
  }
  // A host that failed is left for the rest of the job; the host numbered
  // next (hosts only ever move on) serves from now on, as name.
  void leave_server(std::string left, size_t next, std::string name);
  // The phase is stored under its lock first, then the counters start afresh.
  void set_phase(const char* phase, uint64_t total, uint64_t files_total);
  std::string phase();
  // The "sync-progress" payload, with `done` and `fetched` as the caller read
  // them; "retry" and "retries" while a download waits to try again; while
  // downloading, "server" and the hosts left, "aside".
  Json payload(uint64_t done_read, uint64_t fetched_read, double rate);

  // Moves `done` by a signed amount.
  void adjust_done(int64_t delta);

  // A download lost its connection and is on retry n (1 to kMaxRetries) until
  // the server answers again; 0 ends that. Each call replaces the download's
  // last one.
  void set_retry(size_t& shown, size_t n);
  // The furthest retry any download is on; 0 when none is.
  size_t retry() const;

  std::atomic<uint64_t> done{0};
  std::atomic<uint64_t> total{0};
  std::atomic<uint64_t> files_done{0};
  std::atomic<uint64_t> files_total{0};
  // Bytes received from the server by this job, whatever became of them;
  // bytes kept from an earlier run are not among them. Never reset.
  std::atomic<uint64_t> fetched{0};

 private:
  std::string server_;  // guarded by phase_lock_
  size_t serving_ = 0;              // the number of server_; guarded by phase_lock_
  std::vector<std::string> aside_;  // hosts left, in order; guarded by phase_lock_
  std::mutex phase_lock_;
  std::string phase_ = "checking";
  std::array<std::atomic<uint32_t>, kMaxRetries + 1> on_retry_{};  // downloads per retry number
};

// Smoothed speed of a byte count. Nothing (0) until the count has moved over
// a few intervals: the first one holds the connection's set-up and says
// little. Then the average of those intervals, then an exponential average
// of each interval's speed. A count that went down counts as no progress.
class RateMeter {
 public:
  static constexpr int kWarmUp = 5;  // intervals averaged before a speed is given
  double update(uint64_t count, double seconds);
  // Measures afresh from count (another phase, another counter).
  void restart(uint64_t count);
  double rate() const { return rate_; }

 private:
  uint64_t previous_ = 0;
  int measured_ = 0;  // intervals since the count first moved
  double warm_bytes_ = 0;
  double warm_seconds_ = 0;
  double rate_ = 0;
};

// Sends "sync-progress" every period until stopped; nothing after stop().
class ProgressReporter {
 public:
  ProgressReporter(SyncProgress& progress, EventSink& host,
                   std::chrono::milliseconds period = std::chrono::milliseconds(200));
  ~ProgressReporter();
  // Sends the record now, out of pace: the last word on a phase that ended,
  // which the next cycle might not see.
  void send_now();
  void stop();

 private:
  void run();
  // One record: measures the speed when `measure`, else sends the last one.
  void send(bool measure);

  SyncProgress& progress_;
  EventSink& host_;
  std::chrono::milliseconds period_;
  std::mutex mu_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::mutex send_mu_;  // one record at a time, in order
  RateMeter meter_;     // guarded by send_mu_
  std::string measured_phase_;
  std::chrono::steady_clock::time_point previous_ = std::chrono::steady_clock::now();
  std::thread thread_;
};

}  // namespace qm
