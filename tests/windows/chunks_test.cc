// Files rebuilt from chunks on Windows, against the test server on the build
// machine's side of Wine (tests/windows/http_server.py serves what a test
// writes below its folder): from the old file and a few chunks, back to the
// rest of the whole blob past a fault, and on from a ".part" file left behind.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/json.h"
#include "base/utf8.h"
#include "support/chunked_content.h"
#include "support/game_data.h"
#include "sync/records.h"
#include "sync/sync_files.h"
#include "sync/sync_job.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using test::ChunkedContent;
using test::read_file;
using test::write_file;

class NoEvents : public EventSink {
 public:
  void emit(const std::string&, const Json&) override {}
};

using Files = std::vector<std::pair<std::string, std::string>>;  // path, content

struct Asked {
  std::string path;   // below the base address
  std::string range;  // "-" for none
};

class WindowsChunksTest : public ::testing::Test {
 protected:
  test::TempDir tmp;
  fs::path dir = tmp / "game";
  // Each test's contents below a folder of its own name: no test sees another's.
  std::string root = path_utf8(tmp.path().filename());
  fs::path served = utf8_path(QM_HTTP_FIXTURE) / "files" / utf8_path(root);
  int port = 0;

  void SetUp() override {
    std::ifstream ports(utf8_path(QM_HTTP_FIXTURE) / "ports");
    ports >> port;
    ASSERT_GT(port, 0) << "no test server in " << QM_HTTP_FIXTURE;
    SyncConfig& config = sync_config();
    config = SyncConfig{};
    config.retry_pauses.fill(std::chrono::milliseconds(1));
    config.free_space = [](const fs::path&) { return std::optional<uint64_t>(1ull << 50); };
  }
  void TearDown() override {
    sync_config() = SyncConfig{};
    std::error_code ec;
    fs::remove_all(served, ec);
    fs::remove(served.parent_path() / (root + ".log"), ec);
  }

  // Writes a build whose files are also chunks, each spoilt as a test asks.
  void publish(const std::string& version, const Files& files,
               const std::function<void(ChunkedContent&, Digest&)>& spoil = {}) {
    Manifest m{version, "", {}};
    for (const auto& [p, content] : files) {
      FileEntry e = test::entry(p, content);
      write_file(served / blob_path(content), content);
      ChunkedContent c(content);
      Digest announced = c.index_digest;
      if (spoil) spoil(c, announced);
      write_file(served / chunk_index_path(c.index_digest), c.index_text);
      for (const auto& [path, frame] : c.frames) write_file(served / path, frame);
      e.chunks = announced;
      m.files.push_back(e);
    }
    write_file(served / "m/game.json", write_json(encode_manifest(m)));
  }
  static std::string blob_path(const std::string& content) {
    std::string h = sha256_hex(content);
    return "blobs/" + h.substr(0, 2) + "/" + h;
  }
  fs::path part_of(const std::string& content) {
    return staging_dir(dir) / (sha256_hex(content) + ".part");
  }

  // The job's error text; empty when it succeeded.
  std::string sync() {
    std::atomic<bool> stop{false};
    NoEvents events;
    std::string base = "http://127.0.0.1:" + std::to_string(port) + "/files/" + root;
    Error e = run_sync(SyncRequest{dir, base, "", "m/game.json", false}, stop, events);
    return e.ok() ? "" : e.text();
  }

  // What the server was asked since the last call.
  std::vector<Asked> asked() {
    fs::path log = served.parent_path() / (root + ".log");
    std::ifstream in(log);
    std::vector<Asked> out;
    Asked a;
    while (in >> a.path >> a.range) {
      a.path.erase(0, root.size() + 1);
      out.push_back(a);
    }
    in.close();
    std::error_code ec;
    fs::remove(log, ec);
    return out;
  }
  static size_t count(const std::vector<Asked>& all, const std::string& prefix) {
    size_t n = 0;
    for (const auto& a : all) n += a.path.rfind(prefix, 0) == 0;
    return n;
  }
};

TEST_F(WindowsChunksTest, AnUpdateRebuildsTheFileFromTheOldOneAndAFewChunks) {
  std::string one = test::records(300 << 10, 1) + test::noise(100 << 10, 2) +
                    test::records(200 << 10, 3);
  std::string two = one;
  two.insert(1000, "a new member");
  two[500 << 10] ^= 0x55;
  publish("1", {{"Data/a.pak", one}});
  ASSERT_EQ(sync(), "");
  write_file(dir / "Saves/slot1", "the player's");
  asked();

  publish("2", {{"Data/a.pak", two}});
  ASSERT_EQ(sync(), "");
  EXPECT_TRUE(read_file(dir / "Data/a.pak") == two);
  EXPECT_EQ(read_file(dir / "Saves/slot1"), "the player's");
  std::vector<Asked> all = asked();
  EXPECT_EQ(count(all, "blobs/"), 0u);
  EXPECT_GE(count(all, "chunks/"), 1u);
  EXPECT_LE(count(all, "chunks/"), 8u);
  EXPECT_FALSE(fs::exists(staging_dir(dir)));
}

// The chunks before a bad one stay in the ".part" file; the blob continues
// after them.
TEST_F(WindowsChunksTest, AFaultFallsBackToTheRestOfTheWholeBlob) {
  const size_t kIndex = SIZE_MAX;
  struct Case {
    const char* what;
    size_t bad_chunk;
    std::function<void(ChunkedContent&, Digest&)> spoil;
  } const cases[] = {
      {"no index", kIndex,
       [](ChunkedContent& c, Digest&) { c.index_digest = sha256_digest("elsewhere"); }},
      {"a chunk of other bytes", 3,
       [](ChunkedContent& c, Digest&) {
         std::string& frame = c.frames[chunk_path(c.index.chunks[3].digest)];
         frame = std::string(frame.size(), 'x');
       }},
      {"a missing chunk", 5,
       [](ChunkedContent& c, Digest&) { c.frames.erase(chunk_path(c.index.chunks[5].digest)); }},
  };
  uint64_t seed = 100;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    const std::string content = test::records(400 << 10, ++seed);
    fs::remove_all(dir);
    publish("1", {{"a.pak", content}}, k.spoil);
    ASSERT_EQ(sync(), "");
    EXPECT_TRUE(read_file(dir / "a.pak") == content);
    uint64_t kept = 0;
    ChunkedContent good(content);
    for (size_t i = 0; k.bad_chunk != kIndex && i < k.bad_chunk; ++i)
      kept += good.index.chunks[i].length;
    std::vector<Asked> blob;
    for (const auto& a : asked())
      if (a.path == blob_path(content)) blob.push_back(a);
    ASSERT_EQ(blob.size(), 1u);
    EXPECT_EQ(blob[0].range, kept ? "bytes=" + std::to_string(kept) + "-" : "-");
  }
}

// As if the launcher was killed while it wrote the tenth chunk: the next job
// fetches that chunk and those after it, and nothing whole.
TEST_F(WindowsChunksTest, APartFileLeftBehindIsContinued) {
  const std::string content = test::records(400 << 10, 11);
  ChunkedContent c(content);
  publish("1", {{"a.pak", content}});
  uint64_t nine = 0;
  for (size_t i = 0; i < 9; ++i) nine += c.index.chunks[i].length;
  write_file(part_of(content), content.substr(0, nine + 100));
  ASSERT_EQ(sync(), "");
  EXPECT_TRUE(read_file(dir / "a.pak") == content);
  std::vector<Asked> all = asked();
  EXPECT_EQ(count(all, "chunks/"), c.index.chunks.size() - 9);
  EXPECT_EQ(count(all, "blobs/"), 0u);
}

}  // namespace
}  // namespace qm
