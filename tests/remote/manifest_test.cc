/*
 * Tests manifest handling. safe_relative_path splits an entry's path into names or refuses it, and
 * is_plain_path must refuse whatever that refuses. path_inside joins accepted text under an
 * install root. decode_manifest, parse_manifest and validate_manifest turn JSON into a Manifest
 * and check its entries. The path examples cover both separators, dot segments, absolute and drive
 * forms, the state folder's names, device names, and characters Windows refuses or trims. A random
 * search then checks that nothing accepted escapes the root.
 */
#include "remote/manifest.h"

#include <gtest/gtest.h>

#include <random>

namespace qm {
namespace {

// A digest of the right length in lowercase that validation accepts; the cases vary its length and
// letter case.
const std::string kDigest(64, 'a');

// Joins names with '|' so a name list compares as one string; for example,
// {"bin","x64","Game.exe"} gives "bin|x64|Game.exe".
std::string join(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : "|") + n;
  return out;
}

TEST(SafeRelativePath, Examples) {
  struct Case {
    std::string in;
    const char* names;  // nullptr: refused
  } cases[] = {
      {"Game.exe", "Game.exe"},
      {"bin/x64\\Game.exe", "bin|x64|Game.exe"},
      {"data//maps/./a.map", "data|maps|a.map"},
      {"data/", "data"},
      {"./Game.exe", nullptr},
      {"../x", nullptr},
      {"a/../b", nullptr},
      {"/abs", nullptr},
      {"\\\\server\\share", nullptr},
      {"C:\\Game.exe", nullptr},
      {"a:b", nullptr},
      {"", nullptr},
      {"//", nullptr},
      {"a/..", nullptr},
      {".", nullptr},
      {"a/.", "a"},
      {std::string("a\0b", 3), nullptr},
      // The launcher's state folder, by the name the file system would open.
      {".quillmarsh/state.json", nullptr},
      {".quillmarsh", nullptr},
      {".quillmarsh\\tmp\\x.part", nullptr},
      {"./.quillmarsh/x", nullptr},
      {"a/../.quillmarsh", nullptr},
      {".tidewell/pack-x.json", nullptr},
      {"data/.quillmarsh/x", "data|.quillmarsh|x"},
      {".quillmarsh2/x", ".quillmarsh2|x"},
      // Names Windows opens as something else: the state folder in another
      // letter case or by its short name, a device, a name it trims.
      {".QUILLMARSH/x", nullptr},
      {".TideWell\\x", nullptr},
      {"QUILLM~1/state.json", nullptr},
      {"qu3f1a~12.x/y", nullptr},
      {"data/QUILLM~1/x", "data|QUILLM~1|x"},
      {"a~/b", "a~|b"},
      {"CON", nullptr},
      {"data/nul.txt", nullptr},
      {"Aux.tar.gz", nullptr},
      {"prn  .log", nullptr},
      {"lpt9", nullptr},
      {"COM0/x", nullptr},
      {"com\xC2\xB9", nullptr},
      {"conout$", nullptr},
      {"CONSOLE", "CONSOLE"},
      {"com10", "com10"},
      {"lpt", "lpt"},
      {"x.con", "x.con"},
      {"a./b", nullptr},
      {"a/b ", nullptr},
      {"...", nullptr},
      {" a/.b", " a|.b"},
      {"a<b", nullptr},
      {"a>b", nullptr},
      {"a\"b", nullptr},
      {"a|b", nullptr},
      {"a?b", nullptr},
      {"a*b", nullptr},
      {"a\tb", nullptr},
      {"a\x1f" "b", nullptr},
      {"a\x7f" "b", "a\x7f" "b"},
      {"Zo\xC3\xAB/\xD0\x94", "Zo\xC3\xAB|\xD0\x94"},
  };
  for (const auto& c : cases) {
    auto got = safe_relative_path(c.in);
    if (c.names) {
      ASSERT_TRUE(got) << c.in;
      EXPECT_EQ(join(*got), c.names) << c.in;
    } else {
      EXPECT_FALSE(got) << c.in << " gave " << join(*got);
      EXPECT_FALSE(is_plain_path(c.in)) << c.in;  // the fast path refuses it too
    }
  }
}

// Whatever text it accepts stays strictly inside the install folder.
TEST(SafeRelativePath, NothingAcceptedLeavesTheFolder) {
  // Pieces include both separators, dot segments, a colon, a tilde, a space and a multi-byte name,
  // so short random strings reach most refusal rules.
  const std::string alphabet[] = {"a", "B", ".", "..", "/", "\\", ":", "~", " ", "\0", "é", "x.y"};
  // A fixed seed keeps every run identical.
  std::mt19937 rng(20261215);
  const std::filesystem::path root = "/games/Q";
  int accepted = 0;
  for (int i = 0; i < 200000; ++i) {
    std::string t;
    // Each string is built from 0 to 8 pieces.
    int len = rng() % 9;
    for (int k = 0; k < len; ++k) t += alphabet[rng() % std::size(alphabet)];
    auto names = safe_relative_path(t);
    if (!names) continue;
    ++accepted;
    ASSERT_FALSE(names->empty()) << t;
    std::filesystem::path p = *path_inside(root, t);
    // After normalising, the path relative to the root must be non-empty, must not start with
    // "..", and must not be ".". In other words, it lies strictly below /games/Q.
    std::filesystem::path norm = p.lexically_normal();
    auto rel = norm.lexically_relative(root);
    ASSERT_FALSE(rel.empty()) << t;
    ASSERT_NE(*rel.begin(), "..") << t;
    ASSERT_NE(rel, ".") << t;
    for (const auto& n : *names) {
      ASSERT_TRUE(n != "." && n != ".." && !n.empty()) << t;
      // No accepted name may still contain a separator, a colon or a NUL.
      ASSERT_EQ(n.find_first_of(std::string("/\\:\0", 4)), std::string::npos) << t;
    }
  }
  // Requiring over 1000 acceptances shows the checks inside the loop actually ran.
  EXPECT_GT(accepted, 1000);
}

TEST(ValidateManifest, Rules) {
  // Built through the decoder: a digest's rule is judged there, and
  // validation reports it by the entry's path, in entry order.
  auto with = [](std::string exe, std::vector<std::pair<std::string, std::string>> files) {
    Json list = Json::array();
    // Every entry gets size 1, so only paths and digests vary between cases.
    for (const auto& [p, h] : files) list.push_back(Json{{"p", p}, {"s", uint64_t{1}}, {"h", h}});
    return *decode_manifest(Json{{"version", "1.0"}, {"exe", exe}, {"files", list}});
  };
  // Upper-case hex of the right length is still refused.
  std::string upper(64, 'A');
  struct Case {
    Manifest m;
    const char* error;  // nullptr: valid
  } cases[] = {
      {with("", {}), nullptr},
      {with("bin/Game.exe", {{"bin/Game.exe", kDigest}}), nullptr},
      {with("../Game.exe", {{"a", kDigest}}), "bad_manifest|exe"},
      {with("", {{"ok", kDigest}, {"x", upper}, {"y", upper}}), "bad_manifest|x"},
      {with("", {{"x", kDigest.substr(1)}}), "bad_manifest|x"},
      {with("", {{"x", kDigest + "a"}}), "bad_manifest|x"},
      {with("", {{"x", ""}}), "bad_manifest|x"},
      {with("", {{"C:\\x", kDigest}, {"../y", kDigest}}), "bad_manifest|C:\\x"},
      {with("", {{"ok", kDigest}, {"../y", kDigest}, {"x", upper}}), "bad_manifest|../y"},
      {with("", {{"ok", kDigest}, {"a/aux.dat", kDigest}}), "bad_manifest|a/aux.dat"},
      // Entries that cannot both be in place; the later one is named.
      {with("", {{"Data/a.pak", kDigest}, {"data/A.PAK", kDigest}}), "bad_manifest|data/A.PAK"},
      {with("", {{"Data/a", kDigest}, {"b", kDigest}, {"DATA\\a", kDigest}}),
       "bad_manifest|DATA\\a"},
      {with("", {{"Zo\xC3\xAB", kDigest}, {"ZO\xC3\x8B", kDigest}}), "bad_manifest|ZO\xC3\x8B"},
      {with("", {{"\xD0\x94/x", kDigest}, {"\xD0\xB4/x", kDigest}}), "bad_manifest|\xD0\xB4/x"},
      {with("", {{"a", kDigest}, {"a", std::string(64, 'b')}}), "bad_manifest|a"},
      {with("", {{"d/a", kDigest}, {"d\\a", std::string(64, 'b')}}), "bad_manifest|d\\a"},
      // One file listed twice in one spelling, or two files in folders of
      // different case, are fine.
      {with("", {{"Data/a", kDigest}, {"Data/a", kDigest}, {"Data\\a", kDigest}}), nullptr},
      {with("", {{"Data/a", kDigest}, {"DATA/b", kDigest}}), nullptr},
  };
  // Where several entries are bad, the first in entry order is named: "x" before "y", and "C:\\x"
  // before "../y". Paths that differ only in letter case or separator collide, and the later entry
  // is named.
  for (const auto& c : cases) {
    auto err = validate_manifest(c.m);
    if (c.error) {
      ASSERT_FALSE(err.ok());
      EXPECT_EQ(err.text(), c.error);
    } else {
      EXPECT_TRUE(err.ok()) << err.text();
    }
  }
}

TEST(DecodeManifest, Rules) {
  // The digest wrapped in quotes, ready to splice into the JSON texts below.
  std::string h = "\"" + kDigest + "\"";
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {R"({"version":"1","files":[]})", true},
      {R"({"version":"","exe":"G","files":[{"p":"a","s":0,"h":)" + h + R"(,"url":"x"}],"x":1})", true},
      {R"({"version":"1","exe":null,"files":[]})", false},
      {R"({"files":[]})", false},
      {R"({"version":"1"})", false},
      {R"({"version":"1","files":[],"version":"2"})", false},
      {R"({"version":"1","files":[{"p":"a","s":1.5,"h":)" + h + "}]}", false},
      {R"({"version":"1","files":[{"p":"a","s":-1,"h":)" + h + "}]}", false},
      {R"({"version":"1","files":[{"p":"a","s":"1","h":)" + h + "}]}", false},
      {R"({"version":"1","files":[{"p":"a","h":)" + h + "}]}", false},
      {R"({"version":"1","files":[{"p":"a","p":"b","s":1,"h":)" + h + "}]}", false},
      {R"({"version":"1","files":[]} [])", false},
      {R"("version")", false},
  };
  // Rejected inputs are a null exe, a missing version or files, a repeated key, a size that is
  // fractional, negative, a string or absent, text after the object, and a non-object. Unknown
  // keys such as "url" and "x" are accepted.
  for (const auto& c : cases) EXPECT_EQ(parse_manifest(c.text).has_value(), c.ok) << c.text;
  auto m = parse_manifest(cases[1].text);
  // cases[1] sets exe to "G"; a manifest without exe decodes it as empty.
  EXPECT_EQ(m->exe, "G");
  EXPECT_EQ(parse_manifest(cases[0].text)->exe, "");
}

}  // namespace
}  // namespace qm
