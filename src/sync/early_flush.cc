#include "sync/early_flush.h"

#include <chrono>

namespace qm {

namespace {
// How often the count is looked at: often enough that a flush follows each
// step closely, rarely enough to cost nothing beside the downloads.
constexpr auto kLook = std::chrono::milliseconds(20);
}  // namespace

EarlyFlush::EarlyFlush(const platform::Volume& volume, const std::atomic<uint64_t>& written,
                       uint64_t step)
    : volume_(volume),
      written_(written),
      step_(step),
      start_(written.load()),
      thread_([this] { loop(); }) {}

EarlyFlush::~EarlyFlush() { (void)finish(); }

Error EarlyFlush::finish() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    stop_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
  std::lock_guard<std::mutex> hold(lock_);
  return failure_;
}

void EarlyFlush::loop() {
  uint64_t flushed_at = start_;
  std::unique_lock<std::mutex> hold(lock_);
  while (!stop_) {
    wake_.wait_for(hold, kLook, [&] { return stop_; });
    if (stop_) break;
    uint64_t now = written_.load();
    if (now - flushed_at < step_) continue;
    flushed_at = now;
    flushes_.fetch_add(1);
    hold.unlock();
    Error err = volume_.flush();
    hold.lock();
    if (!err.ok()) {
      // Once the disk has failed, the job's last flush says so; more early
      // ones would only repeat it.
      failure_ = err;
      break;
    }
  }
}

}  // namespace qm
