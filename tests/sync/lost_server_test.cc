// What a job tells while its server is away: each retry in the progress
// record as it waits, then the failure, or nothing more once it is back.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "sync/sync_fixture.h"

namespace qm {
namespace {

using test::Request;
using test::Response;

// A content of 300,000 bytes that no shorter pattern repeats.
const std::string kWorld = [] {
  std::string s(300000, '\0');
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>(i * 13 + i / 501);
  return s;
}();

class LostServerTest : public test::SyncFixture {
 protected:
  // The retries the records named, in order, each once.
  std::vector<int> retries_seen() {
    std::vector<int> seen;
    for (const auto& [name, p] : host.events()) {
      if (!p.contains("retry")) continue;
      EXPECT_EQ(p["retries"], kMaxRetries);
      int n = p["retry"].get<int>();
      if (seen.empty() || seen.back() != n) seen.push_back(n);
    }
    return seen;
  }
  bool saw_retry(int n) {
    for (const auto& [name, p] : host.events())
      if (p.value("retry", 0) == n) return true;
    return false;
  }
};

TEST_F(LostServerTest, EachRetryIsToldWhileItWaits) {
  const std::string content = kWorld;
  auto shared = std::make_shared<const std::string>(content);
  struct Case {
    const char* name;
    int back_at;  // the attempt the server answers again; 0: never
    bool ok;
    std::vector<int> retries;
  } cases[] = {
      {"never back", 0, false, {1, 2, 3, 4}},
      {"back at the third attempt", 3, true, {1, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir);
    host.clear();
    publish("1", {{"Data/world.pak", content}});
    auto attempts = std::make_shared<std::atomic<int>>(0);
    int back_at = c.back_at;
    server.route(blob_path(content), [&, shared, attempts, back_at](const Request& req) {
      int attempt = ++*attempts;
      // Each new attempt waits until the wait for it has been told: the
      // record says so from the failure until the server answers.
      for (int i = 0; attempt > 1 && !saw_retry(attempt - 1) && i < 1000; ++i)
        server.wait(std::chrono::milliseconds(10));
      Response r = Response::bytes(shared, req);
      if (attempt == 1) r.cut_at = 100000;  // lost in the middle of the body
      else if (attempt != back_at) r.drop = true;
      return r;
    });
    Reply r = sync();
    EXPECT_EQ(r.ok, c.ok) << r.error;
    if (!c.ok)
      EXPECT_EQ(r.error.rfind("download_failed|Data/world.pak|", 0), 0u) << r.error;
    EXPECT_EQ(retries_seen(), c.retries);
    // The speed before the loss says nothing of the speed after it: the
    // first record past a retry has none yet.
    auto events = host.events();
    for (size_t i = 1; i < events.size(); ++i)
      if (events[i - 1].second.contains("retry") && !events[i].second.contains("retry"))
        EXPECT_EQ(events[i].second["rate"], 0) << events[i].second;
    // Once the server is back, the last word on the downloads names no retry.
    if (c.ok) {
      Json last;
      for (const auto& [name, p] : host.events())
        if (p["phase"] == "downloading") last = p;
      EXPECT_FALSE(last.contains("retry")) << last;
      EXPECT_EQ(last["done"], content.size());
    }
  }
}

// A stop while a download waits to retry ends the wait: the answer comes at
// once, not after the pause (an hour here), and what arrived is kept.
TEST_F(LostServerTest, AStopEndsTheWaitForARetry) {
  sync_config().retry_pauses.fill(std::chrono::hours(1));
  const std::string content = kWorld;
  auto shared = std::make_shared<const std::string>(content);
  publish("1", {{"Data/world.pak", content}});
  server.route(blob_path(content), [shared](const Request& req) {
    Response r = Response::bytes(shared, req);
    r.cut_at = 100000;
    return r;
  });
  std::thread stopper([&] {
    for (int i = 0; !saw_retry(1) && i < 3000; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    stop.store(true);
  });
  Reply r = sync();
  stopper.join();
  EXPECT_EQ(r.error, "cancelled");
  EXPECT_TRUE(saw_retry(1));
  EXPECT_EQ(fs::file_size(part_of(content)), 100000u);
}

}  // namespace
}  // namespace qm
