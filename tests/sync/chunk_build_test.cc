// Files rebuilt from chunks against a real server on 127.0.0.1: from the old
// file and fetched chunks byte for byte, back to the whole blob past any
// fault, and resumed from the ".part" file after a stop.
#include "sync/chunk_build.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>

#include "main/settings.h"
#include "support/chunked_content.h"
#include "support/cli_interrupt.h"
#include "support/game_data.h"
#include "sync/sync_fixture.h"

namespace qm {
namespace {

using test::ChunkedContent;
using test::read_file;
using test::Request;
using test::Response;
using test::write_file;

// What a test does to a file's chunks before they are served.
using Spoil = std::function<void(ChunkedContent&, Digest& announced)>;

class ChunkBuildTest : public test::SyncFixture {
 protected:
  std::map<std::string, uint64_t> sizes_;  // path below the server -> bytes served there

  // Serves a build whose files of 64 KiB and more are also chunks.
  void publish_chunked(const std::string& version, const test::Files& files,
                       const Spoil& spoil = {}) {
    Manifest m{version, "", {}};
    for (const auto& [p, content] : files) {
      FileEntry e = test::entry(p, content);
      serve_blob(content);
      sizes_[blob_path(content)] = content.size();
      if (content.size() >= (64 << 10)) {
        ChunkedContent c(content);
        Digest announced = c.index_digest;
        if (spoil) spoil(c, announced);
        serve("/game/" + chunk_index_path(c.index_digest), c.index_text);
        for (const auto& [path, frame] : c.frames) serve("/game/" + path, frame);
        e.chunks = announced;
      }
      m.files.push_back(e);
    }
    std::string text = write_json(encode_manifest(m));
    server.route("/game/m/game.json", [text](const Request&) { return Response::text(200, text); });
  }

  void serve(const std::string& path, const std::string& body) {
    serve_on(server, path, body);
  }
  void serve_on(test::HttpServer& on, const std::string& path, const std::string& body) {
    sizes_[path] = body.size();
    on.route(path, [body](const Request&) {
      return Response::text(200, body, "application/octet-stream");
    });
  }

  // The downloads' last count reaches their total, whatever the chunks did.
  void expect_progress_ends_at_total() {
    uint64_t done = 0, total = 0;
    for (const auto& [name, p] : host.events())
      if (p["phase"] == "downloading") {
        done = p["done"].get<uint64_t>();
        total = p["total"].get<uint64_t>();
      }
    EXPECT_EQ(done, total);
  }

  struct Fetched {
    uint64_t bytes = 0;
    size_t chunks = 0;
    size_t blobs = 0;
  };
  Fetched fetched() {
    Fetched f;
    for (const auto& r : server.requests()) {
      if (auto it = sizes_.find(r.path); it != sizes_.end()) f.bytes += it->second;
      f.chunks += r.path.rfind("/game/chunks/", 0) == 0;
      f.blobs += r.path.rfind("/game/blobs/", 0) == 0;
    }
    return f;
  }
};

// A game archive between two builds: a member inserted near the start, one
// deleted, one changed in place.
std::string archive(int build) {
  std::string a =
      test::records(300 << 10, 1) + test::noise(100 << 10, 2) + test::records(200 << 10, 3);
  if (build == 1) return a;
  a.insert(1000, "a new member");
  a.erase(400 << 10, 5000);
  a[500 << 10] ^= 0x55;
  return a;
}

TEST_F(ChunkBuildTest, AnUpdateRebuildsTheFileFromTheOldOneAndAFewChunks) {
  publish_chunked("1", {{"Data/a.pak", archive(1)}});
  ASSERT_EQ(sync().error, "");
  write_file(dir / "Saves/slot1", "the player's");
  server.clear_requests();

  publish_chunked("2", {{"Data/a.pak", archive(2)}});
  ASSERT_EQ(sync().error, "");
  EXPECT_TRUE(read_file(dir / "Data/a.pak") == archive(2));
  EXPECT_EQ(read_file(dir / "Saves/slot1"), "the player's");
  Fetched f = fetched();
  EXPECT_EQ(f.blobs, 0u);
  EXPECT_GE(f.chunks, 1u);
  EXPECT_LE(f.chunks, 8u);
  EXPECT_LT(f.bytes, archive(2).size() / 20) << "index and chunks against the whole file";
  EXPECT_FALSE(fs::exists(staging_dir(dir)));
}

// Measuring an update fetches the indexes alone and changes nothing; the
// size it tells is what the update then fetches.
TEST_F(ChunkBuildTest, AMeasureTellsWhatTheUpdateFetches) {
  const std::string small = "a small file, fetched whole";
  publish_chunked("1", {{"Data/a.pak", archive(1)}, {"small.txt", "old"}});
  ASSERT_EQ(sync().error, "");
  publish_chunked("2", {{"Data/a.pak", archive(2)}, {"small.txt", small}});
  server.clear_requests();
  SyncSizes sizes;
  SyncRequest request{dir, server.url("/game"), "", "m/game.json", false};
  request.measure = &sizes;
  ASSERT_EQ(Reply::from(run_sync(request, stop, host)).error, "");
  EXPECT_EQ(fetched().chunks + fetched().blobs, 0u);
  EXPECT_TRUE(read_file(dir / "Data/a.pak") == archive(1));
  EXPECT_FALSE(fs::exists(staging_dir(dir)));
  EXPECT_EQ(sizes.write, archive(2).size() + small.size());

  server.clear_requests();
  ASSERT_EQ(sync().error, "");
  uint64_t contents = 0;
  for (const auto& r : server.requests())
    if (r.path.find("/chunks/") != std::string::npos || r.path.find("/blobs/") != std::string::npos)
      contents += sizes_[r.path];
  EXPECT_EQ(sizes.download, contents);
  EXPECT_LT(sizes.download, archive(2).size() / 20);
}

TEST_F(ChunkBuildTest, AFreshInstallTakesChunksOnlyWhenTheySave) {
  const std::string text = test::records(600 << 10, 7);
  const std::string noise = test::noise(600 << 10, 8);
  publish_chunked("1", {{"text.pak", text}, {"noise.pak", noise}});
  ASSERT_EQ(sync().error, "");
  expect_installed({{"text.pak", text}, {"noise.pak", noise}});
  EXPECT_EQ(requests_for(noise).size(), 1u) << "incompressible: its whole blob";
  EXPECT_EQ(requests_for(text).size(), 0u);
  Fetched f = fetched();
  EXPECT_LT(f.bytes - noise.size(), text.size() / 2);
}

TEST_F(ChunkBuildTest, AnyFaultInTheIndexOrAChunkFallsBackToTheWholeBlob) {
  auto respoil_index = [](ChunkedContent& c, Digest& announced) {
    c.set_index(chunk_index_text(c.index));
    announced = c.index_digest;
  };
  auto frame_of = [](ChunkedContent& c, size_t i) -> std::string& {
    return c.frames[chunk_path(c.index.chunks[i].digest)];
  };
  // The chunks before a bad one are kept: the blob continues after them.
  const size_t kIndex = SIZE_MAX;
  struct Case {
    const char* what;
    size_t bad_chunk;
    Spoil spoil;
  } const cases[] = {
      {"an index of other bytes than announced", kIndex,
       [](ChunkedContent& c, Digest&) { c.index_text += " "; }},
      {"no index", kIndex,
       [](ChunkedContent& c, Digest&) { c.index_digest = sha256_digest("elsewhere"); }},
      {"lengths that do not sum to the file", kIndex,
       [&](ChunkedContent& c, Digest& a) {
         c.index.chunks.pop_back();
         respoil_index(c, a);
       }},
      {"a chunk of other bytes", 3,
       [&](ChunkedContent& c, Digest& a) {
         std::string other = test::zstd_frame(std::string(c.index.chunks[3].length, 'x'));
         c.index.chunks[3].stored = static_cast<uint32_t>(other.size());
         frame_of(c, 3) = other;
         respoil_index(c, a);
       }},
      {"a truncated frame", 2, [&](ChunkedContent& c, Digest&) { frame_of(c, 2).pop_back(); }},
      {"an oversized frame", 2, [&](ChunkedContent& c, Digest&) { frame_of(c, 2) += "more"; }},
      {"a decompression bomb", 1,
       [&](ChunkedContent& c, Digest& a) {
         std::string bomb = test::zstd_frame(std::string(64 << 20, '\0'));
         c.index.chunks[1].stored = static_cast<uint32_t>(bomb.size());
         frame_of(c, 1) = bomb;
         respoil_index(c, a);
       }},
      {"a missing chunk", 5,
       [&](ChunkedContent& c, Digest&) { c.frames.erase(chunk_path(c.index.chunks[5].digest)); }},
  };
  uint64_t seed = 100;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    // Other bytes each time: no route of an earlier case serves this one.
    const std::string content = test::records(400 << 10, ++seed);
    fs::remove_all(dir);
    server.clear_requests();
    write_file(dir / "Saves/slot1", "the player's");
    publish_chunked("1", {{"a.pak", content}}, k.spoil);
    host.clear();
    ASSERT_EQ(sync().error, "");
    expect_progress_ends_at_total();
    EXPECT_TRUE(read_file(dir / "a.pak") == content);
    EXPECT_EQ(read_file(dir / "Saves/slot1"), "the player's");
    auto blob = requests_for(content);
    ASSERT_EQ(blob.size(), 1u);
    uint64_t kept = 0;
    ChunkedContent good(content);
    for (size_t i = 0; k.bad_chunk != kIndex && i < k.bad_chunk; ++i)
      kept += good.index.chunks[i].length;
    EXPECT_EQ(blob[0].header("Range"), kept ? "bytes=" + std::to_string(kept) + "-" : "");
  }
}

// Chunks come from any file the check found right, and a chunk several new
// files share is fetched once; the progress counts what really comes over
// the network, and ends where its total said.
TEST_F(ChunkBuildTest, ChunksComeFromEveryRightFileAndEachIsFetchedOnce) {
  // Incompressible: only chunks found on the disk keep the fetch small.
  const std::string kept = test::noise(400 << 10, 21);
  const std::string fresh = test::noise(200 << 10, 22);  // found nowhere on the disk
  const std::string a = kept.substr(0, 200 << 10) + fresh + "a's own";
  const std::string b = fresh + kept.substr(200 << 10) + "b's own";
  publish_chunked("1", {{"Data/kept.pak", kept}});
  ASSERT_EQ(sync().error, "");
  publish_chunked("2", {{"Data/kept.pak", kept}, {"Data/a.pak", a}, {"Data/b.pak", b}});
  server.clear_requests();
  host.clear();
  ASSERT_EQ(sync().error, "");
  expect_installed({{"Data/kept.pak", kept}, {"Data/a.pak", a}, {"Data/b.pak", b}});

  std::map<std::string, int> asked;
  uint64_t frames = 0;
  for (const auto& r : server.requests()) {
    EXPECT_EQ(r.path.rfind("/game/blobs/", 0), std::string::npos) << r.path;
    if (r.path.rfind("/game/chunks/", 0) != 0) continue;
    EXPECT_EQ(++asked[r.path], 1) << r.path << " fetched twice";
    frames += sizes_[r.path];
  }
  EXPECT_LE(frames, fresh.size() + 4 * test::kTestChunks.max)
      << "the new bytes once, and the chunks across their edges";
  EXPECT_FALSE(fs::exists(staging_dir(dir)));

  std::set<uint64_t> totals;
  uint64_t done = 0;
  for (const auto& [name, p] : host.events())
    if (p["phase"] == "downloading") {
      totals.insert(p["total"].get<uint64_t>());
      EXPECT_GE(p["done"].get<uint64_t>(), done) << "the count only grows";
      done = p["done"].get<uint64_t>();
    }
  EXPECT_EQ(totals, std::set<uint64_t>{frames}) << "the size told is the size fetched";
  EXPECT_EQ(done, frames);
}

// Chunks follow the content hosts as blobs do: a host without them, or with
// wrong bytes, is left, and the job completes from the next.
TEST_F(ChunkBuildTest, ChunksComeFromTheMirrors) {
  test::HttpServer wrong, good;
  const std::string content = test::records(400 << 10, 31);
  publish_chunked("1", {{"a.pak", content}});
  ChunkedContent c(content);
  for (const auto& [path, frame] : c.frames) {
    server.route("/game/" + path, [](const Request&) { return Response::text(404, "no"); });
    serve_on(wrong, "/game/" + path, test::zstd_frame(std::string(frame.size(), 'w')));
    serve_on(good, "/game/" + path, frame);
  }
  stop.store(false);
  SyncRequest request{dir, server.url("/game"), "", "m/game.json", false};
  request.mirrors = {wrong.url("/game"), good.url("/game")};
  ASSERT_EQ(Reply::from(run_sync(request, stop, host)).error, "");
  EXPECT_TRUE(read_file(dir / "a.pak") == content);
  EXPECT_EQ(requests_for(content).size(), 0u);
  auto chunk_requests = [](const test::HttpServer& s) {
    size_t n = 0;
    for (const auto& r : s.requests()) n += r.path.rfind("/game/chunks/", 0) == 0;
    return n;
  };
  EXPECT_EQ(chunk_requests(good), c.frames.size());
  // Only the requests already under way when a host failed go to it.
  const size_t kUnderWay = 4;
  EXPECT_LE(chunk_requests(server), kUnderWay) << "the base is left at its first failure";
  EXPECT_LE(chunk_requests(wrong), kUnderWay);
}

// A stop between chunks keeps the ".part" file, a prefix of the new file;
// the next job fetches only the chunks after it, also when it ends mid-chunk.
TEST_F(ChunkBuildTest, AStoppedRebuildResumesFromItsPartFile) {
  const std::string content = test::records(400 << 10, 11);
  ChunkedContent c(content);
  const IndexedChunk& tenth = c.index.chunks[9];
  publish_chunked("1", {{"a.pak", content}});
  server.route("/game/" + chunk_path(tenth.digest), [&](const Request&) {
    stop.store(true);
    return Response::text(200, c.frames[chunk_path(tenth.digest)], "application/octet-stream");
  });
  SyncRequest request{dir, server.url("/game"), "", "m/game.json", false};
  EXPECT_EQ(Reply::from(run_sync(request, stop, host)).error, "cancelled");
  // Whole chunks, however far the writing had come.
  const std::string part = read_file(part_of(content));
  size_t whole = 0;
  uint64_t end = 0;
  while (whole < c.index.chunks.size() && end < part.size()) end += c.index.chunks[whole++].length;
  EXPECT_EQ(end, part.size());
  EXPECT_GT(whole, 0u);
  EXPECT_TRUE(content.compare(0, part.size(), part) == 0);

  // As if killed while the last of them was written.
  write_file(part_of(content), part.substr(0, part.size() - 100));
  publish_chunked("1", {{"a.pak", content}});
  server.clear_requests();
  host.clear();
  ASSERT_EQ(sync().error, "");
  expect_progress_ends_at_total();
  EXPECT_TRUE(read_file(dir / "a.pak") == content);
  EXPECT_EQ(fetched().chunks, c.index.chunks.size() - (whole - 1));
  EXPECT_EQ(requests_for(content).size(), 0u);
}

// The whole program killed outright while it waits for a chunk: the next run
// continues after the chunks already in the ".part" file.
TEST_F(ChunkBuildTest, AKilledRebuildResumes) {
  Settings settings = default_settings();
  settings.install_dir = dir.string();
  ASSERT_TRUE(save_settings(settings).ok());
  const std::string content = test::records(400 << 10, 12);
  ChunkedContent c(content);
  publish_chunked("1", {{"a.pak", content}});
  const std::string tenth = chunk_path(c.index.chunks[9].digest);
  auto asked = std::make_shared<std::atomic<int>>(0);
  server.route("/game/" + tenth, [&, asked](const Request&) {
    Response r = Response::text(200, c.frames[tenth], "application/octet-stream");
    if (asked->fetch_add(1) == 0) {  // the first answer never comes
      r.stall_at = 0;
      r.stall_for = std::chrono::seconds(60);
    }
    return r;
  });
  uint64_t nine = 0;
  for (size_t i = 0; i < 9; ++i) nine += c.index.chunks[i].length;
  const std::string args = R"({"item":"","manifest":"m/game.json","repair":false})";
  test::CliRun run =
      test::cli_interrupted({"call", "sync_item", args}, {part_of(content), nine, {}, "KILL"});
  EXPECT_EQ(run.code, 137) << run.out;
  EXPECT_TRUE(read_file(part_of(content)) == content.substr(0, nine));

  server.clear_requests();
  auto r = platform::run_and_wait(QM_CLI_PATH, {"call", "sync_item", args}, /*capture=*/true);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->exit_code, 0) << r->out;
  EXPECT_TRUE(read_file(dir / "a.pak") == content);
  EXPECT_EQ(fetched().chunks, c.index.chunks.size() - 9);
  EXPECT_EQ(requests_for(content).size(), 0u);
}

}  // namespace
}  // namespace qm
