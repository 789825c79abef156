#include "sync/sync_job.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <stdexcept>
#include <thread>

#include "main/settings.h"
#include "platform/platform.h"
#include "support/scoped_mount.h"
#include "sync/removal.h"
#include "sync/sync_fixture.h"
#include "sync/sync_files.h"
#include "support/read_gate.h"

namespace qm {
namespace {

using test::Files;
using test::read_file;
using test::Request;
using test::Response;
using test::write_file;

class SyncJobTest : public test::SyncFixture {};

std::string bytes_of(size_t n, char seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + i * 7 + i / 251);
  return s;
}

TEST_F(SyncJobTest, InstallUpdateUpToDateAndRepair) {
  Files v1 = {{"Game.exe", "exe v1"},
              {"data/a.pak", bytes_of(300000, 'a')},
              {"data/sub/old.pak", "old"},
              {"x/1.dat", "same"},
              {"y/2.dat", "same"},
              {"z\\3.dat", "same"},
              {"empty.dat", ""}};
  publish("1", v1);
  Reply r = sync();
  ASSERT_TRUE(r.ok) << r.error;
  expect_installed(v1);
  EXPECT_EQ(blob_requests(), 4u);  // one per distinct content; none for the empty file
  EXPECT_EQ(requests_for("same").size(), 1u);
  EXPECT_FALSE(fs::exists(staging_dir(dir)));
  auto rec = test::record_of(dir, "");
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->version, "1");
  EXPECT_EQ(rec->exe, "Game.exe");
  EXPECT_EQ(rec->files.size(), v1.size());
  EXPECT_EQ(rec->files["z\\3.dat"], test::local_of(dir / "z/3.dat", "same"));

  // Up to date: decided from metadata alone. Same-size garbage with the recorded
  // time is trusted, which shows that no content was read.
  write_file(dir / "data/sub/old.pak", "OLD");
  test::set_mtime_ms(dir / "data/sub/old.pak", rec->files["data/sub/old.pak"].mtime);
  // It writes nothing either: a record of the same meaning in other words stays.
  std::string spaced = " " + read_file(record_path(dir, ""));
  write_file(record_path(dir, ""), spaced);
  server.clear_requests();
  r = sync();
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(blob_requests(), 0u);
  EXPECT_EQ(read_file(dir / "data/sub/old.pak"), "OLD");
  EXPECT_EQ(read_file(record_path(dir, "")), spaced);
  EXPECT_FALSE(fs::exists(staging_dir(dir)));

  // Repair hashes everything and fetches what is wrong.
  r = sync(/*repair=*/true);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(read_file(dir / "data/sub/old.pak"), "old");
  EXPECT_EQ(blob_requests(), 1u);

  // An update that changes, adds and drops files.
  write_file(dir / "Saves/slot.sav", "mine");
  Files v2 = {{"Game.exe", "exe v2"}, {"data/a.pak", bytes_of(300000, 'a')},
              {"new.pak", "new"},     {"x/1.dat", "same"},
              {"y/2.dat", "same"},    {"z\\3.dat", "same"},
              {"empty.dat", ""}};
  publish("2", v2);
  server.clear_requests();
  r = sync();
  ASSERT_TRUE(r.ok) << r.error;
  expect_installed(v2);
  EXPECT_EQ(blob_requests(), 2u);
  EXPECT_FALSE(fs::exists(dir / "data/sub"));  // its emptied folder goes with it
  EXPECT_TRUE(fs::exists(dir / "data/a.pak"));
  EXPECT_EQ(read_file(dir / "Saves/slot.sav"), "mine");
  EXPECT_EQ(test::record_of(dir, "")->version, "2");
  EXPECT_EQ(test::record_of(dir, "")->files.size(), v2.size());

  // A build without files leaves the install folder itself.
  publish("3", {});
  ASSERT_TRUE(sync().ok);
  EXPECT_FALSE(fs::exists(dir / "data"));
  EXPECT_TRUE(fs::is_directory(dir));
  EXPECT_EQ(read_file(dir / "Saves/slot.sav"), "mine");
}

TEST_F(SyncJobTest, ProgressEventsFollowThePhases) {
  // A stalled body keeps the job in its downloading phase for a few cycles.
  std::string big = bytes_of(600000, 'p');
  publish("1", {{"big.bin", big}, {"a", "a"}});
  auto shared = std::make_shared<const std::string>(big);
  server.route(blob_path(big), [shared](const Request& req) {
    Response r = Response::bytes(shared, req);
    r.stall_at = 100000;
    r.stall_for = std::chrono::milliseconds(150);
    return r;
  });
  ASSERT_TRUE(sync().ok);
  auto events = host.events();
  ASSERT_FALSE(events.empty());
  std::vector<std::string> phases;
  for (const auto& [name, p] : events) {
    EXPECT_EQ(name, "sync-progress");
    if (phases.empty() || phases.back() != p["phase"]) phases.push_back(p["phase"]);
    EXPECT_LE(p["done"].get<uint64_t>(), p["total"].get<uint64_t>());
  }
  // In order, each at most once; the stall keeps the job downloading for a while.
  std::vector<std::string> order = {"checking", "downloading", "finishing"};
  auto at = order.begin();
  for (const auto& ph : phases) {
    at = std::find(at, order.end(), ph);
    ASSERT_NE(at, order.end()) << ph;
  }
  EXPECT_NE(std::find(phases.begin(), phases.end(), "downloading"), phases.end());
  for (const auto& [name, p] : events) {
    if (p["phase"] == "downloading") {
      EXPECT_EQ(p["total"], big.size() + 1);
      EXPECT_EQ(p["files_total"], 2);
    }
  }
  size_t after = host.events().size();
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  EXPECT_EQ(host.events().size(), after);  // nothing once the job has answered
}

// An event the host cannot take is lost, and the reporter goes on to the
// next; the job goes on to its end.
TEST_F(SyncJobTest, AHostThatThrowsLosesEventsNotTheJob) {
  class ThrowingSink : public EventSink {
   public:
    void emit(const std::string&, const Json&) override {
      ++calls;
      throw std::runtime_error("no window");
    }
    std::atomic<int> calls{0};
  } sink;
  std::string big = bytes_of(300000, 't');
  publish("1", {{"big.bin", big}});
  auto shared = std::make_shared<const std::string>(big);
  server.route(blob_path(big), [shared](const Request& req) {
    Response r = Response::bytes(shared, req);
    r.stall_at = 1000;
    r.stall_for = std::chrono::milliseconds(150);
    return r;
  });
  SyncRequest request{dir, server.url("/game"), "", "m/game.json", false};
  EXPECT_TRUE(run_sync(request, stop, sink).ok());
  EXPECT_GT(sink.calls.load(), 1);
  expect_installed({{"big.bin", big}});
}

TEST_F(SyncJobTest, ResumesFromThePartFile) {
  std::string content = bytes_of(700000, 'r');
  auto shared = std::make_shared<const std::string>(content);
  struct Case {
    const char* name;
    std::string part;                 // on disk before the job; "-" for none
    bool ignore_range;                // the server answers 200 with everything
    std::optional<size_t> cut_first;  // the first answer breaks off after this many bytes
    std::vector<std::string> ranges;  // the Range header of each request
  } cases[] = {
      {"half, 206", content.substr(0, 350000), false, {}, {"bytes=350000-"}},
      {"half, 200", content.substr(0, 350000), true, {}, {"bytes=350000-"}},
      {"too long", content + "x", false, {}, {""}},
      {"complete and right", content, false, {}, {}},
      {"complete and wrong", bytes_of(700000, 'w'), false, {}, {""}},
      {"broken transfer", "-", false, 300000, {"", "bytes=300000-"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir);
    publish("1", {{"big.bin", content}});
    auto first = std::make_shared<std::atomic<bool>>(true);
    server.route(blob_path(content), [&, shared, first](const Request& req) {
      Response r =
          c.ignore_range ? Response::bytes(shared, Request{}) : Response::bytes(shared, req);
      if (c.cut_first && first->exchange(false)) r.cut_at = *c.cut_first;
      return r;
    });
    if (c.part != "-") write_file(part_of(content), c.part);
    server.clear_requests();
    Reply r = sync();
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(read_file(dir / "big.bin"), content);
    std::vector<std::string> ranges;
    for (auto& req : requests_for(content)) ranges.push_back(req.header("Range"));
    EXPECT_EQ(ranges, c.ranges);
  }
}

TEST_F(SyncJobTest, AnEmptyFileNeedsNoRequest) {
  publish("1", {{"empty.dat", ""}, {"sub/also.dat", ""}});
  ASSERT_TRUE(sync().ok);
  EXPECT_EQ(blob_requests(), 0u);
  EXPECT_EQ(fs::file_size(dir / "empty.dat"), 0u);
  EXPECT_EQ(fs::file_size(dir / "sub/also.dat"), 0u);
}

TEST_F(SyncJobTest, FailingGroupsAreReportedAfterTheOthersArePlaced) {
  Files files;
  for (int i = 0; i < 8; ++i)
    files.push_back({"f" + std::to_string(i) + ".dat", "content " + std::to_string(i)});
  files.push_back({"z/second.dat", "content 3"});  // shares the failing content
  publish("1", files);
  server.route(blob_path("content 3"), [](const Request&) { return Response::text(404, "no"); });
  Reply r = sync();
  EXPECT_EQ(r.error, "download_failed|f3.dat|HTTP 404 Not Found");
  EXPECT_EQ(requests_for("content 3").size(), 5u);
  auto rec = test::record_of(dir, "");
  ASSERT_TRUE(rec);  // the partial record: first install, so no version yet
  EXPECT_EQ(rec->version, "");
  EXPECT_EQ(rec->files.size(), 7u);
  EXPECT_EQ(rec->files.count("f3.dat"), 0u);
  for (int i = 0; i < 8; ++i) {
    if (i == 3) continue;
    EXPECT_EQ(read_file(dir / files[i].first), files[i].second);
  }
  EXPECT_FALSE(fs::exists(dir / "f3.dat"));

  // The next job trusts what the partial record lists.
  serve_blob("content 3");
  server.clear_requests();
  ASSERT_TRUE(sync().ok);
  EXPECT_EQ(blob_requests(), 1u);
  expect_installed(files);
}

TEST_F(SyncJobTest, AFileWhoseDownloadFailedStaysNamedByTheRecord) {
  Files v1 = {{"a.dat", "a1"}, {"b.dat", "b1"}};
  publish("1", v1);
  ASSERT_TRUE(sync().ok);
  // The player changed a.dat; the update changes b.dat, whose content is missing.
  write_file(dir / "a.dat", "A1");
  publish("2", {{"a.dat", "a1"}, {"b.dat", "b2"}});
  server.route(blob_path("b2"), [](const Request&) { return Response::text(404, ""); });
  EXPECT_EQ(sync().error, "download_failed|b.dat|HTTP 404 Not Found");
  auto rec = test::record_of(dir, "");
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->version, "1");
  EXPECT_EQ(rec->files["a.dat"], test::local_of(dir / "a.dat", "a1"));  // made good again
  EXPECT_EQ(rec->files.count("b.dat"), 1u);  // still there, so removal still finds it
  EXPECT_EQ(read_file(dir / "b.dat"), "b1");
}

TEST_F(SyncJobTest, ManifestProblemsTouchNothing) {
  struct Case {
    std::string manifest;  // "" for none served
    std::string error;
  } cases[] = {
      {"", "http|404 Not Found|" + server.url("/game/m/game.json")},
      {"{\"version\":\"1\",\"exe\":null,\"files\":[]}",
       "bad_response|error decoding response body"},
      {"{\"version\":\"1\",\"exe\":\"../G.exe\",\"files\":[]}", "bad_manifest|exe"},
      {"{\"version\":\"1\",\"files\":[{\"p\":\"a\",\"s\":1,\"h\":\"" + std::string(64, 'A') +
           "\"}]}",
       "bad_manifest|a"},
      // One file named twice with different contents cannot be in place at once.
      {"{\"version\":\"1\",\"files\":[{\"p\":\"Data/a.pak\",\"s\":1,\"h\":\"" +
           std::string(64, 'a') + "\"},{\"p\":\"Data\\\\a.pak\",\"s\":1,\"h\":\"" +
           std::string(64, 'b') + "\"}]}",
       "bad_manifest|Data\\a.pak"},
      // The launcher's own records are no item's files, however the path is spelled.
      {"{\"version\":\"1\",\"files\":[{\"p\":\".quillmarsh/state.json\",\"s\":1,\"h\":\"" +
           std::string(64, 'a') + "\"}]}",
       "bad_manifest|.quillmarsh/state.json"},
      {"{\"version\":\"1\",\"files\":[{\"p\":\".tidewell\\\\pack-x.json\",\"s\":1,\"h\":\"" +
           std::string(64, 'a') + "\"}]}",
       "bad_manifest|.tidewell\\pack-x.json"},
  };
  for (const auto& c : cases) {
    std::string text = c.manifest;
    server.route("/game/m/game.json", [text](const Request&) {
      return text.empty() ? Response::text(404, "") : Response::text(200, text);
    });
    EXPECT_EQ(sync().error, c.error);
    EXPECT_FALSE(fs::exists(dir));
    EXPECT_TRUE(host.events().empty());
  }
}

TEST_F(SyncJobTest, OneFileNamedTwiceWithTheSameContent) {
  Files v1 = {{"Data\\a.pak", "A"}, {"Data/a.pak", "A"}, {"b.pak", "B"}, {"b.pak", "B"}};
  publish("1", v1);
  ASSERT_TRUE(sync().ok);
  EXPECT_EQ(blob_requests(), 2u);
  auto rec = test::record_of(dir, "");
  EXPECT_EQ(rec->files.size(), 3u);  // both spellings, each path once
  EXPECT_EQ(read_file(dir / "Data/a.pak"), "A");

  // The next build writes the file in one spelling only: it must stay.
  publish("2", {{"Data/a.pak", "A"}, {"b.pak", "B"}});
  ASSERT_TRUE(sync().ok);
  EXPECT_EQ(read_file(dir / "Data/a.pak"), "A");
  EXPECT_EQ(test::record_of(dir, "")->files.size(), 2u);
  // And back to the other spelling.
  publish("3", {{"Data\\a.pak", "A"}, {"b.pak", "B"}});
  ASSERT_TRUE(sync().ok);
  EXPECT_EQ(read_file(dir / "Data/a.pak"), "A");
}

// Where letter case is ignored (Windows) the new spelling is the old file,
// just placed: finishing must not delete it as a file that left the item.
TEST_F(SyncJobTest, ANewLetterCaseIsTheSameFile) {
  publish("1", {{"Data/A.pak", "A"}, {"b.pak", "B"}});
  ASSERT_TRUE(sync().ok);
  publish("2", {{"data/a.pak", "new"}, {"b.pak", "B"}});
  ASSERT_TRUE(sync().ok);
  EXPECT_EQ(read_file(dir / "data/a.pak"), "new");
  EXPECT_TRUE(fs::exists(dir / "Data/A.pak"));  // here another file, left as it was
  EXPECT_EQ(test::record_of(dir, "")->files.count("Data/A.pak"), 0u);
}

TEST_F(SyncJobTest, DiskSpace) {
  publish("1", {{"a.dat", "a"}});
  ASSERT_TRUE(sync().ok);
  auto before = read_file(record_path(dir, ""));
  sync_config().free_space = [](const fs::path&) { return std::optional<uint64_t>(300000000); };
  EXPECT_TRUE(sync().ok);  // the margin is room for downloads: nothing to fetch needs none
  EXPECT_EQ(read_file(record_path(dir, "")), before);
  publish("1", {{"a.dat", "a"}, {"b.dat", "b"}});
  EXPECT_EQ(sync().error, "disk_space|0.5|0.3");
  EXPECT_FALSE(fs::exists(dir / "b.dat"));
  EXPECT_EQ(read_file(record_path(dir, "")), before);

  sync_config().free_space = [](const fs::path&) { return std::optional<uint64_t>(2000000000); };
  Manifest m{"2", "", {FileEntry{"huge.dat", 3000000000, *parse_digest(std::string(64, 'c'))}}};
  std::string text = write_json(encode_manifest(m));
  server.route("/game/m/game.json", [text](const Request&) { return Response::text(200, text); });
  server.clear_requests();
  EXPECT_EQ(sync().error, "disk_space|3.5|2.0");
  EXPECT_EQ(blob_requests(), 0u);

  // One content at 30 paths takes its room 30 times, though it is fetched once.
  Files repeated;
  for (int i = 0; i < 30; ++i) repeated.push_back({"r/" + std::to_string(i), std::string(1000000, 'r')});
  publish("4", repeated);
  sync_config().free_space = [](const fs::path&) { return std::optional<uint64_t>(546870912); };
  server.clear_requests();
  EXPECT_EQ(sync().error, "disk_space|0.6|0.5");
  EXPECT_EQ(blob_requests(), 0u);

  sync_config().free_space = [](const fs::path&) { return std::nullopt; };  // unknown: no check
  publish("3", {{"a.dat", "a"}});
  EXPECT_TRUE(sync().ok);
}

// Fills the volume of file to its last page.
void fill_up(const fs::path& file) {
  std::ofstream out(file, std::ios::binary);
  const std::string page(4096, 'f');
  while (out.write(page.data(), page.size()) && out.flush()) {
  }
}

// The disk fills while the job runs (the free-space check is told there is
// room, as when another program fills it): the job ends at once and says so;
// with room again it completes from what is on disk.
TEST_F(SyncJobTest, AFullDiskEndsTheJobAtOnceAndSaysSo) {
  const std::string content = bytes_of(1 << 20, 'd');
  struct Case {
    const char* name;
    int paths;       // the content is placed at this many
    bool fill;       // the disk is full before the download starts
    bool part_kept;  // the .part holds the whole content afterwards
  } cases[] = {
      {"while downloading", 1, true, false},
      {"while placing", 6, false, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path disk = tmp / ("disk" + std::to_string(n++));
    test::ScopedMount mount = test::ScopedMount::tmpfs(disk, "4m");
    if (!mount.held()) GTEST_SKIP() << "needs root and mount for a small tmpfs";
    dir = disk / "game";
    Files files;
    for (int i = 0; i < c.paths; ++i) files.push_back({"Data/" + std::to_string(i) + ".pak", content});
    publish("1", files);
    if (c.fill) fill_up(disk / "filler");
    server.clear_requests();

    EXPECT_EQ(sync().error, "disk_space|0.5|0.0");
    EXPECT_EQ(requests_for(content).size(), 1u);  // no retry
    EXPECT_EQ(fs::exists(part_of(content)), c.part_kept);
    if (c.part_kept) EXPECT_EQ(read_file(part_of(content)), content);
    EXPECT_FALSE(fs::exists(part_of(content).string() + ".copy"));

    fs::remove(disk / "filler");
    ASSERT_TRUE(mount.resize("16m"));
    server.clear_requests();
    Reply r = sync();
    ASSERT_TRUE(r.ok) << r.error;
    expect_installed(files);
    EXPECT_EQ(requests_for(content).size(), c.part_kept ? 0u : 1u);
  }
}

TEST(DiskSpaceTest, Formatting) {
  struct Case {
    uint64_t bytes;
    const char* text;
  } cases[] = {
      {0, "0.0"},
      {300000000, "0.3"},
      {536870912, "0.5"},
      {3536870912, "3.5"},
      {49999999, "0.0"},
      {50000000, "0.0"},  // a tie goes to the even digit
      {150000000, "0.2"},
      {250000000, "0.2"},
      {250000001, "0.3"},
      {950000000, "1.0"},
      {999999999, "1.0"},
      {12345678901, "12.3"},
      {18446744073709551615ull, "18446744073.7"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_gb(c.bytes), c.text) << c.bytes;
  EXPECT_TRUE(disk_space_error(0, std::nullopt).ok());
  EXPECT_TRUE(disk_space_error(0, 536870912).ok());  // exactly enough
  EXPECT_TRUE(disk_space_error(0, 0).ok());          // nothing to fetch
  EXPECT_EQ(disk_space_error(1, 536870912).text(), "disk_space|0.5|0.5");
  EXPECT_TRUE(disk_space_error(~0ull, ~0ull).ok());  // capped, never wrapped round
}

TEST_F(SyncJobTest, AFolderStandingWhereAFileMustGoIsLocked) {
  publish("1", {{"ok.dat", "ok"}, {"Data/blocked.pak", "new"}});
  write_file(dir / "Data/blocked.pak/keep.txt", "player's");
  Reply r = sync();
  EXPECT_EQ(r.error, "file_failed|Data/blocked.pak|Directory not empty (os error 39)");
  EXPECT_EQ(read_file(dir / "Data/blocked.pak/keep.txt"), "player's");
  EXPECT_EQ(read_file(dir / "ok.dat"), "ok");
  EXPECT_EQ(test::record_of(dir, "")->files.count("ok.dat"), 1u);
}

TEST_F(SyncJobTest, FilesAndFoldersSwapPlacesBetweenBuilds) {
  Files v1 = {{"Game.exe", "g"}, {"maps", "a file"}, {"music/a.ogg", "ogg"}, {"deep/x", "x"}};
  Files v2 = {{"Game.exe", "g"},
              {"maps/a.map", "map"},
              {"music", "now a file"},
              {"deep/x/y/z.dat", "z"}};
  struct Case {
    const char* name;
    std::string in_the_way;  // a file the old record does not name, or ""
    bool pack_names_it;      // another item's record names music/a.ogg
    std::string error;
  } cases[] = {
      {"what the build dropped makes way", "", false, ""},
      {"the player's own file stays", "music/mine.txt", false,
       "file_failed|music|Directory not empty (os error 39)"},
      {"another item's file stays", "", true,
       "file_failed|music|Directory not empty (os error 39)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir);
    publish("1", v1);
    ASSERT_TRUE(sync().ok);
    if (!c.in_the_way.empty()) write_file(dir / c.in_the_way, "player's");
    if (c.pack_names_it) {
      InstalledState pack{"1", "", {{"music/a.ogg", test::local_of(dir / "music/a.ogg", "ogg")}}};
      ASSERT_TRUE((write_record(dir, "p", pack)).ok());
    }
    publish("2", v2);
    for (int run = 0; run < 2; ++run) {  // the next try ends the same way: never stuck
      Reply r = sync();
      EXPECT_EQ(r.error, c.error);
    }
    if (c.error.empty()) {
      expect_installed(v2);
      std::map<std::string, LocalFile> files = test::record_of(dir, "")->files;
      EXPECT_EQ(files.size(), v2.size());
      EXPECT_EQ(files.count("maps"), 0u);
    } else {
      if (!c.in_the_way.empty()) EXPECT_EQ(read_file(dir / c.in_the_way), "player's");
      if (c.pack_names_it) EXPECT_EQ(read_file(dir / "music/a.ogg"), "ogg");
      EXPECT_EQ(read_file(dir / "maps/a.map"), "map");  // the other swaps went through
      EXPECT_EQ(test::record_of(dir, "")->version, "1");
    }
  }
}

TEST_F(SyncJobTest, NothingIsWrittenOrDeletedThroughALinkedFolder) {
  fs::path elsewhere = tmp / "elsewhere";
  auto expect_elsewhere_untouched = [&] {
    EXPECT_EQ(read_file(elsewhere / "mod.pak"), "mod");
    EXPECT_EQ(read_file(elsewhere / "keep.txt"), "modder's");
    EXPECT_EQ(std::distance(fs::recursive_directory_iterator(elsewhere), {}), 2);
  };
  write_file(elsewhere / "mod.pak", "mod");  // what the build would put there
  write_file(elsewhere / "keep.txt", "modder's");

  // Writing is refused wherever the link stands and however the path is
  // spelled; a file there that merely matches is never recorded.
  struct Case {
    const char* link;
    const char* p;
  } cases[] = {
      {"ext", "ext/mod.pak"},
      {"ext", "ext\\mod.pak"},
      {"ext", "ext/new/file.pak"},
      {"data/ext", "data//ext/mod.pak"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.p);
    fs::remove_all(dir);
    fs::create_directories((dir / c.link).parent_path());
    fs::create_directory_symlink(elsewhere, dir / c.link);
    publish("1", {{"Game.exe", "g"}, {"data/core.pak", "core"}, {c.p, "mod"}});
    EXPECT_EQ(sync().error, std::string("bad_manifest|") + c.p);
    EXPECT_FALSE(test::record_of(dir, ""));
    EXPECT_FALSE(fs::exists(dir / "Game.exe"));
    expect_elsewhere_untouched();
  }

  // A folder the launcher filled, later swapped for a link by a modder: what
  // the records still name there is skipped when the build drops it, when a
  // pack goes and at uninstall.
  fs::remove_all(dir);
  publish("1", {{"Game.exe", "g"}, {"ext/mod.pak", "mod"}});
  ASSERT_TRUE(sync().ok);
  InstalledState pack{"1", "", {{"ext/mod.pak", test::record_of(dir, "")->files["ext/mod.pak"]}}};
  fs::remove_all(dir / "ext");
  fs::create_directory_symlink(elsewhere, dir / "ext");
  publish("2", {{"Game.exe", "g"}});
  ASSERT_TRUE(sync().ok);
  expect_elsewhere_untouched();
  ASSERT_TRUE((write_record(dir, "p", pack)).ok());
  EXPECT_TRUE(uninstall(dir).ok());
  expect_elsewhere_untouched();
  EXPECT_FALSE(fs::exists(dir / "Game.exe"));
  EXPECT_TRUE(fs::is_symlink(dir / "ext"));  // the modder's, not ours
}

TEST_F(SyncJobTest, AnotherProcessFindsTheFolderBusy) {
  Settings settings = default_settings();
  settings.install_dir = dir.string();
  ASSERT_TRUE((save_settings(settings)).ok());
  publish("1", {{"Game.exe", "g1"}, {"a.dat", "a"}});
  ASSERT_TRUE(sync().ok);
  publish("1", {{"packs/p/p.pak", "p"}}, "pack-p", "");
  ASSERT_TRUE(sync(false, "p", "pack-p").ok);

  // The update's download waits on the test, so the job here holds the folder
  // while the command-line tool tries its jobs on it. Only the first request
  // waits: a tool that got in anyway must not wait as well.
  publish("2", {{"Game.exe", "g2"}, {"a.dat", "a"}});
  auto gate = std::make_shared<std::promise<void>>();
  std::shared_future<void> opened = gate->get_future().share();
  auto shared = std::make_shared<const std::string>("g2");
  auto first = std::make_shared<std::atomic<bool>>(true);
  server.route(blob_path("g2"), [opened, shared, first](const Request& req) {
    if (first->exchange(false)) opened.wait();
    return Response::bytes(shared, req);
  });
  std::future<Reply> job;
  struct Opener {
    std::shared_ptr<std::promise<void>> gate;
    bool done = false;
    void open() {
      if (!done) gate->set_value();
      done = true;
    }
    ~Opener() { open(); }  // a failed assertion never leaves the job hanging
  } opener{gate};
  job = std::async(std::launch::async, [&] { return sync(); });
  for (int i = 0; i < 2000 && requests_for("g2").empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(requests_for("g2").size(), 1u);

  std::vector<std::string> calls[] = {
      {"call", "sync_item", R"({"item":"","manifest":"m/game.json","repair":false})"},
      {"call", "remove_pack", R"({"id":"p"})"},
      {"call", "uninstall_game"},
  };
  for (const auto& args : calls) {
    auto r = platform::run_and_wait(QM_CLI_PATH, args, /*capture=*/true);
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(r->out, "{\"err\":\"busy\"}\n") << args[1];
    EXPECT_EQ(r->exit_code, 1);
  }
  EXPECT_EQ(read_file(dir / "packs/p/p.pak"), "p");
  EXPECT_EQ(test::record_of(dir, "p")->version, "1");
  EXPECT_EQ(read_file(dir / "Game.exe"), "g1");

  opener.open();
  Reply r = job.get();
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(read_file(dir / "Game.exe"), "g2");
  // Once the job has ended, the other process may have the folder.
  auto after = platform::run_and_wait(QM_CLI_PATH, {"call", "uninstall_game"}, true);
  ASSERT_TRUE(after.ok()) << after.error().text();
  EXPECT_EQ(after->out, "{\"ok\":null}\n");
  EXPECT_FALSE(fs::exists(dir));
}

TEST_F(SyncJobTest, CancelDuringChecking) {
  // The file being hashed is held at its read until the stop is asked for.
  test::write_file(dir / "slow.dat", "");
  test::ReadGate gate(dir / "slow.dat");
  if (!gate.works()) GTEST_SKIP() << "holding a read takes fanotify, so root";
  publish("1", {{"slow.dat", ""}, {"after.dat", "x"}});
  auto job = std::async(std::launch::async, [&] { return sync(); });
  ASSERT_TRUE(gate.held());
  stop.store(true);
  gate.allow();
  Reply r = job.get();
  EXPECT_EQ(r.error, "cancelled");
  EXPECT_FALSE(fs::exists(record_path(dir, "")));
  EXPECT_EQ(blob_requests(), 0u);
}

TEST_F(SyncJobTest, CancelDuringDownloadingThenResume) {
  std::string big = bytes_of(2000000, 'c');
  Files files = {{"big.bin", big}, {"a.dat", "a"}, {"b.dat", "b"}};
  publish("1", files);
  auto shared = std::make_shared<const std::string>(big);
  auto stalling = std::make_shared<std::atomic<bool>>(true);
  server.route(blob_path(big), [shared, stalling](const Request& req) {
    Response r = Response::bytes(shared, req);
    if (stalling->load()) {
      r.stall_at = 1000000;
      r.stall_for = std::chrono::milliseconds(1500);
    }
    return r;
  });
  auto job = std::async(std::launch::async, [&] { return sync(); });
  // Cancel once the small ones are in place and some of the large body is on
  // disk, while the body has stopped for a moment.
  for (int i = 0; i < 2000; ++i) {
    auto info = platform::file_info(part_of(big));
    if (info && info->size >= 256 * 1024 && fs::exists(dir / "a.dat") && fs::exists(dir / "b.dat"))
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  stop.store(true);
  Reply r = job.get();
  EXPECT_EQ(r.error, "cancelled");
  uint64_t kept = fs::file_size(part_of(big));
  EXPECT_GT(kept, 0u);
  EXPECT_LT(kept, big.size());
  EXPECT_EQ(big.compare(0, kept, read_file(part_of(big))), 0);
  auto rec = test::record_of(dir, "");
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->version, "");
  EXPECT_EQ(rec->files.size(), 2u);  // the small ones were done

  stalling->store(false);
  server.clear_requests();
  r = sync();
  ASSERT_TRUE(r.ok) << r.error;
  expect_installed(files);
  auto reqs = requests_for(big);
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].header("Range"), "bytes=" + std::to_string(kept) + "-");
  EXPECT_EQ(blob_requests(), 1u);
}

TEST_F(SyncJobTest, ACappedDownloadIsRightAndStillStopsAtOnce) {
  std::string big = bytes_of(3000000, 'l');
  Files files = {{"big.bin", big}, {"a.dat", "a"}};
  publish("1", files);
  auto capped = [&](uint64_t limit) {
    SyncRequest request{dir, server.url("/game"), "", "m/game.json", false};
    request.download_limit = limit;
    return Reply::from(run_sync(request, stop, host));
  };
  // 16 KiB a second would take minutes: a stop must not wait for the cap.
  auto job = std::async(std::launch::async, [&] { return capped(16 << 10); });
  for (int i = 0; i < 4000; ++i) {
    auto info = platform::file_info(part_of(big));
    if (info && info->size > 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  stop.store(true);
  EXPECT_EQ(job.get().error, "cancelled");
  stop.store(false);
  Reply r = capped(64 << 20);
  ASSERT_TRUE(r.ok) << r.error;
  expect_installed(files);
}

TEST_F(SyncJobTest, PacksHaveTheirOwnRecords) {
  publish("1", {{"Game.exe", "g"}, {"shared.pak", "s"}});
  ASSERT_TRUE(sync().ok);
  publish("7", {{"packs/p/p.pak", "p"}, {"shared.pak", "s"}}, "pack-p", "");
  ASSERT_TRUE(sync(false, "p", "pack-p").ok);
  EXPECT_EQ(test::record_of(dir, "p")->version, "7");
  // The pack drops the shared file; the game still names it.
  publish("8", {{"packs/p/p.pak", "p"}}, "pack-p", "");
  ASSERT_TRUE(sync(false, "p", "pack-p").ok);
  EXPECT_EQ(read_file(dir / "shared.pak"), "s");
}

}  // namespace
}  // namespace qm
