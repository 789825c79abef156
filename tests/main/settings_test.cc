/*
 * Tests the settings module: the defaults, the exact saved format, strict parsing, the one-time
 * copy from a legacy folder, which paths may be read, and saves from several processes at once,
 * driven through the command-line tool. Each test gets a fresh temporary home through ScopedHome,
 * so file() and legacy() point inside it. Loading writes nothing, except the one-time copy of a
 * legacy file.
 */
#include "main/settings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "base/json.h"
#include "platform/platform.h"
#include "support/deep_json.h"
#include "support/temp_dir.h"

namespace qm {
namespace {

using namespace std::string_literals;
using test::nested;

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

class SettingsTest : public ::testing::Test {
 protected:
  test::TempDir dir;
  test::ScopedHome home{dir.path()};
  // Where settings are saved and loaded first.
  fs::path file() { return dir / "config/QuillmarshLauncher/settings.json"; }
  // Read only while the file at file() does not yet exist.
  fs::path legacy() { return dir / "config/TidewellLauncher/settings.json"; }
};

TEST_F(SettingsTest, FirstStartGivesDefaultsAndWritesNothing) {
  Settings s = load_settings();
  // The default install folder is data/Quillmarsh under the test home.
  EXPECT_EQ(s.install_dir, (dir / "data/Quillmarsh").string());
  EXPECT_TRUE(s.close_on_launch);
  EXPECT_EQ(s.channel, "stable");
  EXPECT_TRUE(s.wanted_packs.empty());
  EXPECT_FALSE(s.packs_chosen);
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(SettingsTest, SavesTheExactFileFormat) {
  Settings s;
  s.install_dir = "/Games\\Quill \"x\"";
  s.close_on_launch = false;
  s.wanted_packs = {"a", "b_2"};
  ASSERT_TRUE((save_settings(s)).ok());
  // Two-space indent, fields in a fixed order, one pack per line, and no trailing newline.
  EXPECT_EQ(read_file(file()),
            "{\n"
            "  \"install_dir\": \"/Games\\\\Quill \\\"x\\\"\",\n"
            "  \"close_on_launch\": false,\n"
            "  \"channel\": \"stable\",\n"
            "  \"wanted_packs\": [\n"
            "    \"a\",\n"
            "    \"b_2\"\n"
            "  ],\n"
            "  \"packs_chosen\": false\n"
            "}");
  s.wanted_packs.clear();
  ASSERT_TRUE((save_settings(s)).ok());
  // An empty list is written on one line as [].
  EXPECT_NE(read_file(file()).find("\"wanted_packs\": [],\n"), std::string::npos);
  Settings back = load_settings();
  EXPECT_EQ(back.install_dir, s.install_dir);
  EXPECT_FALSE(back.close_on_launch);
}

TEST_F(SettingsTest, LegacyFileIsCopiedOnceAndKept) {
  // Duplicate pack names are kept as they stand, not merged.
  write_file(legacy(), R"({"install_dir":"/old/place","wanted_packs":["x","x"]})");
  Settings s = load_settings();
  EXPECT_EQ(s.install_dir, "/old/place");
  EXPECT_EQ(s.wanted_packs, (std::vector<std::string>{"x", "x"}));
  EXPECT_TRUE(fs::exists(legacy()));
  // The legacy text is copied byte for byte to the new path, and the legacy file stays in place.
  EXPECT_EQ(read_file(file()), read_file(legacy()));

  // Once the new file exists the legacy one is ignored.
  write_file(legacy(), R"({"install_dir":"/older"})");
  EXPECT_EQ(load_settings().install_dir, "/old/place");
}

// Unknown keys may repeat freely, but a known key given twice is refused even with the same value.
// Types must match exactly, the text must be valid UTF-8 with no byte-order mark and nothing after
// the object but whitespace, and nesting of 511 levels is accepted while 512 is not.
TEST_F(SettingsTest, ParsingRules) {
  struct Case {
    std::string text;
    bool accepted;
  } cases[] = {
      {R"({"install_dir":"/g"})", true},
      {R"( {"install_dir":"/g","other":[1,2],"channel":"beta"} )", true},
      {R"({"close_on_launch":false})", false},  // no install_dir
      {R"({"x":1,"install_dir":"/g","x":{"y":[2]},"x":null})", true},  // unknown, repeated
      {R"({"install_dir":"/g","install_dir":"/h"})", false},
      {R"({"install_dir":"/g","x":1,"packs_chosen":true,"x":2,"packs_chosen":true})", false},
      {R"({"install_dir":"/g","close_on_launch":0})", false},
      {R"({"install_dir":"/g","packs_chosen":null})", false},
      {R"({"install_dir":"/g","channel":["beta"]})", false},
      {R"({"install_dir":"/g","wanted_packs":["a",["b"]]})", false},
      {R"({"install_dir":"/g","wanted_packs":{"a":"b"}})", false},
      {R"({"install_dir":1})", false},
      {"{\"install_dir\":\"/g\xFF\"}", false},
      {R"({"install_dir":"/g","close_on_launch":"yes"})", false},
      {R"({"install_dir":"/g","wanted_packs":null})", false},
      {R"({"install_dir":"/g","wanted_packs":[1]})", false},
      {R"({"install_dir":"/g"} x)", false},
      {R"({"install_dir":"/g","download_limit":512})", true},
      {R"({"install_dir":"/g","download_limit":-1})", false},
      {R"({"install_dir":"/g","download_limit":"2M"})", false},
      {"\xEF\xBB\xBF{\"install_dir\":\"/g\"}", false},
      {R"(["install_dir"])", false},
      {"", false},
      {R"({"install_dir":"/g"})" "\0"s, false},
      {R"({"install_dir":"/g"})" "\0garbage"s, false},
      {R"({"install_dir":"/g","other":)" + nested(511) + "}", true},
      {R"({"install_dir":"/g","other":)" + nested(512) + "}", false},
      {R"({"install_dir":"/g","other":)" + nested(100000) + "}", false},
  };
  // Only acceptance is checked here; values are checked below.
  for (const auto& c : cases) EXPECT_EQ(parse_settings(c.text).has_value(), c.accepted) << c.text;

  // Fields other than install_dir take their defaults when absent.
  Settings s = *parse_settings(R"({"install_dir":"/g"})");
  EXPECT_TRUE(s.close_on_launch);
  EXPECT_EQ(s.channel, "stable");
  EXPECT_FALSE(s.packs_chosen);

  // Aggregate order: install_dir, close_on_launch, channel, wanted_packs, packs_chosen,
  // download_limit. A non-ASCII path and unsorted, duplicated packs must survive formatting and
  // parsing unchanged.
  Settings all{"/g/\xC3\xA9", false, "beta", {"b", "a", "b"}, true, 2048};
  auto back = parse_settings(format_settings(all));
  ASSERT_TRUE(back);
  EXPECT_EQ(format_settings(*back), format_settings(all));
  EXPECT_EQ(back->download_limit, 2048u);
  // Older files have no cap; a cap past any link is kept as the largest.
  EXPECT_EQ(s.download_limit, 0u);
  // 18446744073709551615 is the largest 64-bit unsigned value; it is accepted and read as
  // kMostDownloadLimit rather than refused.
  EXPECT_EQ(parse_settings(R"({"install_dir":"/g","download_limit":18446744073709551615})")
                ->download_limit,
            kMostDownloadLimit);
}

// Start-up must neither hang on nor swallow whatever sits at the file's path.
TEST_F(SettingsTest, OnlyASmallRegularFileIsRead) {
  const std::string kept = R"({"install_dir":"/kept"})";
  // One MiB. The "at the limit" case pads kept to exactly 1048576 bytes and is read; the "over"
  // case is kept.size() bytes past that and falls back to the defaults.
  const size_t kLimit = 1 << 20;
  // Uses the mkfifo program; a failed ASSERT here leaves only the lambda, not the test.
  auto fifo = [](const fs::path& p) {
    fs::create_directories(p.parent_path());
    auto made = platform::run_and_wait("mkfifo", {p.string()}, false);
    ASSERT_TRUE(made.ok() && made->exit_code == 0) << made.error().text();
  };
  struct Case {
    const char* name;
    std::function<void()> make;
    std::string install_dir;  // empty: the defaults
  } cases[] = {
      {"a FIFO", [&] { fifo(file()); }, ""},
      {"a FIFO as the legacy file", [&] { fifo(legacy()); }, ""},
      {"a folder", [&] { fs::create_directories(file()); }, ""},
      {"a link to an endless device",
       [&] {
         fs::create_directories(file().parent_path());
         // Reading /dev/zero never ends, so only a check made before reading keeps the load from
         // hanging.
         fs::create_symlink("/dev/zero", file());
       },
       ""},
      {"a file over the limit", [&] { write_file(file(), kept + std::string(kLimit, ' ')); }, ""},
      {"a file at the limit",
       [&] { write_file(file(), kept + std::string(kLimit - kept.size(), ' ')); }, "/kept"},
      {"a link to a file",
       [&] {
         write_file(dir / "elsewhere.json", kept);
         fs::create_directories(file().parent_path());
         // A link to a regular file is followed and its contents are used.
         fs::create_symlink(dir / "elsewhere.json", file());
       },
       "/kept"},
  };
  for (const auto& c : cases) {
    // Clears the config folder so only this case's object sits at the path.
    fs::remove_all(dir / "config");
    c.make();
    Settings s = load_settings();
    EXPECT_EQ(s.install_dir, c.install_dir.empty() ? default_settings().install_dir : c.install_dir)
        << c.name;
  }
}

// Processes that save at once: the later save wins, and nobody meanwhile reads
// a torn or empty file, which would cost the player the chosen folder.
TEST_F(SettingsTest, SavesFromSeveralProcessesNeverShowAPart) {
  // The folder saved once before the writers start; every read below must still find it.
  const std::string chosen = (dir / "games/Quillmarsh").string();
  Settings start = default_settings();
  start.install_dir = chosen;
  ASSERT_TRUE((save_settings(start)).ok());

  // Run as sh -c with $0 set to the tool and $1 to the value: 25 saves of close_on_launch,
  // stopping with status 1 at the first failure.
  const char* kLoop =
      "i=0; while [ $i -lt 25 ]; do"
      "  \"$0\" call set_close_on_launch \"{\\\"value\\\":$1}\" >/dev/null || exit 1;"
      "  i=$((i+1)); done";
  // The number of writers still running; the read loop spins until it reaches zero.
  std::atomic<int> running{3};
  std::vector<std::thread> writers;
  std::vector<int> codes(3, -1);
  for (int w = 0; w < 3; ++w) {
    writers.emplace_back([&, w] {
      auto r =
          platform::run_and_wait("sh", {"-c", kLoop, QM_CLI_PATH, w % 2 ? "true" : "false"}, false);
      if (r.ok()) codes[w] = r->exit_code;
      --running;
    });
  }
  size_t reads = 0, bad = 0;
  std::string first_bad;
  do {
    std::string text = read_file(file());
    auto s = parse_settings(text);
    // A read is bad if it does not parse or has lost the folder. The post-increment keeps only the
    // first bad text for the message.
    if ((!s || s->install_dir != chosen) && bad++ == 0) first_bad = text;
    ++reads;
  } while (running > 0);
  for (auto& t : writers) t.join();

  EXPECT_EQ(codes, (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(bad, 0u) << "of " << reads << " reads; the first: \"" << first_bad << '"';
  EXPECT_EQ(load_settings().install_dir, chosen);
  // Nothing but the file itself is left in its folder.
  std::vector<fs::path> left;
  for (const auto& e : fs::directory_iterator(file().parent_path())) left.push_back(e.path());
  // No temporary or lock file is left beside the settings file.
  EXPECT_EQ(left, std::vector<fs::path>{file()});
}

// What a start makes of the file. Missing or unparsable: the defaults,
// silently. There but unreadable: an error, never taken for missing. A stored
// folder that a picked one could not be: the default folder, said so. Nothing
// is written either way.
TEST_F(SettingsTest, LoadCases) {
  const std::string fallback = default_settings().install_dir;
  // Returns a maker that writes a file with this install_dir and close_on_launch false, so a test
  // can tell whether the rest of the file was kept.
  auto stored = [&](const std::string& install_dir) {
    return [this, install_dir] {
      write_file(file(), write_json(Json{{"install_dir", install_dir}, {"close_on_launch", false}}));
    };
  };
  struct Case {
    const char* name;
    std::function<void()> make;
    const char* unreadable;  // the reason; nullptr when the file reads
    std::string install_dir;
    std::optional<std::string> refused;
  } cases[] = {
      {"missing", [] {}, nullptr, fallback, std::nullopt},
      {"a FIFO",
       [&] {
         fs::create_directories(file().parent_path());
         auto made = platform::run_and_wait("mkfifo", {file().string()}, false);
         ASSERT_TRUE(made.ok() && made->exit_code == 0);
       },
       "not a regular file", fallback, std::nullopt},
      {"a folder", [&] { fs::create_directories(file()); }, "not a regular file", fallback,
       std::nullopt},
      {"unparsable", [&] { write_file(file(), R"({"install_dir":"/g",)"); }, nullptr, fallback,
       std::nullopt},
      {"relative", stored("games/Q"), nullptr, fallback, "games/Q"},
      {"empty", stored(""), nullptr, fallback, ""},
      {"tilde", stored("~/games"), nullptr, fallback, "~/games"},
      {"valid", stored("/games/Q"), nullptr, "/games/Q", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir / "config");
    c.make();
    // Snapshot of the file, to prove loading writes nothing.
    std::string before = fs::is_regular_file(file()) ? read_file(file()) : "";
    LoadedSettings l = read_settings();
    if (c.unreadable) {
      // The error text is "settings_unreadable|<path>|<reason>".
      EXPECT_EQ(l.unreadable.text(),
                "settings_unreadable|" + file().string() + "|" + c.unreadable);
    } else {
      EXPECT_TRUE(l.unreadable.ok()) << l.unreadable.text();
    }
    EXPECT_EQ(l.settings.install_dir, c.install_dir);
    // Holds the stored folder that was refused, even when it is empty, which tells an empty stored
    // path apart from no refusal.
    EXPECT_EQ(l.refused_install_dir, c.refused);
    // The members beside a refused folder are kept.
    EXPECT_EQ(l.settings.close_on_launch, c.install_dir == fallback && !c.refused);
    if (fs::is_regular_file(file())) EXPECT_EQ(read_file(file()), before);
  }
}

// Two processes changing different settings at once: each change is made to
// what the other saved, so both survive, however the changes interleave.
TEST_F(SettingsTest, ChangesFromTwoProcessesBothSurvive) {
  const int kRounds = 20;
  // Run with $0 the tool and $1 the round count: marks packs p0 to p(n-1) as wanted, one call
  // each.
  const char* kPacks =
      "i=0; while [ $i -lt $1 ]; do"
      "  \"$0\" call set_pack_wanted \"{\\\"id\\\":\\\"p$i\\\",\\\"wanted\\\":true}\" >/dev/null"
      "  || exit 1; i=$((i+1)); done";
  // Sets the install folder to $2/d0 through $2/d(n-1), where $2 is the temporary folder.
  const char* kDirs =
      "i=0; while [ $i -lt $1 ]; do"
      "  \"$0\" call set_install_dir \"{\\\"path\\\":\\\"$2/d$i\\\"}\" >/dev/null"
      "  || exit 1; i=$((i+1)); done";
  std::vector<int> codes(2, -1);
  std::vector<std::thread> writers;
  for (int w = 0; w < 2; ++w) {
    writers.emplace_back([&, w] {
      auto r = platform::run_and_wait(
          "sh", {"-c", w ? kDirs : kPacks, QM_CLI_PATH, std::to_string(kRounds), dir.path().string()},
          false);
      if (r.ok()) codes[w] = r->exit_code;
    });
  }
  for (auto& t : writers) t.join();
  ASSERT_EQ(codes, (std::vector<int>{0, 0}));
  std::vector<std::string> all;
  for (int i = 0; i < kRounds; ++i) all.push_back("p" + std::to_string(i));
  Settings s = load_settings();
  // Every pack survives, in the order added, despite the interleaved folder changes.
  EXPECT_EQ(s.wanted_packs, all);
  // A chosen folder gets Quillmarsh appended: the last round, <dir>/d19, is stored as
  // <dir>/d19/Quillmarsh.
  EXPECT_EQ(s.install_dir, (dir / ("d" + std::to_string(kRounds - 1)) / "Quillmarsh").string());
  // The lock goes with the change: the folder holds the settings file alone.
  std::vector<fs::path> left;
  for (const auto& e : fs::directory_iterator(file().parent_path())) left.push_back(e.path());
  EXPECT_EQ(left, std::vector<fs::path>{file()});
}

TEST_F(SettingsTest, BrokenFileLoadsDefaultsWhole) {
  // A file with no install_dir, and one followed by a NUL, are each refused whole: no field is
  // merged into the defaults.
  for (const std::string& text : {R"({"wanted_packs":["a"],"close_on_launch":false})"s,
                                  R"({"install_dir":"/g","close_on_launch":false})" "\0x"s}) {
    write_file(file(), text);
    Settings s = load_settings();
    EXPECT_TRUE(s.close_on_launch) << text;
    EXPECT_EQ(s.install_dir, (dir / "data/Quillmarsh").string());
    EXPECT_TRUE(s.wanted_packs.empty());
  }
}

TEST_F(SettingsTest, SaveFailureIsThePlainErrorText) {
  // A file where the settings folder should be makes folder creation fail.
  write_file(dir / "config/QuillmarshLauncher", "a file where the folder must be");
  auto err = save_settings(Settings{});
  ASSERT_FALSE(err.ok());
  // The error keeps the operating system's code in its text.
  EXPECT_NE(err.text().find("(os error "), std::string::npos) << err.text();
}

}  // namespace
}  // namespace qm
