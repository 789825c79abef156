// Large files published as chunks beside their blobs: what lands on the server
// rebuilds each file, is written in an order that never names a missing
// object, and is only reused when its bytes are what its name says.
#include <gtest/gtest.h>

#include "publish/build.h"
#include "publish/channel_edit.h"
#include "publish/check.h"
#include "publish/failure.h"
#include "publish/tree.h"
#include "remote/chunk_index.h"
#include "support/game_data.h"
#include "support/temp_dir.h"
#include "tools/publish_options.h"

namespace qm {
namespace {

using test::read_file;
using test::write_file;

BuildOptions options(const fs::path& folder, const fs::path& root, const std::string& version) {
  BuildOptions o = test::build_options(folder, root, version, "", "Game");
  o.chunks.level = 3;
  o.chunks.threads = 3;
  return o;
}

// The file a manifest entry's chunks make, read through the launcher's own decoders.
std::string rebuilt(const fs::path& srv, const FileEntry& f) {
  auto index = parse_chunk_index(read_file(srv / chunk_index_path(*f.chunks)), f.size);
  if (!index) return "(no index)";
  std::string out, chunk;
  for (const auto& c : index->chunks) {
    if (!decode_chunk(read_file(srv / chunk_path(c.digest)), c, index->params, chunk).ok())
      return "(bad chunk)";
    out += chunk;
  }
  return out;
}

CheckReport checked(const fs::path& srv, const std::string& manifest) {
  Channel c;
  EXPECT_TRUE(set_game(c, srv, manifest).ok());
  EXPECT_TRUE(save_channel(srv, "stable", c).ok());
  return check_tree(srv, {"stable"});
}

TEST(PublishChunks, LargeFilesAlsoAsChunksThatRebuildThem) {
  test::TempDir tmp;
  const std::string big = test::records(3 << 20, 1) + test::noise(1 << 20, 2);
  write_file(tmp / "v1/Game", "program");
  write_file(tmp / "v1/Data/a.pak", big);
  write_file(tmp / "v1/Data/copy.pak", big);
  write_file(tmp / "v1/Data/small.pak", test::records((1 << 20) - 1, 3));
  Result<BuildResult> r = publish_build(options(tmp / "v1", tmp / "srv", "1"));
  ASSERT_TRUE(r.ok()) << failure_text(r.error());
  const Manifest& m = r->manifest;
  ASSERT_EQ(m.files.size(), 4u);
  ASSERT_TRUE(m.files[0].chunks && m.files[1].chunks);
  EXPECT_EQ(m.files[0].chunks, m.files[1].chunks);
  EXPECT_FALSE(m.files[2].chunks) << "below a MiB: whole only";
  EXPECT_FALSE(m.files[3].chunks);
  EXPECT_EQ(rebuilt(tmp / "srv", m.files[0]), big);
  EXPECT_EQ(read_file(blob_path(tmp / "srv", m.files[0].digest.hex())), big) << "the blob stays";
  EXPECT_EQ(r->chunks.files, 1u);
  EXPECT_LT(r->chunks.new_bytes, big.size() * 2 / 3) << "the records compress";
  // The manifest on disk names the index for launchers that read it.
  auto on_disk = parse_manifest(read_file(tmp / "srv" / r->manifest_path));
  ASSERT_TRUE(on_disk);
  EXPECT_EQ(on_disk->files[0].chunks, m.files[0].chunks);

  CheckReport good = checked(tmp / "srv", r->manifest_path);
  EXPECT_TRUE(good.problems.empty()) << good.problems.front();
  EXPECT_EQ(good.indexes, 1u);
  EXPECT_GT(good.chunks, 4u);

  // A new build with a few bytes inserted stores a chunk or two.
  write_file(tmp / "v2/Game", "program");
  write_file(tmp / "v2/Data/a.pak", big.substr(0, 5000) + "patched" + big.substr(5000));
  Result<BuildResult> r2 = publish_build(options(tmp / "v2", tmp / "srv", "2"));
  ASSERT_TRUE(r2.ok()) << failure_text(r2.error());
  EXPECT_GE(r2->chunks.new_chunks, 1u);
  EXPECT_LE(r2->chunks.new_chunks, 2u);

  // Without chunks the tree is the whole-file one.
  BuildOptions whole = options(tmp / "v1", tmp / "plain", "1");
  whole.chunks.enabled = false;
  Result<BuildResult> w = publish_build(whole);
  ASSERT_TRUE(w.ok());
  EXPECT_FALSE(w->manifest.files[0].chunks);
  EXPECT_FALSE(fs::exists(tmp / "plain/chunks"));
  EXPECT_FALSE(fs::exists(tmp / "plain/indexes"));
}

TEST(PublishChunks, ObjectsOnTheServerAreReusedOnlyWhenTheirBytesAreRight) {
  test::TempDir tmp;
  const fs::path srv = tmp / "srv";
  const std::string big = test::records(2 << 20, 4);
  write_file(tmp / "v1/Game", "program");
  write_file(tmp / "v1/a.pak", big);
  Result<BuildResult> r = publish_build(options(tmp / "v1", srv, "1"));
  ASSERT_TRUE(r.ok()) << failure_text(r.error());
  const FileEntry& f = r->manifest.files[1];
  auto index = parse_chunk_index(read_file(srv / chunk_index_path(*f.chunks)), f.size);
  ASSERT_TRUE(index);
  const fs::path blob = blob_path(srv, f.digest.hex());
  const fs::path chunk = srv / chunk_path(index->chunks[0].digest);
  const fs::path index_file = srv / chunk_index_path(*f.chunks);

  // Same sizes, other bytes: check names each, and the next build mends them.
  std::string wrong = big;
  wrong[100] ^= 1;
  write_file(blob, wrong);
  std::string frame = read_file(chunk);
  write_file(chunk, std::string(frame.size(), 'x'));
  std::string index_text = read_file(index_file);
  write_file(index_file, std::string(index_text.size(), ' '));
  CheckReport bad = checked(srv, r->manifest_path);
  std::string all;
  for (const auto& p : bad.problems) all += p + "\n";
  EXPECT_NE(all.find("corrupt blobs/"), std::string::npos) << all;
  EXPECT_NE(all.find("corrupt indexes/"), std::string::npos) << all;
  write_file(index_file, index_text);
  all.clear();
  for (const auto& p : checked(srv, r->manifest_path).problems) all += p + "\n";
  EXPECT_NE(all.find("corrupt chunks/"), std::string::npos) << all;

  write_file(index_file, std::string(index_text.size(), ' '));
  BuildOptions again = options(tmp / "v1", srv, "1");
  ASSERT_TRUE(publish_build(again).ok());
  EXPECT_EQ(read_file(blob), big);
  EXPECT_EQ(read_file(chunk), frame);
  EXPECT_EQ(read_file(index_file), index_text);
  EXPECT_TRUE(checked(srv, r->manifest_path).problems.empty());
}

// Chunks, then indexes, then blobs, then the manifest: a build that stops on
// the way leaves nothing that names what is not there.
TEST(PublishChunks, AStoppedBuildNamesNothingMissing) {
  test::TempDir tmp;
  write_file(tmp / "v1/Game", "program");
  write_file(tmp / "v1/a.pak", test::records(2 << 20, 5));
  write_file(tmp / "srv/indexes", "a file where the folder must go");
  Result<BuildResult> r = publish_build(options(tmp / "v1", tmp / "srv", "1"));
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(fs::exists(tmp / "srv/chunks"));
  EXPECT_FALSE(fs::exists(tmp / "srv/blobs"));
  EXPECT_FALSE(fs::exists(tmp / "srv/manifests"));
}

}  // namespace
}  // namespace qm
