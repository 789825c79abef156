#include "base/version_compare.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace qm {
namespace {

TEST(VersionCompareTest, NumberLists) {
  struct Case {
    const char* version;
    std::vector<uint64_t> numbers;
  } cases[] = {
      {"1.0.7", {1, 0, 7}},
      {"1.0.8-rc1", {1, 0, 8, 0}},
      {"v2.0", {0, 0}},
      {"1..2+b", {1, 0, 2, 0}},
      {"", {0}},
      {"18446744073709551615.18446744073709551616", {18446744073709551615u, 0}},
      {"1.+2", {1, 0, 2}},
  };
  for (const auto& c : cases) EXPECT_EQ(version_numbers(c.version), c.numbers) << c.version;
}

TEST(VersionCompareTest, NewerThanTheRunningOne) {
  struct Case {
    const char* published;
    bool newer;
  } cases[] = {
      {"1.0.10", true},   {"1.1", true},        {"1.0.8-rc1", true}, {"2", true},
      {"1.0.7", false},   {"1.0.7.0", false},   {"1.0.7-beta", false},
      {"v1.0.8", false},  {"1.0.6", false},     {"1.0", false},      {"", false},
      {"1.0.7.1", true},  {"0.9.99", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_newer_version(c.published, "1.0.7"), c.newer) << c.published;
}

}  // namespace
}  // namespace qm
