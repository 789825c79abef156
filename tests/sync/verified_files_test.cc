/*
 * Checks that VerifiedFiles iterates its items in byte order of the path and keeps only the first
 * item given for a repeated path. It also checks that count, at and find agree with that
 * iteration, and that find gives null for a path it does not hold, including the empty path.
 */
#include "sync/verified_files.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

// Every field but the mtime is fixed, so the mtime read back shows which input item survived.
LocalFile at_time(uint64_t mtime) { return LocalFile{1, Digest{}, mtime}; }

// Manifest order in, byte order out, the first of a repeated path kept: what
// a map filled by first insertion held.
TEST(VerifiedFilesTest, SortsByPathAndKeepsTheFirstOfARepeat) {
  struct Case {
    const char* name;
    std::vector<VerifiedFiles::Item> in;
    std::vector<std::pair<std::string, uint64_t>> out;
  };
  const Case cases[] = {
      {"sorted", {{"a", at_time(1)}, {"b", at_time(2)}}, {{"a", 1}, {"b", 2}}},
      {"unsorted", {{"b", at_time(2)}, {"a", at_time(1)}, {"B", at_time(3)}},
       {{"B", 3}, {"a", 1}, {"b", 2}}},
      {"repeat in step", {{"a", at_time(1)}, {"a", at_time(2)}, {"b", at_time(3)}},
       {{"a", 1}, {"b", 3}}},
      {"repeat apart", {{"c", at_time(1)}, {"a", at_time(2)}, {"c", at_time(3)}},
       {{"a", 2}, {"c", 1}}},
      {"bytes above 0x7f last", {{"\xc3\xa9", at_time(1)}, {"z", at_time(2)}},
       {{"z", 2}, {"\xc3\xa9", 1}}},
      {"none", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VerifiedFiles v(c.in);
    std::vector<std::pair<std::string, uint64_t>> got;
    for (const auto& [path, f] : v) got.emplace_back(path, f.mtime);
    EXPECT_EQ(got, c.out);
    for (const auto& [path, mtime] : c.out) {
      // The ASSERT stops this case before at() is called for a path the object lacks.
      ASSERT_EQ(v.count(path), 1u) << path;
      EXPECT_EQ(v.at(path).mtime, mtime);
    }
    EXPECT_EQ(v.find("absent"), nullptr);
    EXPECT_EQ(v.find(""), nullptr);
  }
}

}  // namespace
}  // namespace qm
