/*
 * Checks read_manifest against parse_manifest on a table of well-formed and malformed texts,
 * requiring the same acceptance and the same decoded fields. It then pins limits both readers
 * share: nothing after the document, a nesting bound of 512, and a text spread over blocks of 1
 * MiB with a key split across an edge. The path tests check that a path is plain only when
 * normalized_path returns it unchanged. They also check RealFolders, which treats a path as
 * outside the install folder once it passes through a directory link.
 */
#include "sync/manifest_reader.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "support/deep_json.h"
#include "sync/paths.h"

namespace qm {
namespace {

using namespace std::string_literals;
using test::nested;

// The streaming reader must judge every document as parse_manifest does.
TEST(ManifestReaderTest, AgreesWithTheDocumentDecoder) {
  // A 64-character digest for cases where a well-formed value matters; short strings such as "x"
  // serve elsewhere.
  const std::string h(64, 'a');
  const std::string f = R"({"p":"a","s":1,"h":")" + h + R"("})";
  // The table mixes accepted texts with refused ones: duplicate keys, null or wrongly typed
  // fields, fractional, negative, quoted or exponent sizes, trailing text, a byte-order mark, a
  // lone lead byte of a UTF-8 sequence, a top-level array or string, an empty text and an unclosed
  // object; only agreement between the readers is required.
  const std::string cases[] = {
      R"({"version":"1","files":[]})",
      R"({"version":"","exe":"G.exe","files":[)" + f + "," + f + "]}",
      R"({"version":"1","files":[)" + f + R"(,{"p":"b","s":1,"h":"A"},{"p":"c","s":1,"h":"x"}]})",
      R"( {"files":[],"version":"2","extra":{"x":[1,{"y":null}]}} )",
      R"({"version":"1","files":[{"p":"a","s":1,"h":"x","url":"u","more":{"k":1}}]})",
      // A chunk index: a digest is used, any other value passes as if absent.
      R"({"version":"1","files":[{"p":"a","s":1,"h":")" + h + R"(","c":")" + h + R"("}]})",
      R"({"version":"1","files":[{"c":"A","p":"a","s":1,"h":"x"},{"p":"b","s":1,"h":"x","c":7}]})",
      R"({"version":"1","files":[{"p":"a","s":1,"h":"x","c":{"k":[1,{"k":2}]}},{"p":"b","s":1,"h":"x","c":[]}]})",
      R"({"version":"1","files":[{"p":"a","s":1,"h":"x","c":null},{"p":"b","s":1,"h":"x","c":-1.5}]})",
      R"({"version":"1","files":[{"p":"a","s":1,"h":"x","c":{"k":1,"k":2}}]})",
      R"({"version":"1","files":[{"p":"a","s":1,"h":"x","c":"x","c":"y"}]})",
      R"({"version":"1","files":[{"p":"a","s":18446744073709551615,"h":""}]})",
      R"({"version":"1","files":[],"extra":{"k":1,"k":2}})",
      R"({"version":"1","files":[],"extra":[{"k":1,"k":2}]})",
      R"({"version":"1","files":[{"p":"a","s":1,"h":"x","u":1,"u":2}]})",
      R"({"version":"1","files":[],"version":"1"})",
      R"({"version":"1","files":[{"p":"a","p":"b","s":1,"h":"x"}]})",
      R"({"version":"1","exe":null,"files":[]})",
      R"({"version":null,"files":[]})",
      R"({"files":[]})",
      R"({"version":"1"})",
      R"({"version":"1","files":{}})",
      R"({"version":"1","files":[1]})",
      R"({"version":"1","files":[["a"]]})",
      R"({"version":"1","files":[{"p":"a","s":1.5,"h":"x"}]})",
      R"({"version":"1","files":[{"p":"a","s":-1,"h":"x"}]})",
      R"({"version":"1","files":[{"p":"a","s":"1","h":"x"}]})",
      R"({"version":"1","files":[{"p":"a","s":1e2,"h":"x"}]})",
      R"({"version":"1","files":[{"p":"a","h":"x"}]})",
      R"({"version":"1","files":[{"p":1,"s":1,"h":"x"}]})",
      R"({"version":"1","files":[{"p":"a","s":1,"h":["x"]}]})",
      R"({"version":["1"],"files":[]})",
      R"({"version":"1","files":[]} x)",
      R"({"version":"1","files":[]})" "\n\t ",
      "\xEF\xBB\xBF" R"({"version":"1","files":[]})",
      "{\"version\":\"\xC3\",\"files\":[]}",
      R"([{"version":"1","files":[]}])",
      R"("text")",
      "",
      "{",
  };
  for (const auto& text : cases) {
    auto expected = parse_manifest(text);
    auto got = read_manifest(text);
    // Acceptance must match first; fields are compared only when both accept.
    ASSERT_EQ(got.has_value(), expected.has_value()) << text;
    if (!got) continue;
    EXPECT_EQ(got->version, expected->version);
    EXPECT_EQ(got->exe, expected->exe);
    // The bad_digest flag and each entry's chunks must agree too, covering the chunk-index cases
    // above.
    EXPECT_EQ(got->bad_digest, expected->bad_digest) << text;
    ASSERT_EQ(got->files.size(), expected->files.size());
    for (size_t i = 0; i < got->files.size(); ++i) {
      EXPECT_EQ(got->files[i].path, expected->files[i].path);
      EXPECT_EQ(got->files[i].size, expected->files[i].size);
      EXPECT_EQ(got->files[i].digest, expected->files[i].digest);
      EXPECT_EQ(got->files[i].chunks, expected->files[i].chunks) << text;
    }
  }
}

// Both readers refuse anything after the document, a NUL byte included, and
// nesting beyond the bound wherever the deep value sits.
TEST(ManifestReaderTest, BothRefuseNulsAndNestingBeyondTheBound) {
  const std::string plain = R"({"version":"1","files":[]})";
  // An ignored member that ends at the given depth of the manifest.
  auto deep_member = [](size_t depth) {
    // nested(depth - 1) inside the top object puts the deepest value at depth; 512 passes and 513
    // fails, so the bound is 512.
    return R"({"version":"1","files":[],"x":)" + nested(depth - 1) + "}";
  };
  auto deep_in_entry = [](size_t depth) {
    // An entry adds the files array and the entry object below the top object, so nested(depth -
    // 3) ends at the same depth.
    return R"({"version":"1","files":[{"p":"a","s":1,"h":"x","x":)" + nested(depth - 3) + "}]}";
  };
  std::string deep_objects = R"({"version":"1","files":[{"p":"a","s":1,"h":"x","x":)";
  // An unclosed run of 100000 objects inside an entry must be refused like a closed nesting of
  // 100000.
  for (int i = 0; i < 100000; ++i) deep_objects += R"({"a":)";
  struct Case {
    std::string text;
    bool accepted;
  } const cases[] = {
      {plain + "\0"s, false},
      {plain + "\0garbage"s, false},
      {plain + "\n\0\n"s, false},
      {deep_member(512), true},
      {deep_member(513), false},
      {deep_in_entry(512), true},
      {deep_in_entry(513), false},
      {deep_member(100000), false},
      {deep_objects, false},
  };
  for (const auto& c : cases) {
    // Only the first 60 bytes are printed, since the deep texts run to hundreds of kilobytes.
    EXPECT_EQ(parse_manifest(c.text).has_value(), c.accepted) << c.text.substr(0, 60);
    EXPECT_EQ(read_manifest(c.text).has_value(), c.accepted) << c.text.substr(0, 60);
  }
}

// A text of several blocks: a key across the edge of two is counted (the
// room for the entries is exact), and a NUL byte in a later block refuses it.
TEST(ManifestReaderTest, ReadsATextOfManyBlocks) {
  const std::string h(64, 'a');
  std::string text = R"({"version":"1","files":[)";
  // Each entry is about 100 bytes, so 30000 of them run the text well past the first block.
  const size_t count = 30000;
  for (size_t i = 0; i < count; ++i)
    text += (i ? "," : "") + (R"({"p":"data/f)" + std::to_string(i) + R"(.dat","s":1,"h":")") +
            h + "\"}";
  text += "]}";
  const size_t edge = size_t{1} << 20;
  // An "h" key starting in the 60 bytes before the edge; the assert checks it starts before the
  // edge.
  size_t key = text.find("\"h\"", edge - 60);
  ASSERT_LT(key, edge);
  // Spaces push the key forward so its opening quote is the first block's last byte and the key
  // spans two blocks.
  text.insert(key, edge - 1 - key, ' ');  // the key starts on the last byte of the first block
  ASSERT_EQ(text.compare(edge - 1, 3, "\"h\""), 0);

  auto read = read_manifest(text);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->files.size(), count);
  // A capacity of exactly 30000 shows the reserved room counted the split key once.
  EXPECT_EQ(read->files.capacity(), count);
  EXPECT_EQ(read->files.back().path, "data/f" + std::to_string(count - 1) + ".dat");

  // Adding 2 * edge minus the remainder makes padded.size() an exact multiple of edge, so the
  // appended byte opens a new block: whitespace passes, a NUL or any other byte refuses.
  std::string padded = text + std::string(2 * edge - text.size() % edge, ' ');
  EXPECT_TRUE(read_manifest(padded + "\n"));
  EXPECT_FALSE(read_manifest(padded + "\0"s));
  EXPECT_FALSE(read_manifest(padded + "x"));
}

TEST(PathsTest, PlainPathsAreTheirOwnNormalForm) {
  // Plain relative paths next to backslashes, doubled or trailing slashes, dot segments, absolute,
  // empty and colon forms, and names with leading dots.
  const char* paths[] = {"a",    "Data/a.pak", "a/b/c", "Data\\a.pak", "a//b", "a/",
                         "./a",  "a/./b",      "a/..",  "/a",          "",     "a:b",
                         ".a/b", "a/.b",       "..a",   ".quillmarsh/x", ".tidewell",
                         ".quillmarshx/y"};
  for (const char* p : paths) {
    auto norm = normalized_path(p);
    bool plain = is_plain_path(p);
    // Any path that normalizes must also get the same target from target_path and path_inside.
    EXPECT_EQ(plain, norm && *norm == p) << p;
    if (norm) {
      EXPECT_EQ(target_path("/games/q", p), *path_inside("/games/q", p)) << p;
    }
  }
}

TEST(PathsTest, RealFoldersSeeEveryLinkOnTheWay) {
  namespace fs = std::filesystem;
  test::TempDir tmp;
  fs::path dir = tmp / "game";
  test::write_file(dir / "a/b/file", "x");
  test::write_file(dir / "f", "a file, not a folder");
  test::write_file(tmp / "elsewhere/x", "x");
  // ext and a/l are directory links leading to a folder outside the install folder.
  fs::create_directory_symlink(tmp / "elsewhere", dir / "ext");
  fs::create_directory_symlink(tmp / "elsewhere", dir / "a/l");
  RealFolders folders(dir);
  // A path past a link is outside; paths through missing folders (a/b/c/d/e, m/n/o) or through a
  // file (f/x) count as inside, and so does the link name ext itself.
  struct Case {
    const char* p;
    bool inside;
  } cases[] = {
      {"top", true},      {"a/b/file", true}, {"ext/x", false},  {"a/b/c/d/e", true},
      {"a/l/x/y", false}, {"f/x", true},      {"m/n/o", true},   {"ext", true},
      {"ext/x", false},  // asked again: a link is never remembered as real
      {"a/l/x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(folders.inside(c.p), c.inside) << c.p;
}

}  // namespace
}  // namespace qm
