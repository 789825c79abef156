/*
 * Tests place_blob, which puts a finished staging file (named by its content's digest plus
 * ".part") at every path of a group of entries that share that content, and finish_item, which
 * ends an item's sync. The PlaceTest fixture stages the content before each test. Its cases check
 * the returned Placed map, that links and folders at a target are replaced rather than written
 * through, and that a failure keeps the system's cause, the staging file and the player's data.
 * FinishTest builds old records from real files with put, then checks what finish_item deletes,
 * keeps and writes to the record, including when a dropped file will not go or the record cannot
 * be written.
 */
#include "sync/place.h"

#include <gtest/gtest.h>

#include <optional>

#include "support/file_size_limit.h"
#include "support/scoped_mount.h"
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
  // The staging file lives under the install folder's .quillmarsh/tmp; entry("", content) is used
  // only for its digest, whose hex names the file.
  fs::path part = dir / ".quillmarsh/tmp" / (entry("", content).digest.hex() + ".part");

  // Each test starts with the content staged; the looping test below writes it again per case so
  // every case has the same staged bytes.
  void SetUp() override { write_file(part, content); }

  // One blob with several targets, which is the shape place_blob receives: every entry carries the
  // same content and digest.
  std::vector<FileEntry> group(std::initializer_list<const char*> ps) {
    std::vector<FileEntry> out;
    for (auto p : ps) out.push_back(entry(p, content));
    return out;
  }
};

TEST_F(PlaceTest, CopiesToLaterPathsAndMovesToTheFirst) {
  write_file(dir / "b/x.dat", "old");
  // The backslash spelling "b\\x.dat" lands at b/x.dat and replaces the "old" file already there.
  auto out = place_blob(group({"a/x.dat", "b\\x.dat", "c/x.dat"}), part, dir);
  ASSERT_TRUE((out).ok()) << (out).error().text();
  for (auto p : {"a/x.dat", "b/x.dat", "c/x.dat"}) EXPECT_EQ(read_file(dir / p), content) << p;
  EXPECT_FALSE(fs::exists(part));
  // Neither the part nor a staged copy is left in the staging folder once every target holds the
  // content.
  EXPECT_TRUE(fs::is_empty(part.parent_path()));  // no copy left behind
  // Placed is keyed by each path exactly as the group spells it, backslash included, while its
  // LocalFile is taken from the file now on disk.
  Placed expected = {{"a/x.dat", test::local_of(dir / "a/x.dat", content)},
                     {"b\\x.dat", test::local_of(dir / "b/x.dat", content)},
                     {"c/x.dat", test::local_of(dir / "c/x.dat", content)}};
  EXPECT_EQ((*out), expected);
}

// Both targets are symlinks to a file outside the install folder, and the name a copy is staged
// under is a hard link to it as well, so writing through any of them would change outside.txt.
TEST_F(PlaceTest, ALinkAtATargetIsReplacedNotWrittenThrough) {
  write_file(tmp / "outside.txt", "keep me");
  fs::create_directories(dir);
  fs::create_symlink(tmp / "outside.txt", dir / "copy.dat");
  fs::create_symlink(tmp / "outside.txt", dir / "moved.dat");
  // The copy's own name in the staging folder, hard-linked to the file too.
  fs::create_hard_link(tmp / "outside.txt", part.string() + ".copy");
  auto out = place_blob(group({"moved.dat", "copy.dat"}), part, dir);
  ASSERT_TRUE((out).ok());
  // The outside file is untouched, so neither the moved nor the copied target, nor the hard-linked
  // copy name, was written through.
  EXPECT_EQ(read_file(tmp / "outside.txt"), "keep me");
  // The copied target is now a plain file, not the old link.
  EXPECT_FALSE(fs::is_symlink(dir / "copy.dat"));
  EXPECT_EQ(read_file(dir / "copy.dat"), content);
  EXPECT_EQ(read_file(dir / "moved.dat"), content);
}

// An empty folder at a target is removed so the file can take its place, for the first path and
// for a later one alike.
TEST_F(PlaceTest, AnEmptyFolderAtTheTargetGivesWay) {
  fs::create_directories(dir / "first.dat");
  fs::create_directories(dir / "second.dat");
  auto out = place_blob(group({"first.dat", "second.dat"}), part, dir);
  ASSERT_TRUE((out).ok()) << (out).error().text();
  EXPECT_EQ(read_file(dir / "first.dat"), content);
  EXPECT_EQ(read_file(dir / "second.dat"), content);
}

// Only a file another program holds is "locked"; any other refusal keeps the
// system's own word for it.
TEST_F(PlaceTest, ATargetThatCannotBeReplacedKeepsItsCause) {
  // Each case blocks one path of the group and expects an error text of the form kind|path|system
  // message; only a mount gives file_locked, a non-empty folder gives file_failed.
  struct Case {
    const char* blocked;
    std::vector<const char*> paths;
    bool mounted;  // a file mounted over the target (busy), else a folder with content there
    std::string error;
  } cases[] = {
      {"first.dat", {"first.dat"}, false, "file_failed|first.dat|Directory not empty (os error 39)"},
      {"later.dat", {"first.dat", "later.dat"}, false,
       "file_failed|later.dat|Directory not empty (os error 39)"},
      {"first.dat", {"first.dat", "later.dat"}, false,
       "file_failed|first.dat|Directory not empty (os error 39)"},
      {"first.dat", {"first.dat"}, true,
       "file_locked|first.dat|Device or resource busy (os error 16)"},
      {"later.dat", {"first.dat", "later.dat"}, true,
       "file_locked|later.dat|Device or resource busy (os error 16)"},
  };
  // Cases share one install folder, so each rebuilds its blocker and the staging file, and the
  // last two steps of the loop undo the blocker.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    write_file(part, content);
    // Kept in an optional so only mounted cases hold a mount, and reset releases it before the
    // blocked path is removed.
    std::optional<test::ScopedMount> held;
    if (c.mounted) {
      write_file(tmp / "held.dat", "held by another program");
      write_file(dir / c.blocked, "old");
      held.emplace(test::ScopedMount::bind(tmp / "held.dat", dir / c.blocked));
      // A bind mount needs privileges; continue skips only this case, so the folder cases still
      // run without them.
      if (!held->held()) continue;  // needs root
    } else {
      // A folder holding a file cannot be removed without losing save.sav, so the target cannot
      // give way.
      write_file(dir / c.blocked / "save.sav", "player's");
    }
    std::vector<FileEntry> g;
    for (auto p : c.paths) g.push_back(entry(p, content));
    // The error names the blocked path whichever place it has in the group, e.g. first.dat even
    // when later.dat follows it.
    auto out = place_blob(g, part, dir);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().text(), c.error);
    if (c.mounted)
      EXPECT_EQ(read_file(tmp / "held.dat"), "held by another program");
    else
      EXPECT_EQ(read_file(dir / c.blocked / "save.sav"), "player's");
    // On any failure the staging file stays for a later attempt, and no staged copy is left beside
    // it.
    EXPECT_TRUE(fs::exists(part));
    EXPECT_FALSE(fs::exists(part.string() + ".copy"));
    held.reset();
    fs::remove_all(dir / c.blocked);
  }
}

// The staging file is removed first, as if another job had already moved it into place.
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
    // The error names the group's last path: first.dat for the one-path group, later.dat for the
    // two-path group.
    EXPECT_EQ((out).error().text(), std::string("file_failed|") + paths.back() +
                                              "|No such file or directory (os error 2)");
    // first.dat, already holding the content, is not touched by the failed placement.
    EXPECT_EQ(read_file(dir / "first.dat"), content);
  }
}

// A plain file where a parent folder must be made makes the folder step fail.
TEST_F(PlaceTest, AFolderThatCannotBeMadeGivesThePlainError) {
  write_file(dir / "data", "a file where a folder must go");
  auto out = place_blob(group({"data/x.dat"}), part, dir);
  ASSERT_TRUE(!(out).ok());
  // rfind with position 0 checks only whether the text starts with "file_"; it must not, since
  // this is no file_failed or file_locked error.
  EXPECT_EQ((out).error().text().rfind("file_", 0), std::string::npos);
  EXPECT_NE((out).error().text().find("(os error "), std::string::npos);
  EXPECT_TRUE(fs::exists(part));
}

// progress is handed to finish_item, which the first test shows moving to the "finishing" phase
// with done back at 0.
class FinishTest : public ::testing::Test {
 protected:
  test::TempDir tmp;
  fs::path dir = tmp / "game";
  SyncProgress progress;

  // path_inside resolves an item path under dir; the dereference relies on every path given here
  // lying inside the folder.
  LocalFile put(const std::string& p, const std::string& content) {
    write_file(*path_inside(dir, p), content);
    return test::local_of(*path_inside(dir, p), content);
  }
};

// The old record lists five paths and the new manifest keeps two, so each dropped path tests one
// rule for deletion.
TEST_F(FinishTest, DeletesWhatLeftTheItemAndWritesTheRecord) {
  OldRecord old{"1", "old.exe", {}, {}};
  // Only this file leaves gone/deep, so that folder empties and goes, while gone stays because it
  // still holds save.sav, which no record names.
  old.files["gone/deep/old.pak"] = put("gone/deep/old.pak", "o");
  // Dropped by the game, but the pack record written below names it, so it must stay.
  old.files["shared.pak"] = put("shared.pak", "s");
  old.files["Data\\a.pak"] = put("Data/a.pak", "a");  // respelled by the new build
  old.files["kept.pak"] = put("kept.pak", "k");
  // A path that climbs out of the install folder; the file there must survive.
  old.files["../outside.txt"] = LocalFile{1, entry("", "x").digest, 0};
  write_file(tmp / "outside.txt", "x");
  write_file(dir / "gone/save.sav", "player's");
  InstalledState pack{"1", "", {{"shared.pak", old.files["shared.pak"]}}};
  ASSERT_TRUE((write_record(dir, "p", pack)).ok());
  // Any leftover in the staging folder goes, as the whole folder is removed.
  write_file(dir / ".quillmarsh/tmp/leftover.part", "x");

  progress.set_phase("downloading", 10, 1);
  progress.done = 10;
  std::map<std::string, LocalFile> verified = {{"Data/a.pak", old.files["Data\\a.pak"]},
                                               {"kept.pak", old.files["kept.pak"]}};
  Manifest m{"2", "new.exe", {entry("Data/a.pak", "a"), entry("kept.pak", "k")}};
  // The record's files come from the GoodFiles given, keyed by the manifest's spelling
  // "Data/a.pak" rather than the old "Data\\a.pak".
  ASSERT_TRUE((finish_item(dir, "", m, old, GoodFiles(VerifiedFiles({verified.begin(), verified.end()}), {}, {}), progress)).ok());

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
  EXPECT_EQ(progress.phase(), "finishing");
  EXPECT_EQ(progress.done.load(), 0u);
}

// The dropped file's folder is the install folder itself, which stays even though it ends up with
// only the state folder in it.
TEST_F(FinishTest, DroppedFileWhoseFolderEmptiesNeverTakesTheInstallFolder) {
  OldRecord old{"1", "", {{"only.pak", put("only.pak", "o")}}, {}};
  ASSERT_TRUE(finish_item(dir, "", Manifest{"2", "", {}}, old, GoodFiles({}, {}, {}), progress).ok());
  EXPECT_FALSE(fs::exists(dir / "only.pak"));
  EXPECT_TRUE(fs::is_directory(dir));
  EXPECT_TRUE(test::record_of(dir, "")->files.empty());
}

// The record is written first so that a failed write can be seen to leave version "1".
TEST_F(FinishTest, AFailedRecordWriteKeepsTheOldRecord) {
  OldRecord old{"1", "", {{"a.pak", put("a.pak", "a")}}, {}};
  ASSERT_TRUE((write_record(dir, "", InstalledState{old.version, old.exe, old.files})).ok());
  Error err;
  {
    // The size limit holds only inside this block, so the checks after it can read files freely.
    test::FileSizeLimit limit(8);
    err = finish_item(dir, "", Manifest{"2", "", {entry("a.pak", "a")}}, old,
                      GoodFiles({{"a.pak", old.files["a.pak"]}}, {}, {}), progress);
  }
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.text(), "File too large (os error 27)");
  EXPECT_EQ(test::record_of(dir, "")->version, "1");
}

// A file that leaves the item but will not go is said, and stays named by a
// record of the old version, so that the next job deletes it.
TEST_F(FinishTest, ADroppedFileThatWillNotGoIsSaidAndStaysNamed) {
  // busy binds a file over the dropped one, giving file_locked; otherwise the immutable mark gives
  // file_failed with the system's EPERM text.
  struct Case {
    bool busy;  // a file mounted over it, else marked immutable
    std::string error;
  } cases[] = {
      {true, "file_locked|Data/old.dat|Device or resource busy (os error 16)"},
      {false, "file_failed|Data/old.dat|Operation not permitted (os error 1)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    // Each case starts from an empty install folder.
    fs::remove_all(dir);
    OldRecord old{"1", "g.exe", {}, {}};
    old.files["Data/old.dat"] = put("Data/old.dat", "stuck");
    old.files["gone.dat"] = put("gone.dat", "goes");
    LocalFile kept = put("new.dat", "n");
    Manifest m{"2", "g.exe", {entry("new.dat", "n")}};
    GoodFiles good({{"new.dat", kept}}, {}, {});
    // A staging leftover that must survive the failed finish.
    write_file(staging_dir(dir) / "leftover.part", "x");

    std::optional<test::ScopedMount> mount;
    std::optional<test::ScopedImmutable> fixed;
    if (c.busy) {
      write_file(tmp / "held", "held");
      mount.emplace(test::ScopedMount::bind(tmp / "held", dir / "Data/old.dat"));
      if (!mount->held()) GTEST_SKIP() << "needs root";
    } else {
      fixed.emplace(dir / "Data/old.dat");
      if (!fixed->held()) GTEST_SKIP() << "needs root and a volume that keeps the mark";
    }
    // The error names the stuck file, yet gone.dat, which could go, is deleted.
    EXPECT_EQ(finish_item(dir, "", m, old, good, progress).text(), c.error);
    EXPECT_FALSE(fs::exists(dir / "gone.dat"));
    auto rec = test::record_of(dir, "");
    ASSERT_TRUE(rec);
    // The record keeps the old version but lists the stuck file beside the new one, so the next
    // job still sees it as an old file to delete.
    EXPECT_EQ(rec->version, "1");
    EXPECT_EQ(rec->files, (std::map<std::string, LocalFile>{{"Data/old.dat", old.files["Data/old.dat"]},
                                                            {"new.dat", kept}}));
    EXPECT_TRUE(fs::exists(staging_dir(dir) / "leftover.part"));

    mount.reset();
    fixed.reset();
    // A second run from what was recorded, once the file is released, deletes it; the Data folder
    // empties and goes with it.
    OldRecord again{rec->version, rec->exe, {{"Data/old.dat", rec->files["Data/old.dat"]}}, {}};
    ASSERT_TRUE(finish_item(dir, "", m, again, good, progress).ok());
    EXPECT_FALSE(fs::exists(dir / "Data"));
    EXPECT_EQ(test::record_of(dir, "")->files, (std::map<std::string, LocalFile>{{"new.dat", kept}}));
  }
}

}  // namespace
}  // namespace qm
