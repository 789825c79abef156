#include "sync/progress.h"

#include <algorithm>

namespace qm {

void SyncProgress::set_phase(const char* phase, uint64_t total_units, uint64_t files) {
  {
    std::lock_guard<std::mutex> lock(phase_lock_);
    phase_ = phase;
  }
  total.store(total_units);
  files_total.store(files);
  done.store(0);
  files_done.store(0);
}

Json SyncProgress::payload(uint64_t done_read, double rate) {
  Json j;
  std::lock_guard<std::mutex> lock(phase_lock_);
  j["phase"] = phase_;
  if (phase_ == "downloading" && !server_.empty()) j["server"] = server_;
  j["done"] = done_read;
  j["total"] = total.load();
  j["files_done"] = files_done.load();
  j["files_total"] = files_total.load();
  j["rate"] = rate;
  return j;
}

void SyncProgress::adjust_done(int64_t delta) {
  if (delta >= 0) {
    done.fetch_add(static_cast<uint64_t>(delta));
  } else {
    done.fetch_sub(static_cast<uint64_t>(-delta));
  }
}

double RateMeter::update(uint64_t done, double seconds) {
  double interval = std::max(seconds, 0.001);
  double instant = done >= previous_ ? static_cast<double>(done - previous_) / interval : 0.0;
  rate_ = rate_ == 0 ? instant : 0.15 * instant + 0.85 * rate_;
  previous_ = done;
  return rate_;
}

ProgressReporter::ProgressReporter(SyncProgress& progress, EventSink& host,
                                   std::chrono::milliseconds period)
    : progress_(progress), host_(host), period_(period) {
  thread_ = std::thread([this] { run(); });
}

ProgressReporter::~ProgressReporter() { stop(); }

void ProgressReporter::stop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void ProgressReporter::run() {
  using Clock = std::chrono::steady_clock;
  RateMeter meter;
  auto previous = Clock::now();
  auto next = previous + period_;
  std::unique_lock<std::mutex> lock(mu_);
  while (true) {
    // Fixed pace: each cycle is due one period after the last one was due.
    if (wake_.wait_until(lock, next, [this] { return stopping_; })) return;
    lock.unlock();
    uint64_t done = progress_.done.load();
    auto now = Clock::now();
    double rate = meter.update(done, std::chrono::duration<double>(now - previous).count());
    previous = now;
    next += period_;
    if (next < now) next = now + period_;
    // An event that cannot be given is lost; the job goes on.
    try {
      host_.emit("sync-progress", progress_.payload(done, rate));
    } catch (...) {
    }
    lock.lock();
  }
}

}  // namespace qm
