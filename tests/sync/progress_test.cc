#include "sync/progress.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace qm {
namespace {

TEST(RateMeterTest, NoSpeedUntilAFewIntervalsThenSmoothed) {
  struct Step {
    uint64_t count;
    double seconds;
    double rate;
  } steps[] = {
      {0, 0.2, 0},      // nothing has moved: no speed, and no interval counted
      {0, 0.2, 0},
      {100, 0.2, 0},    // the first four intervals since it moved give none
      {300, 0.2, 0},
      {300, 0.0, 0},    // an interval counts as at least 1 ms
      {600, 0.2, 0},
      {1000, 0.2, 1000 / (0.2 * 4 + 0.001)},  // then their average
      {1000, 0.2, 0.85 * 1000 / 0.801},       // no progress: 0.85 of the last speed
      {1200, 0.2, 0.15 * 1000 + 0.85 * 0.85 * 1000 / 0.801},
      {500, 0.2, 0.85 * (0.15 * 1000 + 0.85 * 0.85 * 1000 / 0.801)},  // went down: no progress
  };
  RateMeter meter;
  for (const auto& s : steps) EXPECT_DOUBLE_EQ(meter.update(s.count, s.seconds), s.rate) << s.count;
  meter.restart(500);
  EXPECT_EQ(meter.rate(), 0);
  EXPECT_EQ(meter.update(500, 0.2), 0);
}

class RecordingHost : public EventSink {
 public:
  void emit(const std::string& event, const Json& payload) override {
    std::lock_guard<std::mutex> lock(mu);
    events.push_back({event, payload});
  }
  size_t count() {
    std::lock_guard<std::mutex> lock(mu);
    return events.size();
  }
  Json last() {
    std::lock_guard<std::mutex> lock(mu);
    return events.back().second;
  }
  std::mutex mu;
  std::vector<std::pair<std::string, Json>> events;
};

// The speed of a download is that of what arrives: bytes a resumed file
// brings into `done` at once do not count.
TEST(ProgressReporterTest, DownloadSpeedCountsOnlyBytesFetched) {
  SyncProgress progress;
  RecordingHost host;
  progress.set_phase("downloading", 1000000, 4);
  ProgressReporter reporter(progress, host, std::chrono::milliseconds(5));
  while (host.count() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  progress.done = 900000;  // kept from an earlier run
  progress.files_done = 1;
  while (host.count() < 2 + RateMeter::kWarmUp * 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(host.last()["rate"], 0);  // nothing fetched: no speed, however much is done
  progress.fetched = 1000;
  progress.done += 1000;
  size_t seen = host.count();
  while (host.count() < seen + RateMeter::kWarmUp + 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  reporter.stop();
  size_t sent = host.count();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(host.count(), sent);

  const auto& [name, payload] = host.events.back();
  EXPECT_EQ(name, "sync-progress");
  std::vector<std::string> keys;
  for (const auto& [k, v] : payload.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"phase", "done", "total", "files_done", "files_total",
                                            "rate", "fetched"}));
  EXPECT_EQ(payload["phase"], "downloading");
  EXPECT_EQ(payload["done"], 901000);
  EXPECT_EQ(payload["total"], 1000000);
  EXPECT_EQ(payload["files_done"], 1);
  EXPECT_EQ(payload["files_total"], 4);
  EXPECT_EQ(payload["fetched"], 1000);
  EXPECT_GT(payload["rate"].get<double>(), 0);  // measured once bytes arrived
}

TEST(ProgressReporterTest, SendNowTellsTheStateAtOnce) {
  SyncProgress progress;
  RecordingHost host;
  progress.set_phase("checking", 10, 2);
  ProgressReporter reporter(progress, host, std::chrono::hours(1));
  progress.done = 10;
  progress.files_done = 2;
  reporter.send_now();
  ASSERT_EQ(host.count(), 1u);
  EXPECT_EQ(host.last()["done"], 10);
  EXPECT_EQ(host.last()["files_done"], 2);
}

TEST(SyncProgressTest, SetPhaseStartsTheCountersAfresh) {
  SyncProgress progress;
  progress.set_phase("checking", 10, 2);
  progress.done = 10;
  progress.files_done = 2;
  progress.adjust_done(-4);
  EXPECT_EQ(progress.done.load(), 6u);
  progress.set_phase("downloading", 7, 1);
  Json r = progress.payload(progress.done, 0, 0);
  EXPECT_EQ(r["phase"], "downloading");
  EXPECT_EQ(r["done"], 0);
  EXPECT_EQ(r["total"], 7);
  EXPECT_EQ(r["files_done"], 0);
  EXPECT_EQ(r["files_total"], 1);
}

// Several downloads may wait at once: the record names the furthest retry,
// and says nothing once every one has the server again.
TEST(SyncProgressTest, RetryShowsTheFurthestDownloadWaiting) {
  SyncProgress progress;
  size_t a = 0, b = 0;
  auto retry = [&] {
    Json r = progress.payload(0, 0, 0);
    EXPECT_EQ(r.contains("retry"), r.contains("retries"));
    if (r.contains("retries")) EXPECT_EQ(r["retries"], kMaxRetries);
    return r.contains("retry") ? r["retry"].get<int>() : 0;
  };
  EXPECT_EQ(retry(), 0);
  progress.set_retry(a, 1);
  EXPECT_EQ(retry(), 1);
  progress.set_retry(b, 1);
  progress.set_retry(b, 3);
  EXPECT_EQ(retry(), 3);
  progress.set_retry(b, 0);
  EXPECT_EQ(retry(), 1);
  progress.set_retry(a, 2);
  progress.set_retry(a, 2);  // the same again changes nothing
  EXPECT_EQ(retry(), 2);
  progress.set_retry(a, 0);
  EXPECT_EQ(retry(), 0);
  EXPECT_EQ(a, 0u);
}

}  // namespace
}  // namespace qm
