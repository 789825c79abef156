#include "sync/progress.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace qm {
namespace {

TEST(RateMeterTest, FirstSpeedThenSmoothed) {
  struct Step {
    uint64_t done;
    double seconds;
    double rate;
  } steps[] = {
      {0, 0.2, 0},             // nothing yet: the next speed is taken as it is
      {1000, 0.2, 5000},       // first speed
      {1000, 0.2, 4250},       // no progress: 0.85 of the last rate
      {2000, 0.0, 0.15 * 1000 / 0.001 + 0.85 * 4250},  // interval at least 1 ms
      {500, 0.2, 0.85 * (0.15 * 1000 / 0.001 + 0.85 * 4250)},  // done went down: no progress
  };
  RateMeter meter;
  for (const auto& s : steps) EXPECT_DOUBLE_EQ(meter.update(s.done, s.seconds), s.rate) << s.done;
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
  std::mutex mu;
  std::vector<std::pair<std::string, Json>> events;
};

TEST(ProgressReporterTest, SendsTheRecordAtItsPaceAndNothingAfterStop) {
  SyncProgress progress;
  RecordingHost host;
  progress.set_phase("downloading", 100, 4);
  progress.done = 40;
  progress.files_done = 1;
  ProgressReporter reporter(progress, host, std::chrono::milliseconds(5));
  while (host.count() < 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  reporter.stop();
  size_t sent = host.count();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(host.count(), sent);

  const auto& [name, payload] = host.events.front();
  EXPECT_EQ(name, "sync-progress");
  std::vector<std::string> keys;
  for (const auto& [k, v] : payload.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"phase", "done", "total", "files_done", "files_total",
                                            "rate"}));
  EXPECT_EQ(payload["phase"], "downloading");
  EXPECT_EQ(payload["done"], 40);
  EXPECT_EQ(payload["total"], 100);
  EXPECT_EQ(payload["files_done"], 1);
  EXPECT_EQ(payload["files_total"], 4);
  EXPECT_GT(payload["rate"].get<double>(), 0);
  // Later cycles see no progress, so the rate decays.
  EXPECT_LT(host.events[1].second["rate"].get<double>(), payload["rate"].get<double>());
}

TEST(SyncProgressTest, SetPhaseStartsTheCountersAfresh) {
  SyncProgress progress;
  progress.set_phase("checking", 10, 2);
  progress.done = 10;
  progress.files_done = 2;
  progress.adjust_done(-4);
  EXPECT_EQ(progress.done.load(), 6u);
  progress.set_phase("downloading", 7, 1);
  Json r = progress.payload(progress.done, 0);
  EXPECT_EQ(r["phase"], "downloading");
  EXPECT_EQ(r["done"], 0);
  EXPECT_EQ(r["total"], 7);
  EXPECT_EQ(r["files_done"], 0);
  EXPECT_EQ(r["files_total"], 1);
}

}  // namespace
}  // namespace qm
