#include "sync/place.h"

#include <gtest/gtest.h>

#include "support/file_size_limit.h"
#include "sync/sync_files.h"

namespace qm {
namespace {

using test::entry;
using test::read_file;
using test::write_file;

class PlaceTest : public ::testing::Test {
 protected:
  test::TempDir tmp;
  fs::path dir = tmp / "game";
  std::string content = "blob content";
  fs::path part = dir / ".quillmarsh/tmp" / (entry("", content).digest.hex() + ".part");

  void SetUp() override { write_file(part, content); }

  std::vector<FileEntry> group(std::initializer_list<const char*> ps) {
    std::vector<FileEntry> out;
    for (auto p : ps) out.push_back(entry(p, content));
    return out;
  }
};

TEST_F(PlaceTest, CopiesToLaterPathsAndMovesToTheFirst) {
  write_file(dir / "b/x.dat", "old");
  auto out = place_blob(group({"a/x.dat", "b\\x.dat", "c/x.dat"}), part, dir);
  ASSERT_TRUE((out).ok()) << (out).error().text();
  for (auto p : {"a/x.dat", "b/x.dat", "c/x.dat"}) EXPECT_EQ(read_file(dir / p), content) << p;
  EXPECT_FALSE(fs::exists(part));
  EXPECT_TRUE(fs::is_empty(part.parent_path()));  // no copy left behind
  Placed expected = {{"a/x.dat", test::local_of(dir / "a/x.dat", content)},
                     {"b\\x.dat", test::local_of(dir / "b/x.dat", content)},
                     {"c/x.dat", test::local_of(dir / "c/x.dat", content)}};
  EXPECT_EQ((*out), expected);
}

TEST_F(PlaceTest, ALinkAtATargetIsReplacedNotWrittenThrough) {
  write_file(tmp / "outside.txt", "keep me");
  fs::create_directories(dir);
  fs::create_symlink(tmp / "outside.txt", dir / "copy.dat");
  fs::create_symlink(tmp / "outside.txt", dir / "moved.dat");
  auto out = place_blob(group({"moved.dat", "copy.dat"}), part, dir);
  ASSERT_TRUE((out).ok());
  EXPECT_EQ(read_file(tmp / "outside.txt"), "keep me");
  EXPECT_FALSE(fs::is_symlink(dir / "copy.dat"));
  EXPECT_EQ(read_file(dir / "copy.dat"), content);
  EXPECT_EQ(read_file(dir / "moved.dat"), content);
}

TEST_F(PlaceTest, AnEmptyFolderAtTheTargetGivesWay) {
  fs::create_directories(dir / "first.dat");
  fs::create_directories(dir / "second.dat");
  auto out = place_blob(group({"first.dat", "second.dat"}), part, dir);
  ASSERT_TRUE((out).ok()) << (out).error().text();
  EXPECT_EQ(read_file(dir / "first.dat"), content);
  EXPECT_EQ(read_file(dir / "second.dat"), content);
}

TEST_F(PlaceTest, ATargetThatCannotBeReplacedIsLocked) {
  struct Case {
    const char* blocked;  // a folder with content stands here
    std::vector<const char*> paths;
    bool part_kept;
  } cases[] = {
      {"first.dat", {"first.dat"}, true},
      {"later.dat", {"first.dat", "later.dat"}, true},
      {"first.dat", {"first.dat", "later.dat"}, true},
  };
  for (const auto& c : cases) {
    write_file(part, content);
    write_file(dir / c.blocked / "save.sav", "player's");
    std::vector<FileEntry> g;
    for (auto p : c.paths) g.push_back(entry(p, content));
    auto out = place_blob(g, part, dir);
    ASSERT_TRUE(!(out).ok());
    EXPECT_EQ((out).error().text(),
              std::string("file_locked|") + c.blocked + "|Directory not empty (os error 39)");
    EXPECT_EQ(read_file(dir / c.blocked / "save.sav"), "player's");
    EXPECT_EQ(fs::exists(part), c.part_kept);
    fs::remove_all(dir / c.blocked);
  }
}

TEST_F(PlaceTest, AStagingFileAlreadyMovedLeavesTheTargetAlone) {
  // Another job moved the same content into place first.
  write_file(dir / "first.dat", content);
  fs::remove(part);
  for (auto paths : {std::vector<const char*>{"first.dat"},
                     std::vector<const char*>{"first.dat", "later.dat"}}) {
    std::vector<FileEntry> g;
    for (auto p : paths) g.push_back(entry(p, content));
    auto out = place_blob(g, part, dir);
    ASSERT_TRUE(!(out).ok());
    EXPECT_EQ((out).error().text(), std::string("file_locked|") + paths.back() +
                                              "|No such file or directory (os error 2)");
    EXPECT_EQ(read_file(dir / "first.dat"), content);
  }
}

TEST_F(PlaceTest, AFolderThatCannotBeMadeGivesThePlainError) {
  write_file(dir / "data", "a file where a folder must go");
  auto out = place_blob(group({"data/x.dat"}), part, dir);
  ASSERT_TRUE(!(out).ok());
  EXPECT_EQ((out).error().text().rfind("file_locked", 0), std::string::npos);
  EXPECT_NE((out).error().text().find("(os error "), std::string::npos);
  EXPECT_TRUE(fs::exists(part));
}

class FinishTest : public ::testing::Test {
 protected:
  test::TempDir tmp;
  fs::path dir = tmp / "game";
  SyncProgress progress;

  LocalFile put(const std::string& p, const std::string& content) {
    write_file(*path_inside(dir, p), content);
    return test::local_of(*path_inside(dir, p), content);
  }
};

TEST_F(FinishTest, DeletesWhatLeftTheItemAndWritesTheRecord) {
  InstalledState old{"1", "old.exe", {}};
  old.files["gone/deep/old.pak"] = put("gone/deep/old.pak", "o");
  old.files["shared.pak"] = put("shared.pak", "s");
  old.files["Data\\a.pak"] = put("Data/a.pak", "a");  // respelled by the new build
  old.files["kept.pak"] = put("kept.pak", "k");
  old.files["../outside.txt"] = LocalFile{1, entry("", "x").digest, 0};
  write_file(tmp / "outside.txt", "x");
  write_file(dir / "gone/save.sav", "player's");
  InstalledState pack{"1", "", {{"shared.pak", old.files["shared.pak"]}}};
  ASSERT_TRUE((write_record(dir, "p", pack)).ok());
  write_file(dir / ".quillmarsh/tmp/leftover.part", "x");

  progress.set_phase("downloading", 10, 1);
  progress.done = 10;
  std::map<std::string, LocalFile> verified = {{"Data/a.pak", old.files["Data\\a.pak"]},
                                               {"kept.pak", old.files["kept.pak"]}};
  Manifest m{"2", "new.exe", {entry("Data/a.pak", "a"), entry("kept.pak", "k")}};
  ASSERT_TRUE((finish_item(dir, "", m, old.files, GoodFiles(verified, {}, {}), progress)).ok());

  EXPECT_FALSE(fs::exists(dir / "gone/deep"));
  EXPECT_TRUE(fs::exists(dir / "gone/save.sav"));
  EXPECT_TRUE(fs::exists(dir / "shared.pak"));  // the pack names it
  EXPECT_TRUE(fs::exists(dir / "Data/a.pak"));
  EXPECT_TRUE(fs::exists(dir / "kept.pak"));
  EXPECT_TRUE(fs::exists(tmp / "outside.txt"));
  EXPECT_FALSE(fs::exists(dir / ".quillmarsh/tmp"));
  auto rec = test::record_of(dir, "");
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->version, "2");
  EXPECT_EQ(rec->exe, "new.exe");
  EXPECT_EQ(rec->files, verified);
  EXPECT_EQ(progress.payload(progress.done, 0)["phase"], "finishing");
  EXPECT_EQ(progress.done.load(), 0u);
}

TEST_F(FinishTest, DroppedFileWhoseFolderEmptiesNeverTakesTheInstallFolder) {
  InstalledState old{"1", "", {{"only.pak", put("only.pak", "o")}}};
  ASSERT_TRUE(
      finish_item(dir, "", Manifest{"2", "", {}}, old.files, GoodFiles({}, {}, {}), progress).ok());
  EXPECT_FALSE(fs::exists(dir / "only.pak"));
  EXPECT_TRUE(fs::is_directory(dir));
  EXPECT_TRUE(test::record_of(dir, "")->files.empty());
}

TEST_F(FinishTest, AFailedRecordWriteKeepsTheOldRecord) {
  InstalledState old{"1", "", {{"a.pak", put("a.pak", "a")}}};
  ASSERT_TRUE((write_record(dir, "", old)).ok());
  Error err;
  {
    test::FileSizeLimit limit(8);
    err = finish_item(dir, "", Manifest{"2", "", {entry("a.pak", "a")}}, old.files,
                      GoodFiles({{"a.pak", old.files["a.pak"]}}, {}, {}), progress);
  }
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.text(), "File too large (os error 27)");
  EXPECT_EQ(test::record_of(dir, "")->version, "1");
}

}  // namespace
}  // namespace qm
