/*
 * Tests GoodFiles, built from checked files, fetched entries and the times at which each fetched
 * entry was placed. Its walk yields one entry per path in path order and can merge in an optional
 * map, whose entries appear only for paths GoodFiles lacks.
 */
#include "sync/good_files.h"

#include <gtest/gtest.h>

#include "sync/sync_files.h"

namespace qm {
namespace {

using test::entry;

// What a record would list: path and the source's time (m) for each file.
using Listed = std::vector<std::pair<std::string, uint64_t>>;

// The callback returns true to keep walking.
Listed list(const GoodFiles& good, const std::map<std::string, LocalFile>* under = nullptr) {
  Listed out;
  good.each(
      [&](const std::string& p, const LocalFile& f) {
        out.emplace_back(p, f.mtime);
        return true;
      },
      under);
  return out;
}

TEST(GoodFilesTest, ListsEachPathOnceFromTheFirstSourceHoldingIt) {
  const uint64_t kNo = GoodFiles::kNotPlaced;
  // Grouped by content, as downloads are: "c" twice with one digest.
  std::vector<FileEntry> fetched = {entry("d", "x"), entry("c", "y"), entry("c", "y"),
                                    entry("b", "z"), entry("a", "w")};
  // placed lines up with fetched by index: d at 4, the two c entries at 3 and 33, b not placed, a
  // at 1.
  std::vector<uint64_t> placed = {4, 3, 33, kNo, 1};
  VerifiedFiles checked = {{"b", {1, entry("", "z").digest, 20}},
                                              {"c", {1, entry("", "y").digest, 30}},
                                              {"e", {1, entry("", "v").digest, 50}}};
  std::map<std::string, LocalFile> under = {{"0", {1, entry("", "o").digest, 100}},
                                            {"a", {1, entry("", "o").digest, 101}},
                                            {"f", {1, entry("", "o").digest, 106}}};
  GoodFiles good(checked, fetched, placed);

  // b, not placed by the fetch, comes from checked at 20; c comes out once, at 33.
  EXPECT_EQ(list(good), (Listed{{"a", 1}, {"b", 20}, {"c", 33}, {"d", 4}, {"e", 50}}));
  // a keeps 1 rather than under's 101, while 0 and f come from under.
  EXPECT_EQ(list(good, &under),
            (Listed{{"0", 100}, {"a", 1}, {"b", 20}, {"c", 33}, {"d", 4}, {"e", 50}, {"f", 106}}));
  for (const char* p : {"a", "b", "c", "d", "e"}) EXPECT_TRUE(good.contains(p)) << p;
  // under's paths are walked but not contained; the empty path and cc are absent too.
  for (const char* p : {"0", "f", "", "cc"}) EXPECT_FALSE(good.contains(p)) << p;

  // The writer may stop the walk.
  size_t seen = 0;
  // The callback returns false on its second call, which stops the walk and makes each return
  // false.
  EXPECT_FALSE(good.each([&](const std::string&, const LocalFile&) { return ++seen < 2; }));
  EXPECT_EQ(seen, 2u);

  // With no sources, the walk yields under's entries as they are.
  GoodFiles none({}, {}, {});
  EXPECT_EQ(list(none, &under), (Listed{{"0", 100}, {"a", 101}, {"f", 106}}));
  EXPECT_FALSE(none.contains("a"));
}

}  // namespace
}  // namespace qm
