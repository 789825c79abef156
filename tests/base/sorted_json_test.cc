#include "base/sorted_json.h"

#include <gtest/gtest.h>

#include "support/deep_json.h"

namespace qm {
namespace {

using namespace std::string_literals;
using test::nested;

TEST(SortedJson, WritesTheNormalSpelling) {
  const std::string cases[][2] = {
      {R"( {"b":1, "a":[{"d":1,"c":2}, []], "c":{}} )", R"({"a":[{"c":2,"d":1},[]],"b":1,"c":{}})"},
      // Of a repeated key the last value counts, at every depth.
      {R"({"k":1,"j":0,"k":{"x":1,"x":[2]},"k":{"y":{"z":1,"z":2}}})", R"({"j":0,"k":{"y":{"z":2}}})"},
      // Keys in the order of their bytes once unescaped: "\"" (0x22) before
      // "a", "é" (0xC3 0xA9) after "z", and a control character first.
      {R"({"z":1,"\u00e9":2,"a":3,"\"":4,"\u0001":5,"é2":6})",
       "{\"\\u0001\":5,\"\\\"\":4,\"a\":3,\"z\":1,\"\xC3\xA9\":2,\"\xC3\xA9" "2\":6}"},
      // Numbers: integers in their plain form, fractions and exponents as
      // published; texts with the writer's escapes.
      {R"([-0,-12,18446744073709551615,1E14,2.50,-1e-7,"\/\u0041\t",true,null])",
       R"([0,-12,18446744073709551615,1E14,2.50,-1e-7,"/A\t",true,null])"},
      {R"("text")", R"("text")"},
  };
  for (const auto& [text, want] : cases) {
    auto got = sorted_json(text);
    ASSERT_TRUE(got) << text;
    EXPECT_EQ(*got, want) << text;
    EXPECT_EQ(sorted_json(*got), *got) << "the normal spelling is its own";
  }
  // As deep as any reader allows, with the list of open containers alone.
  auto deep = sorted_json(nested(511, R"({"b":1,"a":2})"));
  ASSERT_TRUE(deep);
  EXPECT_EQ(*deep, nested(511, R"({"a":2,"b":1})"));
}

TEST(SortedJson, RefusesWhatReadJsonRefuses) {
  for (const std::string& text : {"{"s, "{} x"s, "[1,]"s, "\xEF\xBB\xBF{}"s, "{}\0"s,
                                  "\"\xFF\""s, "1e400"s, nested(513)}) {
    EXPECT_FALSE(sorted_json(text)) << text.substr(0, 20);
  }
}

}  // namespace
}  // namespace qm
