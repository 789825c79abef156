/*
 * Tests group_blobs and fetch_blob against the fixture's local HTTP server. Each fetch test routes
 * a blob's address to a handler and may leave a .part file in the staging folder as if from an
 * earlier attempt. It then runs one fetch through a DownloadContext and checks the placed file,
 * the progress counters and the requests the server logged. Every context shares the fixture's one
 * client, cancel flag and progress record, so a test can set the flag from another thread or reset
 * counters between cases.
 */
#include "sync/download.h"

#include <gtest/gtest.h>

#include "sync/sync_fixture.h"

namespace qm {
namespace {

using test::read_file;
using test::Request;
using test::Response;
using test::write_file;

class DownloadTest : public test::SyncFixture {
 protected:
  HttpClient client;
  std::atomic<bool> cancel{false};
  SyncProgress progress;

  // Builds a new context on each call around the same client, flag and progress, so a set cancel
  // flag or counted bytes carry over to later fetches in one test; pauses of 1 ms keep any retry
  // wait short.
  DownloadContext context() {
    DownloadContext ctx;
    ctx.install_dir = dir;
    ctx.staging = staging_dir(dir);
    ctx.base = server.url("/game");
    ctx.client = &client;
    ctx.cancel = &cancel;
    ctx.progress = &progress;
    ctx.pauses.fill(std::chrono::milliseconds(1));
    return ctx;
  }
};

// Digests x, y, x, z, y give three groups: a with c, b with e, then d alone; groups follow the
// order in which each digest first appears, and entries keep their fetch order.
TEST(GroupBlobsTest, OneGroupPerDigestInFirstOccurrenceOrder) {
  std::vector<FileEntry> fetch = {test::entry("a", "x"), test::entry("b", "y"),
                                  test::entry("c", "x"), test::entry("d", "z"),
                                  test::entry("e", "y")};
  BlobGroups blobs = group_blobs(fetch);
  std::vector<std::vector<std::string>> got;
  for (const auto& g : blobs.groups) {
    got.emplace_back();
    for (const auto& e : g.entries) got.back().push_back(e.path);
  }
  EXPECT_EQ(got, (std::vector<std::vector<std::string>>{{"a", "c"}, {"b", "e"}, {"d"}}));
  EXPECT_EQ(blobs.groups[1].digest(), sha256_digest("y"));
  // An empty fetch list yields no groups at all.
  EXPECT_TRUE(group_blobs({}).groups.empty());
}

// Bytes thrown away are taken back from `done`, so a finished content counts
// once; `fetched` counts what came over the network, never what was kept.
TEST_F(DownloadTest, DoneCountsTheContentOnceWhateverWasThrownAway) {
  std::string content(300000, 'q');
  // A varying pattern, so that bytes kept at a wrong offset would not match the content.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 31 + i / 997);
  auto shared = std::make_shared<const std::string>(content);
  // Each case seeds the .part and names the bytes expected over the network: a true 206 resume
  // after 1000 kept bytes fetches 299000; a server ignoring Range sends all 300000 with 200; a
  // complete but wrong part or an over-long part is fetched whole; a complete right part is placed
  // with 0 fetched.
  struct Case {
    const char* name;
    std::string part;
    bool ignore_range;
    uint64_t fetched;
  } cases[] = {
      {"half, 206", content.substr(0, 1000), false, content.size() - 1000},
      {"half, 200", content.substr(0, 1000), true, content.size()},
      {"complete and wrong", std::string(content.size(), 'w'), false, content.size()},
      {"too long", content + "x", false, content.size()},
      {"complete and right", content, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty install folder.
    fs::remove_all(dir);
    // Progress is shared by all cases, so the phase totals and the network counter are reset each
    // time.
    progress.set_phase("downloading", content.size(), 1);
    progress.fetched = 0;
    bool ignore = c.ignore_range;
    // Answering as if the request carried no Range makes the server send the whole content with
    // 200, even to a resume.
    server.route(blob_path(content), [shared, ignore](const Request& req) {
      return Response::bytes(shared, ignore ? Request{} : req);
    });
    write_file(part_of(content), c.part);
    BlobGroups blobs = group_blobs({test::entry("x.dat", content)});
    auto out = fetch_blob(blobs.groups[0], context());
    ASSERT_TRUE((out).ok()) << (out).error().text();
    EXPECT_EQ(read_file(dir / "x.dat"), content);
    // done equals the content size in every case, including those that threw away kept bytes.
    EXPECT_EQ(progress.done.load(), content.size());
    EXPECT_EQ(progress.files_done.load(), 1u);
    EXPECT_EQ(progress.fetched.load(), c.fetched);
  }
}

TEST_F(DownloadTest, CancelKeepsWhatArrivedAndAnswersTheBareWord) {
  std::string content(600000, 'c');
  auto shared = std::make_shared<const std::string>(content);
  server.route(blob_path(content), [&, shared](const Request& req) {
    Response r = Response::bytes(shared, req);
    // The server pauses 300 ms after 300000 bytes, so the fetch is still in flight when the
    // stopper sees the .part pass 256 KiB.
    r.stall_at = 300000;
    r.stall_for = std::chrono::milliseconds(300);
    return r;
  });
  fs::create_directories(staging_dir(dir));
  BlobGroups blobs = group_blobs({test::entry("x.dat", content)});
  std::thread stopper([&] {
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::error_code ec;
    // A missing .part sets ec, which keeps the loop waiting rather than reading a size.
    while (fs::file_size(part_of(content), ec) < 256 * 1024 || ec) {
      if (std::chrono::steady_clock::now() > give_up) break;  // the checks below then fail
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    cancel = true;
  });
  auto out = fetch_blob(blobs.groups[0], context());
  stopper.join();
  EXPECT_EQ((out).error().text(), "cancelled");
  EXPECT_GE(fs::file_size(part_of(content)), 256u * 1024);
  EXPECT_EQ(requests_for(content).size(), 1u);  // no retry once stopped
  EXPECT_FALSE(fs::exists(dir / "x.dat"));

  // Stopped before it starts: a complete content is still placed, nothing is requested.
  write_file(part_of(content), content);
  // Clears the log so the checks that follow count only new requests.
  server.clear_requests();
  // The cancel flag is still set from above.
  out = fetch_blob(blobs.groups[0], context());
  EXPECT_TRUE((out).ok());
  EXPECT_EQ(read_file(dir / "x.dat"), content);
  fs::remove(dir / "x.dat");
  // A 10-byte part would need a request, and with the flag set the fetch answers cancelled
  // instead.
  write_file(part_of(content), content.substr(0, 10));
  EXPECT_EQ(fetch_blob(blobs.groups[0], context()).error().text(), "cancelled");
  EXPECT_EQ(blob_requests(), 0u);
}

// A .part name that a hard link shares with another file is never appended
// to: the name goes, the file stays as it was, and the content comes whole.
TEST_F(DownloadTest, AHardLinkedPartFileIsNeverAppendedTo) {
  std::string content(300000, 'h');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 17 + i / 331);
  serve_blob(content);
  // Its first bytes are the content's: to a resume it looks like half a download.
  write_file(tmp / "players.dat", content.substr(0, 1000));
  fs::create_directories(staging_dir(dir));
  // The .part name becomes a second link to players.dat, giving that file a link count of 2.
  fs::create_hard_link(tmp / "players.dat", part_of(content));
  BlobGroups blobs = group_blobs({test::entry("x.dat", content)});
  progress.set_phase("downloading", content.size(), 1);

  auto out = fetch_blob(blobs.groups[0], context());
  ASSERT_TRUE(out.ok()) << out.error().text();
  EXPECT_EQ(read_file(tmp / "players.dat"), content.substr(0, 1000));
  // A count back at 1 with unchanged bytes shows the .part name was removed rather than the shared
  // file rewritten.
  EXPECT_EQ(fs::hard_link_count(tmp / "players.dat"), 1u);
  EXPECT_EQ(read_file(dir / "x.dat"), content);
  auto sent = requests_for(content);
  ASSERT_EQ(sent.size(), 1u);
  // No Range header: the 1000 bytes seeded through the link were not resumed from.
  EXPECT_FALSE(sent[0].has_header("Range"));
  EXPECT_EQ(progress.done.load(), content.size());
}

}  // namespace
}  // namespace qm
