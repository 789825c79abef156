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

void SyncProgress::leave_server(std::string left, size_t next, std::string name) {
  std::lock_guard<std::mutex> lock(phase_lock_);
  // Several transfers may fail on one host; it is left once.
  if (std::find(aside_.begin(), aside_.end(), left) == aside_.end()) aside_.push_back(std::move(left));
  // A transfer that saw an earlier host serve may tell it last.
  if (next < serving_) return;
  serving_ = next;
  server_ = std::move(name);
}

std::string SyncProgress::phase() {
  std::lock_guard<std::mutex> lock(phase_lock_);
  return phase_;
}

Json SyncProgress::payload(uint64_t done_read, uint64_t fetched_read, double rate) {
  Json j;
  std::lock_guard<std::mutex> lock(phase_lock_);
  j["phase"] = phase_;
  if (phase_ == "downloading" && !server_.empty()) j["server"] = server_;
  if (phase_ == "downloading" && !aside_.empty()) j["aside"] = aside_;
  j["done"] = done_read;
  j["total"] = total.load();
  j["files_done"] = files_done.load();
  j["files_total"] = files_total.load();
  j["rate"] = rate;
  j["fetched"] = fetched_read;
  if (size_t n = retry(); n != 0) {
    j["retry"] = n;
    j["retries"] = kMaxRetries;
  }
  return j;
}

size_t SyncProgress::retry() const {
  // The furthest any download has got: the one closest to giving up.
  for (size_t n = kMaxRetries; n > 0; --n)
    if (on_retry_[n].load() != 0) return n;
  return 0;
}

void SyncProgress::adjust_done(int64_t delta) {
  if (delta >= 0) {
    done.fetch_add(static_cast<uint64_t>(delta));
  } else {
    done.fetch_sub(static_cast<uint64_t>(-delta));
  }
}

void SyncProgress::set_retry(size_t& shown, size_t n) {
  n = std::min(n, kMaxRetries);
  if (n == shown) return;
  if (n != 0) on_retry_[n].fetch_add(1);
  if (shown != 0) on_retry_[shown].fetch_sub(1);
  shown = n;
}

double RateMeter::update(uint64_t count, double seconds) {
  double interval = std::max(seconds, 0.001);
  double moved = count >= previous_ ? static_cast<double>(count - previous_) : 0.0;
  previous_ = count;
  if (measured_ == 0 && moved == 0) return rate_;
  if (measured_ < kWarmUp) {
    warm_bytes_ += moved;
    warm_seconds_ += interval;
    if (++measured_ == kWarmUp) rate_ = warm_bytes_ / warm_seconds_;
    return rate_;
  }
  rate_ = 0.15 * (moved / interval) + 0.85 * rate_;
  return rate_;
}

void RateMeter::restart(uint64_t count) {
  *this = RateMeter();
  previous_ = count;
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

void ProgressReporter::send_now() { send(/*measure=*/false); }

void ProgressReporter::send(bool measure) {
  using Clock = std::chrono::steady_clock;
  std::lock_guard<std::mutex> hold(send_mu_);
  // The speed of a download is that of the bytes it receives, not of the
  // bytes a resumed file brings in at once; in the other phases, that of
  // the work done.
  std::string phase = progress_.phase();
  uint64_t done = progress_.done.load();
  uint64_t fetched = progress_.fetched.load();
  uint64_t measured = phase == "downloading" ? fetched : done;
  double rate = meter_.rate();
  if (measure) {
    auto now = Clock::now();
    // A new phase, or a server lost: what was measured says nothing of what
    // comes next, so the speed is measured afresh.
    if (phase != measured_phase_ || progress_.retry() != 0) {
      meter_.restart(measured);
      measured_phase_ = phase;
    }
    rate = meter_.update(measured, std::chrono::duration<double>(now - previous_).count());
    previous_ = now;
  }
  // An event that cannot be given is lost; the job goes on.
  try {
    host_.emit("sync-progress", progress_.payload(done, fetched, rate));
  } catch (...) {
  }
}

void ProgressReporter::run() {
  auto next = std::chrono::steady_clock::now() + period_;
  std::unique_lock<std::mutex> lock(mu_);
  while (true) {
    // Fixed pace: each cycle is due one period after the last one was due.
    if (wake_.wait_until(lock, next, [this] { return stopping_; })) return;
    lock.unlock();
    send(/*measure=*/true);
    auto now = std::chrono::steady_clock::now();
    next += period_;
    if (next < now) next = now + period_;
    lock.lock();
  }
}

}  // namespace qm
