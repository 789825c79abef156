#include "sync/rate_limit.h"

#include <gtest/gtest.h>

#include <deque>

namespace qm {
namespace {

using Clock = RateLimit::Clock;

// A clock that moves only when the limit sleeps, so the test sees the bytes
// the limit lets through in simulated time, whatever the machine is doing.
struct FakeTime {
  Clock::time_point now{};
  RateLimit::Time time() {
    return {[this] { return now; }, [this](Clock::duration d) { now += d; }};
  }
};

TEST(RateLimitTest, AnyTenSecondsStayWithinFivePercentOfTheRate) {
  struct Case {
    uint64_t rate;
    uint64_t piece;    // what one transfer hands over at a time
    int idle_every;    // every so many pieces the link goes quiet for a second
  };
  for (Case c : {Case{500 << 10, 16 << 10, 0}, Case{2 << 20, 16 << 10, 7}, Case{64 << 10, 16 << 10, 0},
                 Case{100 << 20, 256 << 10, 3}}) {
    SCOPED_TRACE(c.rate);
    FakeTime t;
    RateLimit limit(c.rate, t.time());
    std::atomic<bool> stop{false};
    std::deque<std::pair<Clock::time_point, uint64_t>> window;
    uint64_t in_window = 0, total = 0;
    const auto ten = std::chrono::seconds(10);
    Clock::time_point end = t.now + std::chrono::seconds(60);
    for (int i = 1; t.now < end; ++i) {
      ASSERT_TRUE(limit.take(c.piece, stop));
      window.emplace_back(t.now, c.piece);
      in_window += c.piece;
      total += c.piece;
      while (window.front().first <= t.now - ten) {
        in_window -= window.front().second;
        window.pop_front();
      }
      EXPECT_LE(in_window, c.rate * 10 * 105 / 100) << "at piece " << i;
      if (c.idle_every && i % c.idle_every == 0) t.now += std::chrono::seconds(1);
    }
    // And the cap is no brake: an always-busy link gets nearly all of it.
    if (!c.idle_every) EXPECT_GE(total, c.rate * 60 * 99 / 100);
  }
}

// The connections' buffers fill at the start, before anything is taken; with
// them owed, what arrives in the first second is what the cap allows.
TEST(RateLimitTest, TheFirstSecondOnTheWireStaysNearTheCap) {
  struct Case {
    uint64_t rate;
    size_t transfers;
  };
  for (Case c : {Case{64 << 10, 8}, Case{1 << 20, 8}, Case{4 << 20, 3}, Case{16 << 20, 8},
                 Case{1 << 20, 1}}) {
    SCOPED_TRACE(testing::Message() << c.rate << " over " << c.transfers);
    uint64_t window = receive_window(c.rate, c.transfers);
    ASSERT_GT(window, 0u);
    FakeTime t;
    RateLimit limit(c.rate, t.time());
    std::atomic<bool> stop{false};
    uint64_t buffered = 2 * window * c.transfers;  // the kernel's and the client's
    limit.owe(buffered);
    uint64_t wire = buffered;
    // Each piece read out of a buffer is refilled from the wire at once.
    while (t.now < Clock::time_point{} + std::chrono::seconds(1)) {
      ASSERT_TRUE(limit.take(window, stop));
      wire += window;
    }
    EXPECT_LE(wire, c.rate * 115 / 100);
  }
  // A fast cap leaves the buffers to the system: they are small beside it.
  EXPECT_EQ(receive_window(100 << 20, 8), 0u);
}

TEST(RateLimitTest, AStopEndsTheWait) {
  FakeTime t;
  std::atomic<bool> stop{false};
  int naps = 0;
  RateLimit::Time time{[&] { return t.now; }, [&](Clock::duration d) {
                         t.now += d;
                         if (++naps == 3) stop = true;
                       }};
  RateLimit limit(1024, time);
  EXPECT_FALSE(limit.take(1 << 20, stop));  // a thousand seconds of debt
  EXPECT_LT(t.now - Clock::time_point{}, std::chrono::seconds(1));
}

TEST(RateLimitTest, RatesAsThePlayerWritesThem) {
  struct Case {
    const char* text;
    std::optional<uint64_t> bytes;
  };
  for (Case c : {Case{"500K", 500 << 10}, Case{"2M", 2 << 20}, Case{"1g", uint64_t{1} << 30},
                 Case{"12345", 12345}, Case{"0", {}}, Case{"", {}}, Case{"K", {}}, Case{"-1M", {}},
                 Case{"1.5M", {}}, Case{"2MB", {}}, Case{"99999999999G", {}}}) {
    EXPECT_EQ(parse_rate(c.text), c.bytes) << c.text;
  }
}

}  // namespace
}  // namespace qm
