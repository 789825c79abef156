#include "base/json.h"

#include <gtest/gtest.h>

#include "support/deep_json.h"

namespace qm {
namespace {

using namespace std::string_literals;
using test::nested;

TEST(ReadJson, RefusesWhatTheDocumentsForbidAndSaysWhy) {
  const std::pair<std::string, std::string> refused[] = {
      {"\xEF\xBB\xBF{}", "byte-order mark"},
      {"{} x", "line 1, column 4"},  // anything after the document
      {"{}{}", "line 1, column 3"},
      {"{\"a\":1,\"a\":2}", "the key \"a\" is repeated"},
      {"", "unexpected end of input"},
      {"{\"a\":\"\xFF\"}", "invalid string"},  // invalid UTF-8
      {"{/*c*/}", "line 1, column 2"},          // comments
      {"18\0"s, "NUL byte"},                    // a NUL byte after the document, with or without more
      {"18\0garbage"s, "NUL byte"},
      {"{}\0"s, "NUL byte"},
      {"{\"a\":1}\0{}"s, "NUL byte"},
      {"\0{}"s, "NUL byte"},
      {"[\"a\0\"]"s, "NUL byte"},  // raw inside a string
      {nested(kMaxJsonDepth + 1), "nested deeper than 512 levels"},
  };
  for (const auto& [text, why] : refused) {
    Result<Json> doc = read_json(text);
    EXPECT_FALSE(doc.ok()) << text;
    std::string error = doc.ok() ? "" : doc.error().args().at(0);
    EXPECT_NE(error.find(why), std::string::npos) << text << " -> " << error;
    EXPECT_FALSE(error.starts_with("[json.exception")) << error;
  }
}

// Nesting ends at kMaxJsonDepth levels, objects and arrays counted alike.
TEST(ReadJson, RefusesNestingBeyondTheBound) {
  auto objects = [](size_t levels) {
    std::string text;
    for (size_t i = 0; i < levels; ++i) text += "{\"a\":";
    return text + "1" + std::string(levels, '}');
  };
  struct Case {
    std::string text;
    bool accepted;
  } const cases[] = {
      {nested(512), true},
      {nested(513), false},
      {objects(512), true},
      {objects(513), false},
      {nested(511, R"({"a":1})"), true},
      {nested(511, R"({"a":[]})"), false},
      {nested(100000), false},
      {std::string(100000, '['), false},  // never closed
  };
  for (const auto& c : cases)
    EXPECT_EQ(read_json(c.text).ok(), c.accepted) << c.text.substr(0, 40);
}

// The library writes, copies and compares a document by recursion, one call
// per level; at the bound that stays well within a thread's stack.
TEST(ReadJson, TheDeepestDocumentIsWrittenCopiedAndCompared) {
  const std::string text = nested(510, R"({"a":{"b":null}})");
  auto doc = read_json(text);
  ASSERT_TRUE(doc.ok());
  EXPECT_EQ(write_json(*doc), text);
  Json copy = *doc;
  EXPECT_EQ(copy, *doc);
  copy[0] = 1;
  EXPECT_NE(copy, *doc);
}

TEST(ReadJson, KeepsTheKindOfEveryNumber) {
  auto doc = read_json(R"({"a":18446744073709551615,"b":-1,"c":1.5,"d":1e3,"e":0})");
  ASSERT_TRUE(doc.ok());
  EXPECT_TRUE((*doc)["a"].is_number_unsigned());
  EXPECT_EQ((*doc)["a"].get<uint64_t>(), 18446744073709551615u);
  EXPECT_FALSE((*doc)["b"].is_number_unsigned());
  EXPECT_FALSE((*doc)["c"].is_number_unsigned());
  EXPECT_FALSE((*doc)["d"].is_number_unsigned());
  EXPECT_TRUE((*doc)["e"].is_number_unsigned());
  EXPECT_FALSE(read_json("18446744073709551616")->is_number_unsigned());
}

TEST(ReadJson, RepeatedKeysFollowThePolicyOfTheirObject) {
  auto only_links = [](const JsonPath& p) { return p == JsonPath{"links"} || p == JsonPath{"n", "1"}; };
  auto doc = read_json(R"(  {"links":{"a":1,"b":2,"a":3},"n":[{},{"x":1,"x":2}]} )", only_links);
  ASSERT_TRUE(doc.ok());
  EXPECT_EQ(write_json(*doc), R"({"links":{"b":2,"a":3},"n":[{},{"x":2}]})");
  EXPECT_FALSE(read_json(R"({"links":{},"links":{}})", only_links).ok());
  EXPECT_FALSE(read_json(R"({"n":[{"x":1,"x":2}]})", only_links).ok());

  // Each member stands where its key came last.
  auto anywhere = [](const JsonPath&) { return true; };
  const char* const repeats[][2] = {
      {R"({"a":1,"b":2,"a":3,"c":4,"b":5,"a":6})", R"({"c":4,"b":5,"a":6})"},
      {R"({"a":{"x":1},"b":[1],"a":[2,{"y":{},"y":[]}],"c":null})",
       R"({"b":[1],"a":[2,{"y":[]}],"c":null})"},
      {R"([{"k":1,"k":2,"k":3},{"k":{"k":1,"k":2},"j":0}])", R"([{"k":3},{"k":{"k":2},"j":0}])"},
  };
  for (const auto& [text, want] : repeats) {
    auto doc = read_json(text, anywhere);
    ASSERT_TRUE(doc.ok()) << text;
    EXPECT_EQ(write_json(*doc), want);
  }
}

TEST(WriteJson, KeepsMemberOrderAndWritesUtf8AsItself) {
  Json j;
  j["z"] = "caf\xC3\xA9\t\x01";
  j["a"] = 1;
  EXPECT_EQ(write_json(j), "{\"z\":\"caf\xC3\xA9\\t\\u0001\",\"a\":1}");
}

}  // namespace
}  // namespace qm
