// One fault at a time, from the server or the local disk, during an update
// (or a first install) against three promises: the exact answer; then every
// file still whole (its old content or its new one, never another) with a
// record that vouches only for what is on disk, and the new build complete
// once the fault is lifted; and nothing outside the install folder touched.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/platform.h"
#include "remote/http.h"
#include "support/scoped_mount.h"
#include "sync/sync_fixture.h"
#include "sync/sync_files.h"

namespace qm {
namespace {

using namespace std::chrono_literals;
using test::Files;
using test::read_file;
using test::Request;
using test::Response;
using test::write_file;

std::string bytes_of(size_t n, char seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + i * 13 + i / 509);
  return s;
}

// The update changes level.pak (the content every server fault hits), adds an
// empty new.pak (placed without a request) and drops old.txt.
const std::string kLevel1 = bytes_of(1 << 20, 'a');
const std::string kLevel2 = bytes_of(1 << 20, 'b');
const Files kOld = {{"Game.exe", "game"},
                    {"Data/level.pak", kLevel1},
                    {"Data/same.pak", "unchanged"},
                    {"old.txt", "leaves with the update"}};
const Files kNew = {{"Game.exe", "game"},
                    {"Data/level.pak", kLevel2},
                    {"Data/same.pak", "unchanged"},
                    {"Data/new.pak", ""}};

class FaultMatrixTest;

struct FaultCase {
  const char* name;
  // Chooses and prepares the install folder; nullptr for the usual one.
  void (*place)(FaultMatrixTest&);
  bool installed;  // the old build is installed there first
  void (*inject)(FaultMatrixTest&);
  // The answer; "{blob}" stands for the new level's address, "{dir}" for the
  // install folder; "" for none.
  std::string error;
  int requests;  // for the new level's content during the faulty job
  void (*lift)(FaultMatrixTest&);
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

// The folder's files but the launcher's own state: path -> digest of the content.
std::map<std::string, std::string> files_in(const fs::path& dir) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    if (it->path().filename() == kStateDir)
      it.disable_recursion_pending();
    else if (it->is_regular_file())
      out[fs::relative(it->path(), dir).generic_string()] = sha256_hex(read_file(it->path()));
  }
  return out;
}

// Everything below root but the install folder, with contents and times.
std::map<std::string, std::string> outside(const fs::path& root, const fs::path& install) {
  auto stamp = [](const fs::path& p) {
    return std::to_string(fs::last_write_time(p).time_since_epoch().count());
  };
  std::map<std::string, std::string> out{{root.string(), stamp(root)}};
  for (auto it = fs::recursive_directory_iterator(root); it != fs::end(it); ++it) {
    if (it->path() == install) {
      it.disable_recursion_pending();
      continue;
    }
    out[it->path().string()] =
        stamp(it->path()) + (it->is_regular_file() ? " " + sha256_hex(read_file(it->path())) : "/");
  }
  return out;
}

class FaultMatrixTest : public test::SyncFixture, public ::testing::WithParamInterface<FaultCase> {
 public:
  using test::SyncFixture::dir;
  using test::SyncFixture::serve_blob;
  using test::SyncFixture::tmp;

  std::string level2_url() { return server.url(blob_path(kLevel2)); }

  void route_level2(test::Handler handler) { server.route(blob_path(kLevel2), std::move(handler)); }

  // A tmpfs of its own for the install folder, unmounted when the test ends.
  bool mount_small_disk() {
    disk = tmp / "disk";
    disk_mount.emplace(test::ScopedMount::tmpfs(disk, "4m"));
    return disk_mount->held();
  }

  fs::path disk;
  std::optional<test::ScopedMount> disk_mount;

 protected:
  void SetUp() override {
    SyncFixture::SetUp();
    client_config() = ClientConfig{};
    write_file(tmp / "neighbour/canary.txt", "a folder beside the install folder");
    publish("1", kOld, "old");
    publish("2", kNew, "new");
  }
  void TearDown() override {
    client_config() = ClientConfig{};
    disk_mount.reset();
    SyncFixture::TearDown();
  }

  // Each record entry describes the file on disk exactly.
  void expect_record_true(const InstalledState& rec) {
    for (const auto& [p, f] : rec.files) {
      fs::path file = *path_inside(dir, p);
      EXPECT_EQ(test::local_of(file, read_file(file)), f) << p;
    }
  }
};

const FaultCase kCases[] = {
    {"NotFound", nullptr, true,
     [](FaultMatrixTest& t) {
       t.route_level2([](const Request&) { return Response::text(404, "gone"); });
     },
     "download_failed|Data/level.pak|HTTP 404 Not Found", 5,
     [](FaultMatrixTest& t) { t.serve_blob(kLevel2); }},
    {"ServerErrorThenRecovery", nullptr, true,
     [](FaultMatrixTest& t) {
       auto shared = std::make_shared<const std::string>(kLevel2);
       auto count = std::make_shared<std::atomic<int>>(0);
       t.route_level2([shared, count](const Request& r) {
         return count->fetch_add(1) < 2 ? Response::text(503, "busy") : Response::bytes(shared, r);
       });
     },
     "", 3, nullptr},
    {"Stall", nullptr, true,
     [](FaultMatrixTest& t) {
       client_config().read_timeout = 1000ms;
       auto shared = std::make_shared<const std::string>(kLevel2);
       t.route_level2([shared](const Request& r) {
         Response out = Response::bytes(shared, r);
         out.stall_at = 64 * 1024;
         out.stall_for = 60s;  // cut short when the server goes
         return out;
       });
     },
     "download_failed|Data/level.pak|request or response body error for url ({blob})", 5,
     [](FaultMatrixTest& t) { t.serve_blob(kLevel2); }},
    {"CutBody", nullptr, true,
     [](FaultMatrixTest& t) {
       auto shared = std::make_shared<const std::string>(kLevel2);
       t.route_level2([shared](const Request& r) {
         Response out = Response::bytes(shared, r);
         out.cut_at = 64 * 1024;
         return out;
       });
     },
     "download_failed|Data/level.pak|request or response body error for url ({blob})", 5,
     [](FaultMatrixTest& t) { t.serve_blob(kLevel2); }},
    // The first answer breaks off; the second, to a range request, is the
    // whole content with 200.
    {"RangeIgnored", nullptr, true,
     [](FaultMatrixTest& t) {
       auto shared = std::make_shared<const std::string>(kLevel2);
       auto first = std::make_shared<std::atomic<bool>>(true);
       t.route_level2([shared, first](const Request&) {
         Response out = Response::bytes(shared, Request{});
         if (first->exchange(false)) out.cut_at = 300 * 1024;
         return out;
       });
     },
     "", 2, nullptr},
    {"CorruptBlob", nullptr, true,
     [](FaultMatrixTest& t) {
       auto wrong = std::make_shared<const std::string>(bytes_of(kLevel2.size(), 'x'));
       t.route_level2([wrong](const Request& r) { return Response::bytes(wrong, r); });
     },
     "download_failed|Data/level.pak|hash mismatch", 5,
     [](FaultMatrixTest& t) { t.serve_blob(kLevel2); }},
    {"RedirectLoop", nullptr, true,
     [](FaultMatrixTest& t) {
       std::string self = t.level2_url();
       t.route_level2([self](const Request&) { return Response::redirect(self); });
     },
     "download_failed|Data/level.pak|error following redirect for url ({blob})", 5 * 11,
     [](FaultMatrixTest& t) { t.serve_blob(kLevel2); }},
    // The volume fills up while the new level arrives (the free-space check
    // is told there is room, as when another program fills the disk): no
    // retry fills it less.
    {"FullDisk",
     [](FaultMatrixTest& t) {
       if (!t.mount_small_disk()) GTEST_SKIP() << "needs root and mount for a small tmpfs";
       t.dir = t.disk / "game";
     },
     true,
     [](FaultMatrixTest& t) {
       uint64_t room = fs::space(t.disk).available;
       ASSERT_GT(room, 512u * 1024);
       write_file(t.disk / "filler", std::string(room - 256 * 1024, 'f'));
     },
     "disk_space|0.5|0.0", 1,
     [](FaultMatrixTest& t) { fs::remove(t.disk / "filler"); }},
    // The player made a folder, with a file in it, where the new file must go.
    {"TargetCannotBeReplaced", nullptr, true,
     [](FaultMatrixTest& t) { write_file(t.dir / "Data/new.pak/mine.txt", "the player's"); },
     "file_failed|Data/new.pak|Directory not empty (os error 39)", 1,
     [](FaultMatrixTest& t) { fs::rename(t.dir / "Data/new.pak", t.tmp / "moved-away"); }},
    {"InstallFolderCannotBeCreated",
     [](FaultMatrixTest& t) {
       write_file(t.tmp / "blocker", "a file where a folder should be");
       t.dir = t.tmp / "blocker/game";
     },
     false, [](FaultMatrixTest&) {}, "cannot_write_dir|{dir}|Not a directory (os error 20)", 0,
     [](FaultMatrixTest& t) {
       fs::remove(t.tmp / "blocker");
       fs::create_directories(t.dir);  // the player's new folder
     }},
};

std::map<std::string, std::string> digests(const Files& files) {
  std::map<std::string, std::string> out;
  for (const auto& [p, content] : files) out[p] = sha256_hex(content);
  return out;
}

std::string filled(std::string text, const std::string& key, const std::string& value) {
  if (auto at = text.find(key); at != std::string::npos) text.replace(at, key.size(), value);
  return text;
}

TEST_P(FaultMatrixTest, KeepsThePromises) {
  const FaultCase& c = GetParam();
  if (c.place) c.place(*this);
  if (IsSkipped()) return;
  if (c.installed) {
    ASSERT_TRUE(sync(false, "", "old").ok);
    write_file(dir / "Saves/slot.sav", "the player's progress");
  }
  c.inject(*this);
  const auto before = files_in(dir);
  const auto record_before = test::record_of(dir, "");
  auto around = outside(tmp.path(), dir);
  server.clear_requests();

  Reply r = sync(false, "", "new");
  EXPECT_EQ(r.error, filled(filled(c.error, "{blob}", level2_url()), "{dir}", dir.string()));
  EXPECT_EQ(requests_for(kLevel2).size(), static_cast<size_t>(c.requests));
  EXPECT_EQ(outside(tmp.path(), dir), around);

  if (!r.ok) {
    // Each file whole: as it was, or the new build's content at that path.
    const auto after = files_in(dir);
    for (const auto& [p, digest] : before) ASSERT_TRUE(after.count(p)) << p << " went";
    const auto fresh = digests(kNew);
    for (const auto& [p, digest] : after) {
      bool old_content = before.count(p) && before.at(p) == digest;
      bool new_content = fresh.count(p) && fresh.at(p) == digest;
      EXPECT_TRUE(old_content || new_content) << p;
    }
    auto rec = test::record_of(dir, "");
    EXPECT_EQ(rec.has_value(), record_before.has_value());
    if (rec && record_before) {
      EXPECT_EQ(rec->version, record_before->version);
      expect_record_true(*rec);
    }

    c.lift(*this);
    around = outside(tmp.path(), dir);
    r = sync(false, "", "new");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(outside(tmp.path(), dir), around);
  }

  auto want = digests(kNew);
  if (c.installed) want["Saves/slot.sav"] = sha256_hex("the player's progress");
  EXPECT_EQ(files_in(dir), want);
  auto rec = test::record_of(dir, "");
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->version, "2");
  EXPECT_EQ(rec->files.size(), kNew.size());
  expect_record_true(*rec);
  EXPECT_FALSE(fs::exists(staging_dir(dir)));
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultMatrixTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qm
