// The local update server: whole files, range requests, and nothing outside
// the served folder.
#include <gtest/gtest.h>

#include <httplib.h>

#include <algorithm>
#include <mutex>

#include "publish/serve.h"
#include "support/temp_dir.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

TEST(Serve, FilesRangesAndNothingOutsideTheFolder) {
  test::TempDir tmp;
  test::write_file(tmp / "srv/blobs/ab/abcdef", "0123456789");
  test::write_file(tmp / "secret.txt", "secret");
  fs::create_directory_symlink(tmp.path(), tmp / "srv/up");
  fs::create_symlink(tmp / "secret.txt", tmp / "srv/blobs/link");

  std::mutex mu;
  std::vector<std::string> log;
  TreeServer server(tmp / "srv", [&](const std::string& line) {
    std::lock_guard<std::mutex> lock(mu);
    log.push_back(line);
  });
  Result<int> bound = server.bind("127.0.0.1", 0);
  int port = bound.ok() ? *bound : -1;
  ASSERT_GT(port, 0) << bound.error().text();
  server.start();

  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(5);
  client.set_read_timeout(5);
  auto whole = client.Get("/blobs/ab/abcdef");
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->status, 200);
  EXPECT_EQ(whole->body, "0123456789");
  auto rest = client.Get("/blobs/ab/abcdef", {{"Range", "bytes=4-"}});
  ASSERT_TRUE(rest);
  EXPECT_EQ(rest->status, 206);
  EXPECT_EQ(rest->body, "456789");
  EXPECT_EQ(rest->get_header_value("Content-Range"), "bytes 4-9/10");

  for (const char* path : {"/../secret.txt", "/blobs/../../secret.txt", "/%2e%2e/secret.txt",
                           "/up/secret.txt", "/blobs/link", "/missing"}) {
    auto r = client.Get(path);
    ASSERT_TRUE(r) << path;
    EXPECT_NE(r->status, 200) << path;
    EXPECT_EQ(r->body.find("secret"), std::string::npos) << path;
  }
  server.stop();
  std::lock_guard<std::mutex> lock(mu);
  // Each request has its own connection and the log line is written after the
  // answer, so the lines may come in any order.
  for (const char* line : {"GET /blobs/ab/abcdef 200", "GET /blobs/ab/abcdef 206 bytes=4-"})
    EXPECT_NE(std::find(log.begin(), log.end(), line), log.end()) << line;
}

}  // namespace
}  // namespace qm
