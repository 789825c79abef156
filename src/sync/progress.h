// A sync job's progress: counters its workers bump without a lock, and the
// reporter that shows them to the page at a steady pace.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "sync/event_sink.h"
#include "base/json.h"

namespace qm {

class SyncProgress {
 public:
  // The server the downloads go to now (scheme://host[:port]), told while downloading.
  void set_server(std::string name) {
    std::lock_guard<std::mutex> lock(phase_lock_);
    server_ = std::move(name);
  }
  // The phase is stored under its lock first, then the counters start afresh.
  void set_phase(const char* phase, uint64_t total, uint64_t files_total);
  // The "sync-progress" payload, with `done` as the caller read it.
  Json payload(uint64_t done_read, double rate);

  // Moves `done` by a signed amount.
  void adjust_done(int64_t delta);

  std::atomic<uint64_t> done{0};
  std::atomic<uint64_t> total{0};
  std::atomic<uint64_t> files_done{0};
  std::atomic<uint64_t> files_total{0};

 private:
  std::string server_;  // guarded by phase_lock_
  std::mutex phase_lock_;
  std::string phase_ = "checking";
};

// Smoothed speed of `done`: the first measured speed, then an exponential
// average. A `done` that went down (a new phase, bytes thrown away) counts as
// no progress.
class RateMeter {
 public:
  double update(uint64_t done, double seconds);
  double rate() const { return rate_; }

 private:
  uint64_t previous_ = 0;
  double rate_ = 0;
};

// Sends "sync-progress" every period until stopped; nothing after stop().
class ProgressReporter {
 public:
  ProgressReporter(SyncProgress& progress, EventSink& host,
                   std::chrono::milliseconds period = std::chrono::milliseconds(200));
  ~ProgressReporter();
  void stop();

 private:
  void run();

  SyncProgress& progress_;
  EventSink& host_;
  std::chrono::milliseconds period_;
  std::mutex mu_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace qm
