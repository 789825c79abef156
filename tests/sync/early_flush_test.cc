#include "sync/early_flush.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/temp_dir.h"

namespace qm {
namespace {

constexpr uint64_t kStep = 1 << 20;

// Waits (bounded) for the flusher to begin a flush.
bool began_a_flush(const EarlyFlush& early) {
  auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (early.flushes() == 0 && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return early.flushes() > 0;
}

TEST(EarlyFlushTest, FlushesOnceAStepIsWrittenAndKeepsItsFailure) {
  struct Case {
    const char* name;
    bool volume_open;   // an unopened volume fails every flush
    uint64_t before;    // counted before the flusher starts: not its bytes
    uint64_t written;   // counted after
    bool flushes;
  };
  const Case cases[] = {
      {"less than a step", true, 0, kStep - 1, false},
      {"a step", true, 0, kStep, true},
      {"a step only with what came before", true, kStep, kStep - 1, false},
      {"a failing volume", false, 0, 3 * kStep, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    platform::Volume volume;
    if (c.volume_open) ASSERT_TRUE(volume.open(dir.path()).ok());
    std::atomic<uint64_t> written{c.before};
    EarlyFlush early(volume, written, kStep);
    written += c.written;
    if (c.flushes) ASSERT_TRUE(began_a_flush(early));
    Error failure = early.finish();
    if (!c.flushes) EXPECT_EQ(early.flushes(), 0u);
    // The system reports a failed write-back once: the flusher must keep it.
    EXPECT_EQ(failure.ok(), c.volume_open) << failure.text();
    // After a failure, no more early flushes: the job's answer is known.
    if (!c.volume_open) EXPECT_EQ(early.flushes(), 1u);
  }
}

}  // namespace
}  // namespace qm
