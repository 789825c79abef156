/*
 * Checks that read_json accepts only one strict document, refusing a byte-order mark, trailing
 * text, a repeated key, invalid UTF-8 and comments. It also checks that read_json keeps unsigned,
 * signed and floating numbers apart, and that a path policy can allow repeated keys in chosen
 * objects. write_json is checked to keep member order.
 */
#include "base/json.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

TEST(ReadJson, RefusesWhatTheDocumentsForbid) {
  const char* refused[] = {
      "\xEF\xBB\xBF{}",      // byte-order mark
      "{} x",                // anything after the document
      "{}{}",                //
      "{\"a\":1,\"a\":2}",   // repeated key
      "",                    //
      "{\"a\":\"\xFF\"}",    // invalid UTF-8
      "{/*c*/}",             // comments
  };
  for (const char* text : refused) EXPECT_FALSE(read_json(text)) << text;
}

TEST(ReadJson, KeepsTheKindOfEveryNumber) {
  auto doc = read_json(R"({"a":18446744073709551615,"b":-1,"c":1.5,"d":1e3,"e":0})");
  ASSERT_TRUE(doc);
  EXPECT_TRUE((*doc)["a"].is_number_unsigned());
  EXPECT_EQ((*doc)["a"].get<uint64_t>(), 18446744073709551615u);
  EXPECT_FALSE((*doc)["b"].is_number_unsigned());
  EXPECT_FALSE((*doc)["c"].is_number_unsigned());
  EXPECT_FALSE((*doc)["d"].is_number_unsigned());
  EXPECT_TRUE((*doc)["e"].is_number_unsigned());
  // One past the uint64 maximum still parses, but not as unsigned.
  EXPECT_FALSE(read_json("18446744073709551616")->is_number_unsigned());
}

TEST(ReadJson, RepeatedKeysFollowThePolicyOfTheirObject) {
  // Only "links" and element 1 of "n" may repeat keys; there the last value wins and moves to the
  // end, so "a":3 follows "b".
  auto only_links = [](const JsonPath& p) { return p == JsonPath{"links"} || p == JsonPath{"n", "1"}; };
  auto doc = read_json(R"(  {"links":{"a":1,"b":2,"a":3},"n":[{},{"x":1,"x":2}]} )", only_links);
  ASSERT_TRUE(doc);
  EXPECT_EQ(write_json(*doc), R"({"links":{"b":2,"a":3},"n":[{},{"x":2}]})");
  EXPECT_FALSE(read_json(R"({"links":{},"links":{}})", only_links));
  // Element 0 of "n" is not on the policy's list, so its repeated key is refused.
  EXPECT_FALSE(read_json(R"({"n":[{"x":1,"x":2}]})", only_links));
}

TEST(WriteJson, KeepsMemberOrderAndWritesUtf8AsItself) {
  Json j;
  j["z"] = "caf\xC3\xA9\t\x01";
  j["a"] = 1;
  EXPECT_EQ(write_json(j), "{\"z\":\"caf\xC3\xA9\\t\\u0001\",\"a\":1}");
}

}  // namespace
}  // namespace qm
