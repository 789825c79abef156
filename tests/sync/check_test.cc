#include "sync/check.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/platform.h"
#include "support/read_gate.h"
#include "sync/sync_files.h"

namespace qm {
namespace {

using test::entry;
using test::write_file;

class CheckTest : public ::testing::Test {
 protected:
  test::TempDir tmp;
  fs::path dir = tmp / "game";
  std::atomic<bool> cancel{false};
  SyncProgress progress;
  std::map<std::string, LocalFile> old;  // the record's files, written before checking
  OldRecord read_back;

  Result<CheckResult> check(const std::vector<FileEntry>& files, bool repair = false,
                            unsigned threads = 0) {
    uint64_t total = 0;
    for (const auto& f : files) total += f.size;
    progress.set_phase("checking", total, files.size());
    if (!old.empty()) EXPECT_TRUE((write_record(dir, "", InstalledState{"1", "", old})).ok());
    return check_files(dir, "", files, repair, cancel, progress, read_back, threads);
  }

  static std::vector<std::string> paths(const std::vector<FileEntry>& files) {
    std::vector<std::string> out;
    for (const auto& f : files) out.push_back(f.path);
    return out;
  }
};

TEST_F(CheckTest, SortsEveryFileIntoVerifiedOrFetch) {
  // Trusted by the record: its content is wrong, so finding it verified shows it was not read.
  write_file(dir / "trusted.dat", "wrong");
  old["trusted.dat"] = {5, entry("", "right").digest, modified_ms(dir / "trusted.dat")};
  // Same content, new last-write time: hashed and recorded with the new time.
  write_file(dir / "touched.dat", "same");
  test::set_mtime_ms(dir / "touched.dat", 1600000000000);
  old["touched.dat"] = {4, entry("", "same").digest, 1500000000000};
  // The build changed the content but not the size.
  write_file(dir / "changed.dat", "aaaa");
  old["changed.dat"] = test::local_of(dir / "changed.dat", "aaaa");
  write_file(dir / "short.dat", "abc");
  write_file(dir / "empty.dat", "");
  write_file(dir / "hollow.dat", "");
  write_file(dir / "sub/win.dat", "w");
  fs::create_directories(dir / "folder.dat/inside");
  uint64_t folder_size = platform::file_info(dir / "folder.dat")->size;

  std::vector<FileEntry> files = {
      entry("trusted.dat", "right"),
      entry("touched.dat", "same"),
      entry("changed.dat", "bbbb"),
      entry("missing.dat", "0123456789"),
      entry("short.dat", "abcd"),
      entry("empty.dat", ""),
      entry("hollow.dat", "x"),
      entry("sub\\win.dat", "w"),
      {"folder.dat", folder_size, entry("", "f").digest},
      entry("dup1.dat", "twin"),
      entry("dup2.dat", "twin"),
  };
  auto out = check(files);
  ASSERT_TRUE(out.ok()) << (out).error().text();
  auto& r = (*out);
  EXPECT_EQ(paths(r.fetch), (std::vector<std::string>{"changed.dat", "missing.dat", "short.dat",
                                                      "hollow.dat", "folder.dat", "dup1.dat",
                                                      "dup2.dat"}));
  EXPECT_EQ(r.fetch[1].size, 10u);
  VerifiedFiles expected = {
      {"trusted.dat", {5, entry("", "right").digest, modified_ms(dir / "trusted.dat")}},
      {"touched.dat", {4, entry("", "same").digest, 1600000000000}},
      {"empty.dat", test::local_of(dir / "empty.dat", "")},
      {"sub\\win.dat", test::local_of(dir / "sub/win.dat", "w")},
  };
  EXPECT_EQ(r.verified, expected);
  EXPECT_EQ(progress.done.load(), progress.total.load());
  EXPECT_EQ(progress.files_done.load(), files.size());
}

TEST_F(CheckTest, ManyFilesAreJudgedAsTheirLookupsComeIn) {
  // More files than the lookups answer between two wake-ups: the check
  // catches up with them, waits and goes on, trusting, hashing and skipping.
  std::vector<FileEntry> files;
  std::vector<std::string> fetched;
  for (int i = 0; i < 1000; ++i) {
    std::string name = "f" + std::to_string(i) + ".dat";
    files.push_back(entry(name, name));
    if (i % 3 == 0) {
      fetched.push_back(name);
      continue;  // missing
    }
    write_file(dir / name, name);
    if (i % 3 == 1) old[name] = test::local_of(dir / name, name);
  }
  for (bool repair : {false, true}) {
    auto out = check(files, repair);
    ASSERT_TRUE(out.ok()) << (out).error().text();
    EXPECT_EQ(paths((*out).fetch), fetched);
    EXPECT_EQ((*out).verified.size(), files.size() - fetched.size());
    EXPECT_EQ(progress.files_done.load(), files.size());
  }
}

TEST_F(CheckTest, AnyNumberOfHashingThreadsGivesTheAnswerOfOne) {
  // Sizes spread so that the largest-first order differs from the manifest's.
  std::vector<FileEntry> files;
  for (int i = 0; i < 120; ++i) {
    std::string name = "d" + std::to_string(i % 7) + "/f" + std::to_string(i) + ".dat";
    std::string body(static_cast<size_t>((i * 7919) % 300000), static_cast<char>('a' + i % 26));
    files.push_back(entry(name, body));
    switch (i % 5) {
      case 0: break;                                                 // missing
      case 1: write_file(dir / name, body); break;                   // right, hashed
      case 2: write_file(dir / name, body);                          // right, trusted
              old[name] = test::local_of(dir / name, body); break;
      case 3: if (!body.empty()) body[body.size() / 2] ^= 1;         // damaged, same size
              write_file(dir / name, body); break;
      case 4: write_file(dir / name, body + "x"); break;             // wrong size
    }
  }
  fs::create_directories(tmp / "elsewhere");
  write_file(tmp / "elsewhere/b.dat", "b");
  fs::create_directory_symlink(tmp / "elsewhere", dir / "linked");
  fs::create_symlink("/proc/self/mem", dir / "mem.dat");
  struct Case {
    const char* name;
    std::vector<FileEntry> extra;  // put in the middle of the build
  };
  std::vector<Case> cases = {
      {"every kind of file", {}},
      {"an unreadable file", {entry("mem.dat", "")}},
      {"a folder link", {entry("linked/b.dat", "b")}},
      {"an unreadable file, then a folder link", {entry("mem.dat", ""), entry("linked/b.dat", "b")}},
  };
  for (const Case& c : cases) {
    std::vector<FileEntry> build = files;
    build.insert(build.begin() + 60, c.extra.begin(), c.extra.end());
    for (bool repair : {false, true}) {
      std::string one_text;
      std::vector<std::string> one_fetch;
      VerifiedFiles one_verified;
      std::map<std::string, LocalFile> one_old;
      uint64_t one_done = 0, one_files = 0;
      for (unsigned threads : {1u, 2u, 8u}) {
        SCOPED_TRACE(std::string(c.name) + (repair ? ", repair, " : ", ") +
                     std::to_string(threads) + " threads");
        auto out = check(build, repair, threads);
        std::string text = out.ok() ? "" : out.error().text();
        std::vector<std::string> fetch = out.ok() ? paths(out->fetch) : std::vector<std::string>{};
        auto verified = out.ok() ? out->verified : VerifiedFiles{};
        if (threads == 1) {
          one_text = text, one_fetch = fetch, one_verified = verified, one_old = read_back.files;
          one_done = progress.done.load(), one_files = progress.files_done.load();
          continue;
        }
        EXPECT_EQ(text, one_text);
        EXPECT_EQ(fetch, one_fetch);
        EXPECT_EQ(verified, one_verified);
        EXPECT_EQ(read_back.files, one_old);
        if (out.ok()) {
          EXPECT_EQ(progress.done.load(), one_done);
          EXPECT_EQ(progress.files_done.load(), one_files);
        }
      }
      if (c.extra.empty()) EXPECT_EQ(one_fetch.size(), 72u);  // missing, damaged and wrong size
      else EXPECT_NE(one_text, "");
    }
  }
}

TEST_F(CheckTest, RepairTrustsNoRecord) {
  write_file(dir / "trusted.dat", "wrong");
  old["trusted.dat"] = {5, entry("", "right").digest, modified_ms(dir / "trusted.dat")};
  write_file(dir / "good.dat", "good");
  old["good.dat"] = test::local_of(dir / "good.dat", "good");
  auto out = check({entry("trusted.dat", "right"), entry("good.dat", "good")}, true);
  auto& r = (*out);
  EXPECT_EQ(paths(r.fetch), std::vector<std::string>{"trusted.dat"});
  EXPECT_EQ(r.verified.count("good.dat"), 1u);
}

TEST_F(CheckTest, TheOldRecordIsSplitByTheManifest) {
  std::vector<FileEntry> files = {entry("same.dat", "s"), entry("changed.dat", "new"),
                                  entry("twice.dat", "t"), entry("Data/a.pak", "a")};
  // A repeated path counts with its last value, as in any record.
  write_file(record_path(dir, ""),
             R"({"version":"3","exe":"G.exe","files":{)"
             R"("same.dat":{"s":1,"h":")" + entry("", "s").digest.hex() + R"(","m":7},)"
             R"("changed.dat":{"s":3,"h":")" + entry("", "old").digest.hex() + R"(","m":8},)"
             R"("twice.dat":{"s":1,"h":")" + entry("", "t").digest.hex() + R"(","m":9},)"
             R"("twice.dat":{"s":2,"h":")" + entry("", "tt").digest.hex() + R"(","m":10},)"
             R"("Data\\a.pak":{"s":1,"h":")" + entry("", "a").digest.hex() + R"(","m":11},)"
             R"("gone.dat":{"s":1,"h":")" + entry("", "g").digest.hex() + R"(","m":12}}})");
  OldRecord old = read_old_record(dir, "", files).take();
  EXPECT_EQ(old.version, "3");
  EXPECT_EQ(old.exe, "G.exe");
  EXPECT_EQ(old.matched_mtime, (std::vector<uint64_t>{7, OldRecord::kNone, OldRecord::kNone,
                                                  OldRecord::kNone}));
  std::vector<std::string> others;
  for (const auto& [p, f] : old.files) others.push_back(p);
  EXPECT_EQ(others, (std::vector<std::string>{"Data\\a.pak", "changed.dat", "gone.dat",
                                              "twice.dat"}));
  EXPECT_EQ(old.files["twice.dat"].mtime, 10u);

  // A broken record vouches for nothing, and is not taken for none either.
  write_file(record_path(dir, ""), "{broken");
  EXPECT_EQ(read_old_record(dir, "", files).error().text(),
            "record_unreadable|" + record_path(dir, "").string() + "|not an install record");
  fs::remove(record_path(dir, ""));
  old = read_old_record(dir, "", files).take();
  EXPECT_TRUE(old.files.empty());
  EXPECT_EQ(old.matched_mtime, std::vector<uint64_t>(4, OldRecord::kNone));
}

// A record in the manifest's order is matched entry by entry; wherever it
// leaves that order the answer is the same as for any other record.
TEST_F(CheckTest, ARecordInTheManifestsOrderIsMatchedAsAnyOther) {
  struct Case {
    std::vector<std::string> manifest;
    std::vector<std::pair<std::string, uint64_t>> record;  // path, time; contents "x"
    std::vector<uint64_t> matched;
    std::vector<std::string> others;
  };
  constexpr uint64_t kNo = OldRecord::kNone;
  const Case cases[] = {
      {{"a", "b", "c"}, {{"a", 1}, {"b", 2}, {"c", 3}}, {1, 2, 3}, {}},
      // a path named twice: the first entry is the one matched
      {{"a", "b", "a"}, {{"a", 1}, {"b", 2}}, {1, 2, kNo}, {}},
      {{"a", "a", "b"}, {{"a", 1}, {"b", 2}}, {1, kNo, 2}, {}},
      // a record path named twice: the last value counts
      {{"a", "b", "c"}, {{"a", 1}, {"b", 2}, {"a", 4}}, {4, 2, kNo}, {}},
      {{"a", "b", "a"}, {{"a", 1}, {"b", 2}, {"a", 4}}, {4, 2, kNo}, {}},
      // out of step at the start, in the middle, and past the manifest's end
      {{"b", "c"}, {{"a", 1}, {"b", 2}, {"c", 3}}, {2, 3}, {"a"}},
      {{"a", "c", "d"}, {{"a", 1}, {"b", 2}, {"d", 4}}, {1, kNo, 4}, {"b"}},
      {{"a"}, {{"a", 1}, {"b", 2}}, {1}, {"b"}},
  };
  for (const Case& c : cases) {
    std::vector<FileEntry> files;
    for (const auto& p : c.manifest) files.push_back(entry(p, "x"));
    std::string text = R"({"version":"1","exe":"","files":{)";
    for (const auto& [p, m] : c.record)
      text += (text.back() == '{' ? "" : ",") + ("\"" + p + "\":{\"s\":1,\"h\":\"") +
              entry("", "x").digest.hex() + "\",\"m\":" + std::to_string(m) + "}";
    write_file(record_path(dir, ""), text + "}}");
    OldRecord old = read_old_record(dir, "", files).take();
    EXPECT_EQ(old.matched_mtime, c.matched) << text;
    std::vector<std::string> others;
    for (const auto& [p, f] : old.files) others.push_back(p);
    EXPECT_EQ(others, c.others) << text;
  }
}

TEST_F(CheckTest, AnEntryThatNoLongerVouchesIsKeptForThePartialRecord) {
  for (bool repair : {false, true}) {
    write_file(dir / "a.dat", "abc");
    old["a.dat"] = test::local_of(dir / "a.dat", "abc");
    write_file(dir / "a.dat", "xyz");  // changed by the player since
    test::set_mtime_ms(dir / "a.dat", 1000);
    auto out = check({entry("a.dat", "abc")}, repair);
    EXPECT_EQ(paths((*out).fetch), std::vector<std::string>{"a.dat"});
    EXPECT_EQ(read_back.files.count("a.dat"), 1u) << repair;
    EXPECT_EQ(read_back.version, "1");
  }
}

TEST_F(CheckTest, AFileThatCannotBeReadStopsThePhase) {
  // Opens fine, but reading its first byte fails.
  fs::create_directories(dir);
  fs::create_symlink("/proc/self/mem", dir / "mem.dat");
  auto out = check({entry("a.dat", "a"), entry("mem.dat", "")});
  ASSERT_TRUE(!(out).ok());
  EXPECT_EQ((out).error().text(), "Input/output error (os error 5)");
}

TEST_F(CheckTest, AFolderLinkAnswersBeforeAnUnreadableFileAheadOfIt) {
  fs::create_directories(dir);
  fs::create_symlink("/proc/self/mem", dir / "mem.dat");
  fs::create_directories(tmp / "elsewhere");
  write_file(tmp / "elsewhere/b.dat", "b");
  fs::create_directory_symlink(tmp / "elsewhere", dir / "linked");
  for (bool repair : {false, true}) {
    auto out = check({entry("mem.dat", ""), entry("linked/b.dat", "b")}, repair);
    ASSERT_TRUE(!(out).ok());
    EXPECT_EQ((out).error().text(), "bad_manifest|linked/b.dat");
  }
}

// However the lookups are split between threads, the first link in manifest
// order answers, wherever the others are.
TEST_F(CheckTest, TheFirstLinkInManifestOrderAnswers) {
  fs::create_directories(dir);
  write_file(tmp / "elsewhere/x.dat", "x");
  fs::create_directory_symlink(tmp / "elsewhere", dir / "l1");
  fs::create_directory_symlink(tmp / "elsewhere", dir / "l2");
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"a.dat", "l1/x.dat", "b.dat", "c.dat", "d.dat", "l2/x.dat"}, "l1/x.dat"},
      {{"a.dat", "b.dat", "c.dat", "d.dat", "l2/x.dat", "l1/x.dat"}, "l2/x.dat"},
      {{"l2/x.dat", "a.dat", "b.dat", "l1/x.dat"}, "l2/x.dat"},
      {{"a.dat", "b.dat", "c.dat", "l1/x.dat"}, "l1/x.dat"},
  };
  for (const auto& [paths, linked] : cases) {
    std::vector<FileEntry> files;
    for (const auto& p : paths) files.push_back(entry(p, "x"));
    auto out = check(files);
    ASSERT_FALSE(out.ok()) << linked;
    EXPECT_EQ(out.error().text(), "bad_manifest|" + linked);
  }
}

TEST_F(CheckTest, AFileIsRecordedWithTheTimeSeenBeforeItWasRead) {
  // Its read held, the file is written meanwhile: its time moves after the
  // check looked it up and opened it.
  write_file(dir / "busy.dat", "");
  test::set_mtime_ms(dir / "busy.dat", 1500000000000);
  test::ReadGate gate(dir / "busy.dat");
  if (!gate.works()) GTEST_SKIP() << "holding a read takes fanotify, so root";
  Result<CheckResult> out = CheckResult();
  std::thread worker([&] { out = check({entry("busy.dat", "")}, /*repair=*/true); });
  ASSERT_TRUE(gate.held());
  test::set_mtime_ms(dir / "busy.dat", 1600000000000);
  gate.allow();  // and it ends empty, as the manifest has it
  worker.join();
  ASSERT_TRUE(out.ok()) << (out).error().text();
  // The later time would let the next check trust content it never read.
  EXPECT_EQ((*out).verified.at("busy.dat").mtime, 1500000000000u);
}

TEST_F(CheckTest, CancelBeforeAFile) {
  write_file(dir / "a.dat", "a");
  cancel = true;
  auto out = check({entry("a.dat", "a")});
  EXPECT_EQ((out).error().text(), "cancelled");
  EXPECT_EQ(progress.files_done.load(), 0u);
}

TEST_F(CheckTest, CancelAfterTheBlockBeingRead) {
  // Two blocks of content; the first read is held until the stop is asked for.
  const std::string big(2 << 20, 'b');
  write_file(dir / "big.dat", big);
  test::ReadGate gate(dir / "big.dat");
  if (!gate.works()) GTEST_SKIP() << "holding a read takes fanotify, so root";
  Result<CheckResult> out = CheckResult();
  std::thread worker([&] { out = check({entry("big.dat", big)}); });
  ASSERT_TRUE(gate.held());
  cancel = true;
  gate.allow();
  worker.join();
  ASSERT_TRUE(!(out).ok());
  EXPECT_EQ((out).error().text(), "cancelled");
  // Without the stop the checker would read on to the end and judge the file.
  EXPECT_EQ(progress.done.load(), 1u << 20);
  EXPECT_EQ(progress.files_done.load(), 0u);
}

}  // namespace
}  // namespace qm
