#include "main/settings.h"

#include <gtest/gtest.h>

#include "support/deep_json.h"
#include "support/temp_dir.h"

namespace qm {
namespace {

using namespace std::string_literals;
using test::nested;

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

class SettingsTest : public ::testing::Test {
 protected:
  test::TempDir dir;
  test::ScopedHome home{dir.path()};
  fs::path file() { return dir / "config/QuillmarshLauncher/settings.json"; }
  fs::path legacy() { return dir / "config/TidewellLauncher/settings.json"; }
};

TEST_F(SettingsTest, FirstStartGivesDefaultsAndWritesNothing) {
  Settings s = load_settings();
  EXPECT_EQ(s.install_dir, (dir / "data/Quillmarsh").string());
  EXPECT_TRUE(s.close_on_launch);
  EXPECT_EQ(s.channel, "stable");
  EXPECT_TRUE(s.wanted_packs.empty());
  EXPECT_FALSE(s.packs_chosen);
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(SettingsTest, SavesTheExactFileFormat) {
  Settings s;
  s.install_dir = "C:\\Games\\Quill \"x\"";
  s.close_on_launch = false;
  s.wanted_packs = {"a", "b_2"};
  ASSERT_FALSE(save_settings(s));
  EXPECT_EQ(read_file(file()),
            "{\n"
            "  \"install_dir\": \"C:\\\\Games\\\\Quill \\\"x\\\"\",\n"
            "  \"close_on_launch\": false,\n"
            "  \"channel\": \"stable\",\n"
            "  \"wanted_packs\": [\n"
            "    \"a\",\n"
            "    \"b_2\"\n"
            "  ],\n"
            "  \"packs_chosen\": false\n"
            "}");
  s.wanted_packs.clear();
  ASSERT_FALSE(save_settings(s));
  EXPECT_NE(read_file(file()).find("\"wanted_packs\": [],\n"), std::string::npos);
  Settings back = load_settings();
  EXPECT_EQ(back.install_dir, s.install_dir);
  EXPECT_FALSE(back.close_on_launch);
}

TEST_F(SettingsTest, LegacyFileIsCopiedOnceAndKept) {
  write_file(legacy(), R"({"install_dir":"/old/place","wanted_packs":["x","x"]})");
  Settings s = load_settings();
  EXPECT_EQ(s.install_dir, "/old/place");
  EXPECT_EQ(s.wanted_packs, (std::vector<std::string>{"x", "x"}));
  EXPECT_TRUE(fs::exists(legacy()));
  EXPECT_EQ(read_file(file()), read_file(legacy()));

  // Once the new file exists the legacy one is ignored.
  write_file(legacy(), R"({"install_dir":"/older"})");
  EXPECT_EQ(load_settings().install_dir, "/old/place");
}

TEST_F(SettingsTest, ParsingRules) {
  struct Case {
    std::string text;
    bool accepted;
  } cases[] = {
      {R"({"install_dir":"/g"})", true},
      {R"( {"install_dir":"/g","other":[1,2],"channel":"beta"} )", true},
      {R"({"close_on_launch":false})", false},  // no install_dir
      {R"({"install_dir":"/g","install_dir":"/h"})", false},
      {R"({"install_dir":"/g","close_on_launch":"yes"})", false},
      {R"({"install_dir":"/g","wanted_packs":null})", false},
      {R"({"install_dir":"/g","wanted_packs":[1]})", false},
      {R"({"install_dir":"/g"} x)", false},
      {"\xEF\xBB\xBF{\"install_dir\":\"/g\"}", false},
      {R"(["install_dir"])", false},
      {"", false},
      {R"({"install_dir":"/g"})" "\0"s, false},
      {R"({"install_dir":"/g"})" "\0garbage"s, false},
      {R"({"install_dir":"/g","other":)" + nested(511) + "}", true},
      {R"({"install_dir":"/g","other":)" + nested(512) + "}", false},
      {R"({"install_dir":"/g","other":)" + nested(100000) + "}", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_settings(c.text).has_value(), c.accepted) << c.text;

  Settings s = *parse_settings(R"({"install_dir":"/g"})");
  EXPECT_TRUE(s.close_on_launch);
  EXPECT_EQ(s.channel, "stable");
  EXPECT_FALSE(s.packs_chosen);
}

TEST_F(SettingsTest, BrokenFileLoadsDefaultsWhole) {
  for (const std::string& text : {R"({"wanted_packs":["a"],"close_on_launch":false})"s,
                                  R"({"install_dir":"/g","close_on_launch":false})" "\0x"s}) {
    write_file(file(), text);
    Settings s = load_settings();
    EXPECT_TRUE(s.close_on_launch) << text;
    EXPECT_EQ(s.install_dir, (dir / "data/Quillmarsh").string());
    EXPECT_TRUE(s.wanted_packs.empty());
  }
}

TEST_F(SettingsTest, SaveFailureIsThePlainErrorText) {
  write_file(dir / "config/QuillmarshLauncher", "a file where the folder must be");
  auto err = save_settings(Settings{});
  ASSERT_TRUE(err);
  EXPECT_NE(err->find("(os error "), std::string::npos) << *err;
}

}  // namespace
}  // namespace qm
