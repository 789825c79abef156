// Flushes the install folder's volume while the downloads still write to it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "base/error.h"
#include "platform/platform.h"

namespace qm {

// On a thread of its own, flushes the volume each time `step` more bytes have
// been written (by the count in `written`), so that the flush before the
// record waits only for the last of them. The system's own flusher does the
// writing meanwhile, not the threads that download and hash.
class EarlyFlush {
 public:
  EarlyFlush(const platform::Volume& volume, const std::atomic<uint64_t>& written, uint64_t step);
  ~EarlyFlush();
  EarlyFlush(const EarlyFlush&) = delete;
  EarlyFlush& operator=(const EarlyFlush&) = delete;

  // Stops the thread and answers the first failure of an early flush. The
  // system answers a failure to write back only once: it is the job's failure
  // even when the last flush succeeds.
  Error finish();
  // Early flushes begun so far.
  uint64_t flushes() const { return flushes_.load(); }

 private:
  void loop();

  const platform::Volume& volume_;
  const std::atomic<uint64_t>& written_;
  const uint64_t step_;
  const uint64_t start_;  // the count when made: only bytes after it count
  std::mutex lock_;
  std::condition_variable wake_;
  bool stop_ = false;   // guarded by lock_
  Error failure_;       // guarded by lock_
  std::atomic<uint64_t> flushes_{0};
  std::thread thread_;
};

}  // namespace qm
