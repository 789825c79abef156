// Publishing a folder: what lands in the server folder must read back through
// the launcher's own decoders as the build that was published.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "publish/build.h"
#include "publish/failure.h"
#include "publish/tree.h"
#include "base/sha256.h"
#include "platform/platform.h"
#include "support/temp_dir.h"
#include "tools/publish_options.h"

namespace qm {
namespace {

using test::read_file;
using test::write_file;

// Records a failed publish as a test failure with its text and returns an empty BuildResult, so
// the test goes on and the checks that follow fail.
BuildResult publish(const BuildOptions& o) {
  Result<BuildResult> r = publish_build(o);
  if (!r.ok()) ADD_FAILURE() << failure_text(r.error());
  return r.ok() ? *r : BuildResult{};
}

// Counts only regular files, at any depth. This lets a test see that the blob store holds exactly
// one file for each distinct content.
size_t count_files(const fs::path& dir) {
  size_t n = 0;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) ++n;
  return n;
}

TEST(PublishBuild, ManifestAndBlobsReadBackAsTheFolder) {
  test::TempDir tmp;
  // The map keeps its keys in byte order, so walking it matches the manifest's order; "Data/a.pak"
  // and "Data/Maps/b.pak" share content, and "Data/empty.bin" is zero-length.
  std::map<std::string, std::string> files = {
      {"Game", "program"},         {"Data/a.pak", "shared"}, {"Data/Maps/b.pak", "shared"},
      {"Data/empty.bin", ""},      {"readme.txt", "hello"},
  };
  for (const auto& [p, content] : files) write_file(tmp / "build" / p, content);

  BuildResult r = publish(test::build_options(tmp / "build", tmp / "srv", "1.2.0", "", "Game"));
  EXPECT_EQ(r.manifest_path, "manifests/game-1.2.0.json");
  // Five files hold four distinct contents: "program", "shared", "" and "hello".
  EXPECT_EQ(r.new_blobs, 4u);  // "shared" is stored once

  auto m = parse_manifest(read_file(tmp / "srv" / r.manifest_path));
  ASSERT_TRUE(m);
  EXPECT_TRUE(validate_manifest(*m).ok());
  EXPECT_EQ(m->version, "1.2.0");
  EXPECT_EQ(m->exe, "Game");
  ASSERT_EQ(m->files.size(), files.size());
  auto expected = files.begin();
  for (const FileEntry& f : m->files) {  // in byte order of the path
    EXPECT_EQ(f.path, expected->first);
    EXPECT_EQ(f.size, expected->second.size());
    EXPECT_EQ(f.digest, sha256_digest(expected->second));
    // Each blob is found by the hex of its file's digest and must hold exactly that file's bytes,
    // including the empty one.
    EXPECT_EQ(read_file(blob_path(tmp / "srv", f.digest.hex())), expected->second) << f.path;
    ++expected;
  }
  EXPECT_EQ(count_files(tmp / "srv" / "blobs"), 4u);  // no temporary file left behind
  // Shared content is counted once: 7 ("program") + 6 ("shared") + 0 + 5 ("hello") = 18.
  EXPECT_EQ(download_size(*m), 7u + 6 + 0 + 5);
}

TEST(PublishBuild, TheLaunchersStateFolderIsNeverPublished) {
  // A build folder that was also installed into, with a test install's records.
  test::TempDir tmp;
  write_file(tmp / "build/Game", "program");
  // Only the state folders at the top of the build are dropped; the .quillmarsh folder under data
  // belongs to the game and is published.
  write_file(tmp / "build/.quillmarsh/state.json", "{}");
  write_file(tmp / "build/.quillmarsh/tmp/x.part", "part");
  write_file(tmp / "build/.tidewell/state.json", "{}");
  write_file(tmp / "build/data/.quillmarsh/kept.dat", "a folder of the game's own");
  BuildResult r = publish(test::build_options(tmp / "build", tmp / "srv", "1", "", "Game"));
  std::vector<std::string> paths;
  for (const auto& f : r.manifest.files) paths.push_back(f.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"Game", "data/.quillmarsh/kept.dat"}));
  // The order of skipped names is not fixed, so they are sorted before comparing.
  std::sort(r.skipped.begin(), r.skipped.end());
  EXPECT_EQ(r.skipped, (std::vector<std::string>{".quillmarsh", ".tidewell"}));

  // The tool says so.
  auto run = platform::run_and_wait(
      QM_PUBLISH_PATH,
      {"build", (tmp / "build").string(), "--root", (tmp / "srv").string(), "--version", "2",
       "--exe", "Game"},
      /*capture=*/true);
  // The same folder published through the command-line tool must succeed and name the skipped
  // folder on stderr.
  ASSERT_TRUE(run.ok()) << run.error().text();
  EXPECT_EQ(run->exit_code, 0) << run->err;
  EXPECT_NE(run->err.find("skipped .quillmarsh"), std::string::npos) << run->err;
}

TEST(PublishBuild, ContentsAlreadyPublishedAreNotRewritten) {
  test::TempDir tmp;
  write_file(tmp / "v1/Game", "program");
  write_file(tmp / "v1/Data/a.pak", "old data");
  publish(test::build_options(tmp / "v1", tmp / "srv", "1.0.0", "", "Game"));
  fs::path kept = blob_path(tmp / "srv", sha256_hex("program"));
  // Dating the kept blob a year back makes any rewrite visible, because writing the file would
  // reset its time.
  auto long_ago = fs::file_time_type::clock::now() - std::chrono::hours(24 * 365);
  fs::last_write_time(kept, long_ago);

  write_file(tmp / "v2/Game", "program");
  write_file(tmp / "v2/Data/a.pak", "new data");
  BuildResult r = publish(test::build_options(tmp / "v2", tmp / "srv", "1.1.0", "", "Game"));
  // Only "new data" (8 bytes) is stored; "program" is found already present and reused.
  EXPECT_EQ(r.new_blobs, 1u);
  EXPECT_EQ(r.new_bytes, 8u);
  EXPECT_EQ(fs::last_write_time(kept), long_ago);
  // That leaves three blobs: "program", "old data" and "new data".
  EXPECT_EQ(count_files(tmp / "srv" / "blobs"), 3u);
  EXPECT_TRUE(fs::exists(tmp / "srv/manifests/game-1.0.0.json"));
  EXPECT_TRUE(fs::exists(tmp / "srv/manifests/game-1.1.0.json"));

  // A pack build names its own manifest and has no program.
  write_file(tmp / "pack/Packs/harbor/x.dat", "x");
  // A pack id with no exe names the manifest pack-<id>-<version>.
  BuildResult p = publish(test::build_options(tmp / "pack", tmp / "srv", "3", "harbor"));
  EXPECT_EQ(p.manifest_path, "manifests/pack-harbor-3.json");
  EXPECT_EQ(p.manifest.exe, "");
}

TEST(PublishBuild, Refusals) {
  test::TempDir tmp;
  write_file(tmp / "build/Game", "program");
  write_file(tmp / "other/Game", "another program");
  // Version 1.0.0 is published first, so the last case has something to clash with.
  publish(test::build_options(tmp / "build", tmp / "srv", "1.0.0", "", "Game"));
  struct Case {
    BuildOptions options;
    std::string error;
  } cases[] = {
      {test::build_options(tmp / "missing", tmp / "srv", "1", "", "Game"), "is not a folder"},
      {test::build_options(tmp / "build", tmp / "srv", "1", "Harbor"), "bad pack id Harbor"},
      {test::build_options(tmp / "build", tmp / "srv", "", "", "Game"), "needs a version"},
      {test::build_options(tmp / "build", tmp / "srv", "1"), "needs --exe"},
      {test::build_options(tmp / "build", tmp / "srv", "1", "harbor", "Game"), "a pack has no program"},
      {test::build_options(tmp / "build", tmp / "srv", "1", "", "Nope.exe"), "is not a file of the build"},
      {test::build_options(tmp / "build", tmp / "srv", "1/2", "", "Game"), "cannot name a file"},
      {test::build_options(tmp / "build", tmp / "srv", "1", "", "Game", "../x.json"), "bad manifest path"},
      {test::build_options(tmp / "build", tmp / "srv", "1", "", "Game", "blobs/x.json"), "cannot live under"},
      {test::build_options(tmp / "build", tmp / "build/srv", "1", "", "Game"), "cannot lie inside"},
      {test::build_options(tmp / "other", tmp / "srv", "1.0.0", "", "Game"), "already published with other content"},
  };
  // Each case must fail, and its failure text must contain the expected fragment.
  for (const auto& c : cases) {
    Result<BuildResult> r = publish_build(c.options);
    ASSERT_FALSE(r.ok()) << c.error;
    std::string text = failure_text(r.error());
    EXPECT_NE(text.find(c.error), std::string::npos) << text;
  }
  // A name the launcher would split differently is refused, not published wrong.
  write_file(tmp / "odd/Game", "p");
  // The backslash makes this a name the launcher would split into folders. The whole publish fails
  // and no manifest is written.
  write_file(tmp / "odd/a\\b.pak", "p");
  auto odd = publish_build(test::build_options(tmp / "odd", tmp / "srv", "9", "", "Game"));
  ASSERT_FALSE(odd.ok());
  EXPECT_FALSE(fs::exists(tmp / "srv/manifests/game-9.json"));

  // A build must install on Windows too, which cannot hold these names.
  struct Odd {
    std::vector<std::string> files;
    std::string error;
  } windows[] = {
      {{"Data/aux.pak"}, "cannot publish the file name Data/aux.pak (a device name on Windows)"},
      {{"Data/a.pak."}, "(a name ending in a dot or a space)"},
      {{"Data/a?.pak"}, "(a character Windows forbids in a name)"},
      {{"Data/a.pak", "data/A.pak"}, "Windows takes them for one file"},
  };
  // Each case gets its own folder and version, w0 to w3, so no case leans on another's files or
  // manifest.
  for (size_t i = 0; i < std::size(windows); ++i) {
    fs::path folder = tmp / ("win" + std::to_string(i));
    write_file(folder / "Game", "p");
    for (const auto& f : windows[i].files) write_file(folder / f, f);
    auto r = publish_build(test::build_options(folder, tmp / "srv", "w" + std::to_string(i), "", "Game"));
    ASSERT_FALSE(r.ok()) << windows[i].error;
    EXPECT_NE(failure_text(r.error()).find(windows[i].error), std::string::npos)
        << failure_text(r.error());
  }
  EXPECT_FALSE(fs::exists(tmp / "srv/manifests/game-w0.json"));

  // Publishing the same build again is fine; replacing another needs asking.
  publish(test::build_options(tmp / "build", tmp / "srv", "1.0.0", "", "Game"));
  // With replace set, version 1.0.0 may take other content; the publish helper fails the test if
  // it is still refused.
  BuildOptions replace = test::build_options(tmp / "other", tmp / "srv", "1.0.0", "", "Game");
  replace.replace = true;
  publish(replace);
}

TEST(PublishTool, HelpNamesEveryCommand) {
  auto r = platform::run_and_wait(QM_PUBLISH_PATH, {"--help"}, /*capture=*/true);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->exit_code, 0);
  // Each command must start a help line indented by two spaces and be followed by a space.
  for (const char* command : {"build", "game", "pack", "note", "message", "link", "launcher", "show",
                              "check", "serve", "keygen", "sign"})
    EXPECT_NE(r->out.find("\n  " + std::string(command) + " "), std::string::npos) << command;
}

}  // namespace
}  // namespace qm
