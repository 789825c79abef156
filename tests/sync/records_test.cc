/*
 * Tests the install records: write_record and encode_record store one item's state in a compact
 * form, read_record and decode_record parse it under strict rules, and installed_packs,
 * recorded_packs and unreadable_record scan the state folder. It also tests remove_item, which
 * deletes only files an item alone names inside the install folder, and modified_ms. The game's
 * record is state.json and a pack's is pack-<id>.json in the .quillmarsh folder, and errors come
 * as kind|path|reason text. The fixture's record helper writes records whose entries share one
 * LocalFile, and outcome turns a read into "none", "read" or the error text.
 */
#include "sync/file_removal.h"
#include "sync/records.h"

#include <gtest/gtest.h>

#include <functional>

#include "support/deep_json.h"
#include "support/file_size_limit.h"
#include "support/temp_dir.h"
#include "sync/sync_files.h"

namespace qm {
namespace {

using namespace std::string_literals;
using test::nested;

using test::read_file;
using test::write_file;

// A well-formed 64-character hex digest; kH, parsed from it, is the digest every entry here uses.
const std::string kHex(64, 'b');
const Digest kH = *parse_digest(kHex);

class RecordsTest : public ::testing::Test {
 protected:
  test::TempDir tmp;
  fs::path dir = tmp / "Quillmarsh";

  void record(const std::string& id, const std::string& version,
              std::initializer_list<std::string> files) {
    InstalledState st{version, "", {}};
    // Fields in the order size, digest, mtime, which encode as "s", "h" and "m", as the expected
    // text in the next test shows.
    for (const auto& f : files) st.files[f] = LocalFile{1, kH, 5};
    ASSERT_TRUE((write_record(dir, id, st)).ok());
  }

  // What reading the item's record comes to: "none", "read", or the error.
  std::string outcome(const std::string& id = "") {
    // An error means a record is there but cannot be read; an empty optional means there is none.
    Result<std::optional<InstalledState>> rec = read_record(dir, id);
    if (!rec.ok()) return rec.error().text();
    return *rec ? "read" : "none";
  }
};

// Keys sort by raw bytes: "A.pak" (0x41) before "b.pak" (0x62) before the café name (0x63);
// non-ASCII bytes stay raw, the newline is escaped, and the exe's backslash is doubled.
TEST_F(RecordsTest, WritesTheCompactFormSortedByBytes) {
  InstalledState st{"1.2", "bin\\G.exe", {}};
  st.files["b.pak"] = {3, kH, 1700000000123};
  st.files["A.pak"] = {0, kH, 0};
  st.files["caf\xC3\xA9\n"] = {1, kH, 2};
  ASSERT_TRUE((write_record(dir, "", st)).ok());
  EXPECT_EQ(read_file(dir / ".quillmarsh/state.json"),
            "{\"version\":\"1.2\",\"exe\":\"bin\\\\G.exe\",\"files\":{\"A.pak\":{\"s\":0,\"h\":\"" +
                kHex + "\",\"m\":0},\"b.pak\":{\"s\":3,\"h\":\"" + kHex +
                "\",\"m\":1700000000123},\"caf\xC3\xA9\\n\":{\"s\":1,\"h\":\"" + kHex +
                "\",\"m\":2}}}");
  // No temporary file is left beside the record.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / ".quillmarsh"), {}), 1);
  // Reading the written text back gives the same files and exe.
  auto back = test::record_of(dir, "");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->files, st.files);
  EXPECT_EQ(back->exe, st.exe);
}

TEST_F(RecordsTest, ReadingRules) {
  // A complete, valid file entry reused by the cases.
  std::string f = R"({"s":1,"h":"x","m":2})";
  std::string plain = R"({"version":"1","exe":"","files":{}})";
  // An ignored member that ends at the given depth of the record.
  auto deep_member = [](size_t depth) {
    return R"({"version":"1","exe":"","files":{},"x":)" + nested(depth - 1) + "}";
  };
  // An entry already sits at depth 3 (record, files, entry), hence nested(depth - 3).
  auto deep_in_entry = [](size_t depth) {
    return R"({"version":"1","exe":"","files":{"a":{"s":1,"h":"x","m":2,"x":)" +
           nested(depth - 3) + "}}}";
  };
  // Unknown members, even repeated, and surrounding whitespace are accepted; a repeated or missing
  // known member, a fractional or negative size, a wrong type, a byte-order mark, a missing or
  // extra brace, a trailing NUL, and nesting beyond depth 512 are refused.
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {R"({"version":"1","exe":"","files":{},"extra":[null]})", true},
      {R"( {"version":"1","exe":"","files":{"a":)" + f + R"(,"a":{"s":9,"h":"y","m":0,"z":1}}} )", true},
      {R"({"x":1,"version":"1","x":{},"exe":"","files":{"a":{"s":1,"y":0,"h":"x","y":[],"m":2}}})",
       true},  // unknown members, repeated
      {R"({"version":"1","files":{}})", false},
      {R"({"version":"1","exe":"","files":{},"exe":""})", false},
      {R"({"version":"1","exe":"","files":{"a":{"s":1.5,"h":"x","m":2}}})", false},
      {R"({"version":"1","exe":"","files":{"a":{"s":-1,"h":"x","m":2}}})", false},
      {R"({"version":"1","exe":"","files":{"a":{"s":1,"h":"x"}}})", false},
      {R"({"version":"1","exe":"","files":{"a":{"s":1,"s":1,"h":"x","m":2}}})", false},
      {R"({"version":null,"exe":"","files":{}})", false},
      {R"({"version":"1","exe":"","files":[]})", false},
      {R"({"version":"1","exe":"","files":{}}})", false},
      {"\xEF\xBB\xBF" R"({"version":"1","exe":"","files":{}})", false},
      {R"({"version":"1","exe":"","files":{})", false},
      {plain + "\0"s, false},
      {plain + " \0garbage"s, false},
      {deep_member(512), true},
      {deep_member(513), false},
      {deep_in_entry(512), true},
      {deep_in_entry(513), false},
      {deep_member(100000), false},
  };
  // With no record file at all, reading answers "none", not an error.
  EXPECT_EQ(outcome(), "none");  // no file
  const std::string broken =
      "record_unreadable|" + record_path(dir, "").string() + "|not an install record";
  for (const auto& c : cases) {
    EXPECT_EQ(decode_record(c.text).has_value(), c.ok) << c.text;
    // The same rules when the record is read from its file, which is then
    // there: a text that is no record is an error, not a missing record.
    write_file(dir / ".quillmarsh/state.json", c.text);
    EXPECT_EQ(outcome(), c.ok ? "read" : broken) << c.text;
  }
  // A file name given twice keeps its later entry: size 9, not 1.
  EXPECT_EQ(decode_record(cases[1].text)->files.at("a").size, 9u);
}

TEST_F(RecordsTest, ALargeRecordIsReadAcrossBlocks) {
  InstalledState st{"2", "G.exe", {}};
  for (int i = 0; i < 5000; ++i) st.files["data/f" + std::to_string(i)] = {uint64_t(i), kH, 7};
  ASSERT_TRUE((write_record(dir, "", st)).ok());
  fs::path file = dir / ".quillmarsh/state.json";
  // Over four 64 KiB blocks, so the reader must join several reads.
  ASSERT_GT(fs::file_size(file), 4u * 65536);
  auto back = test::record_of(dir, "");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->files, st.files);
  // A NUL byte after it refuses it, within a block or as the first byte of one.
  const std::string broken = "record_unreadable|" + file.string() + "|not an install record";
  std::string text = read_file(file);
  // Pads with spaces to an exact block multiple, e.g. 300000 bytes leaves 37856 in the last block,
  // and 27680 spaces make 327680, five whole blocks; trailing spaces are still a record.
  std::string to_block_end = text + std::string(65536 - text.size() % 65536, ' ');
  write_file(file, to_block_end);
  EXPECT_EQ(outcome(), "read");
  // The NUL falls inside a block for the unpadded text and starts a new block for the padded one;
  // both refuse the record.
  for (const std::string& body : {text, to_block_end}) {
    write_file(file, body + "\0"s);
    EXPECT_EQ(outcome(), broken);
    write_file(file, body + "\0{}"s);
    EXPECT_EQ(outcome(), broken);
  }
  // Cut short by one byte, it is no record at all.
  write_file(file, text.substr(0, text.size() - 1));
  // One byte short leaves the object unclosed, so the file is broken, not missing.
  EXPECT_EQ(outcome(), broken);
}

// A legacy .tidewell record is moved to the new folder when none is there yet.
TEST_F(RecordsTest, LegacyFolderMovesOnlyWhenTheNewOneIsAbsent) {
  write_file(dir / ".tidewell/state.json", R"({"version":"0.9","exe":"","files":{}})");
  EXPECT_EQ(test::record_of(dir, "")->version, "0.9");
  EXPECT_TRUE(fs::exists(dir / ".quillmarsh/state.json"));
  EXPECT_FALSE(fs::exists(dir / ".tidewell"));

  // Once the new record exists, a legacy one is neither read nor moved.
  write_file(dir / ".tidewell/state.json", R"({"version":"0.8","exe":"","files":{}})");
  EXPECT_EQ(test::record_of(dir, "")->version, "0.9");
  EXPECT_TRUE(fs::exists(dir / ".tidewell/state.json"));
}

// Only pack-<id>.json files with a valid id count; the game's record, .tmp and .txt files and the
// tmp folder are left out, and a pack with an empty version is still listed.
TEST_F(RecordsTest, InstalledPacksListsThePackRecordsByName) {
  record("", "1", {});
  record("x", "2", {});
  record("a-b_1", "", {});
  write_file(dir / ".quillmarsh/pack-x.json.tmp", "{}");
  write_file(dir / ".quillmarsh/pack-x.txt", "{}");
  // Records whose names hold no valid pack id name no pack.
  for (const char* name : {"pack-.json", "pack-Z.json", "pack-a.b.json"})
    fs::copy_file(record_path(dir, "x"), dir / ".quillmarsh" / name);
  fs::create_directories(dir / ".quillmarsh/tmp");
  EXPECT_EQ(*installed_packs(dir), (std::map<std::string, std::string>{{"a-b_1", ""}, {"x", "2"}}));
  // A missing install folder lists no packs rather than failing.
  EXPECT_TRUE(installed_packs(tmp / "nowhere")->empty());
  EXPECT_TRUE(unreadable_record(dir).ok());

  // A pack record that is no record hides a pack: the listing is no answer then.
  write_file(dir / ".quillmarsh/pack-y.json", "not a record");
  const std::string broken =
      "record_unreadable|" + record_path(dir, "y").string() + "|not an install record";
  // One unreadable pack record turns the whole listing into that record's error.
  EXPECT_EQ(installed_packs(dir).error().text(), broken);
  EXPECT_EQ(unreadable_record(dir).text(), broken);
  // recorded_packs goes by file names, so it still lists y, whose record cannot be read.
  EXPECT_EQ(*recorded_packs(dir), (std::vector<std::string>{"a-b_1", "x", "y"}));
  // The game's record is looked at first.
  write_file(record_path(dir, ""), "{");
  // The game's broken record is reported before the pack's; with_game false skips it and reports
  // the pack's.
  EXPECT_EQ(unreadable_record(dir).text(),
            "record_unreadable|" + record_path(dir, "").string() + "|not an install record");
  EXPECT_EQ(unreadable_record(dir, /*with_game=*/false).text(), broken);
}

// Anything at the record's path that cannot be read as a record is an error, never "none".
TEST_F(RecordsTest, WhatIsThereButCannotBeReadIsNeverNone) {
  fs::path state = record_path(dir, "");
  auto unreadable = [&](const std::string& why) {
    return "record_unreadable|" + state.string() + "|" + why;
  };
  struct Case {
    const char* name;
    std::function<void()> make;
    std::string want;
  } cases[] = {
      {"a folder", [&] { fs::create_directories(state); }, unreadable("not a regular file")},
      // Opened to read, a FIFO would wait for a writer for ever.
      {"a FIFO", [&] { ASSERT_TRUE(test::make_fifo(state)); }, unreadable("not a regular file")},
      {"a link to a device", [&] {
         fs::create_directories(state.parent_path());
         // The link is followed, and a device is refused as not a regular file before any read.
         fs::create_symlink("/dev/zero", state);
       }, unreadable("not a regular file")},
      {"a failing read", [&] {
         fs::create_directories(state.parent_path());
         // Reading this file fails, and the system's EIO text is passed on.
         fs::create_symlink("/proc/self/mem", state);
       }, unreadable("Input/output error (os error 5)")},
      // Sparse: never read, refused by its length.
      {"far too large", [&] {
         write_file(state, R"({"version":"1","exe":"","files":{}})");
         // One byte past 1 GiB; the file is sparse, and the size alone refuses it.
         fs::resize_file(state, (uint64_t{1} << 30) + 1);
       }, unreadable("larger than 1073741824 bytes")},
      {"a state folder that is a link", [&] {
         fs::create_directories(tmp / "elsewhere");
         write_file(tmp / "elsewhere/state.json", R"({"version":"1","exe":"","files":{}})");
         fs::create_directories(dir);
         // A state folder that is a symlink is refused as bad_state_dir, whatever it points to.
         fs::create_directory_symlink(tmp / "elsewhere", dir / ".quillmarsh");
       }, "bad_state_dir|" + (dir / ".quillmarsh").string()},
      {"an install folder that is a file", [&] { write_file(dir, "x"); }, "none"},
  };
  // Each case starts from nothing at the install folder.
  for (const auto& c : cases) {
    fs::remove_all(dir);
    c.make();
    EXPECT_EQ(outcome(), c.want) << c.name;
    // The same for the checks before a command, and as a pack's record.
    EXPECT_EQ(unreadable_record(dir).text(), c.want == "none" ? "" : c.want) << c.name;
  }
  fs::remove_all(dir);
  // A FIFO as pack x's record makes the listing fail without waiting on it.
  ASSERT_TRUE(test::make_fifo(record_path(dir, "x")));
  EXPECT_EQ(installed_packs(dir).error().text(),
            "record_unreadable|" + record_path(dir, "x").string() + "|not a regular file");
}

// Pack a's record names shared, own and outside paths, and its own record's path; only files it
// alone names inside the folder may go.
TEST_F(RecordsTest, RemoveItemDeletesOnlyItsOwnUnsharedFiles) {
  for (auto p : {"shared.dat", "packs/a/only.dat", "packs/a/deep/x.dat", "mine.txt", "Saves/s1"})
    write_file(dir / p, "content");
  write_file(tmp / "outside.txt", "keep me");
  record("a", "1", {"shared.dat", "packs/a/only.dat", "packs\\a\\deep\\x.dat", "../outside.txt",
                    "/abs", "C:\\x", ".quillmarsh/state.json"});
  // The game names the same file in another spelling.
  record("", "1", {"shared.dat"});

  // shared.dat stays because the game's record names it; the escaping, absolute and drive paths
  // and the state file are skipped.
  remove_item(dir, "a");
  EXPECT_TRUE(fs::exists(dir / "shared.dat"));
  EXPECT_FALSE(fs::exists(dir / "packs"));  // emptied folders go
  EXPECT_TRUE(fs::exists(dir / "mine.txt"));
  EXPECT_TRUE(fs::exists(dir / "Saves/s1"));
  EXPECT_EQ(read_file(tmp / "outside.txt"), "keep me");
  EXPECT_FALSE(fs::exists(dir / ".quillmarsh/pack-a.json"));
  EXPECT_EQ(outcome(), "read");  // no record names another's record

  // With pack a gone, the game alone names shared.dat, so removing the game deletes it.
  remove_item(dir, "");
  EXPECT_FALSE(fs::exists(dir / "shared.dat"));
  EXPECT_TRUE(fs::exists(dir));  // never the install folder itself
}

// The game spells the path with slashes and the pack with backslashes; both name the same file, so
// it stays.
TEST_F(RecordsTest, BackslashSpellingIsProtectedByTheOtherItem) {
  write_file(dir / "Data/a.pak", "x");
  record("", "1", {"Data/a.pak"});
  record("p", "1", {"Data\\a.pak"});
  remove_item(dir, "p");
  EXPECT_TRUE(fs::exists(dir / "Data/a.pak"));
}

// With no readable record for z, nothing is deleted, not even its broken record file.
TEST_F(RecordsTest, RemoveWithoutRecordDeletesNothing) {
  write_file(dir / ".quillmarsh/pack-z.json", "broken");
  write_file(dir / "z.dat", "x");
  remove_item(dir, "z");
  EXPECT_TRUE(fs::exists(dir / ".quillmarsh/pack-z.json"));
  EXPECT_TRUE(fs::exists(dir / "z.dat"));
}

TEST_F(RecordsTest, AnUnchangedRecordIsLeftInPlaceAndAChangedOneReplaced) {
  // More than one piece of text, so that a change after the first is seen.
  InstalledState st{"2", "G.exe", {}};
  // 20000 entries make the text over 1 MiB, more than one piece when compared.
  for (int i = 0; i < 20000; ++i) st.files["data/f" + std::to_string(i)] = {uint64_t(i), kH, 7};
  ASSERT_TRUE((write_record(dir, "", st)).ok());
  fs::path file = dir / ".quillmarsh/state.json";
  ASSERT_GT(fs::file_size(file), 1u << 20);
  test::set_mtime_ms(file, 1500000000000);  // a rewrite would bring it to now
  ASSERT_TRUE((write_record(dir, "", st)).ok());
  // The old time is still there, so the unchanged record was not rewritten.
  EXPECT_EQ(modified_ms(file), 1500000000000u);

  std::vector<InstalledState> changes(4, st);
  changes[0].version = "3";
  // Only the final entry changes, so the change shows only at the end of the text.
  changes[1].files.rbegin()->second.mtime = 8;      // the last entry only
  changes[2].files["zz"] = {1, kH, 1};              // one entry more at the end
  changes[3].files.erase(std::prev(changes[3].files.end()));  // one entry fewer
  for (const auto& changed : changes) {
    ASSERT_TRUE((write_record(dir, "", changed)).ok());
    // Each changed state replaces the file with exactly its encoded text.
    EXPECT_EQ(read_file(file), encode_record(changed));
  }
  // Text the launcher would not write, with the same meaning, is rewritten too.
  write_file(file, " " + encode_record(st));
  // The same state in text the launcher would not write is rewritten to the canonical form.
  ASSERT_TRUE((write_record(dir, "", st)).ok());
  EXPECT_EQ(read_file(file), encode_record(st));
}

TEST_F(RecordsTest, WriteFailureKeepsTheOldRecord) {
  record("", "1", {});
  Error err;
  {
    // Files over 8 bytes cannot be written while this limit holds, so the new record fails.
    test::FileSizeLimit limit(8);
    err = write_record(dir, "", InstalledState{"2", "", {}});
  }
  ASSERT_FALSE(err.ok());
  EXPECT_NE(err.text().find("(os error "), std::string::npos);
  // The old record is intact, and no temporary file is left beside it.
  EXPECT_EQ(test::record_of(dir, "")->version, "1");
  // No temporary file is left beside the record.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / ".quillmarsh"), {}), 1);
}

TEST_F(RecordsTest, ModifiedMsMatchesTheFileTime) {
  write_file(dir / "f", "x");
  auto t = std::chrono::file_clock::from_sys(std::chrono::sys_time<std::chrono::nanoseconds>(
      std::chrono::nanoseconds(1700000000123999999LL)));
  fs::last_write_time(dir / "f", t);
  // Nanoseconds truncate to milliseconds: 1700000000123999999 ns gives 1700000000123, not ...124.
  EXPECT_EQ(modified_ms(dir / "f"), 1700000000123u);
  auto before_1970 = std::chrono::file_clock::from_sys(
      std::chrono::sys_time<std::chrono::seconds>(std::chrono::seconds(-5)));
  fs::last_write_time(dir / "f", before_1970);
  // A time before 1970 gives 0, as does a missing file.
  EXPECT_EQ(modified_ms(dir / "f"), 0u);
  EXPECT_EQ(modified_ms(dir / "missing"), 0u);
}

}  // namespace
}  // namespace qm
