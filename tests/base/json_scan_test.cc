#include "base/json_scan.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "support/json_calls.h"

namespace qm {
namespace {

using namespace std::string_literals;

void expect_same(const std::string& text) {
  auto want = test::library_calls(text);
  for (size_t block : {text.size() + 1, size_t{1}, size_t{2}, size_t{7}}) {
    auto got = test::scanned_calls(text, block);
    EXPECT_EQ(got.first, want.first) << "block " << block << ": " << text;
    // Calls made before a refusal are of no account; the answer is.
    if (want.first) EXPECT_EQ(got.second, want.second) << "block " << block << ": " << text;
  }
}

TEST(ScanJson, AnswersAsTheLibraryParser) {
  const std::string cases[] = {
      // documents our readers take
      R"({"version":"1.2","exe":"Game.exe","files":[{"p":"a/b.pak","s":12,"h":"00ff"}]})",
      " \t\r\n[ {} , [] , {\"a\" : [1, -2, 3.5, 1e3, 2E-2, -0, 0.0, true, false, null]} ] \n",
      "\"\"", "0", "-0", "18446744073709551615", "18446744073709551616",
      "-9223372036854775808", "-9223372036854775809", "1e-400", "123456789012345678901234567890",
      R"(["\"\\\/\b\f\n\r\t", "\u0041\u00e9\u20ac\ud83d\ude00", "\u0000"])",
      "[\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\x7F\"]",  // letters of two, three and four bytes
      // documents the library refuses
      "", " ", "{", "[1,]", "{\"a\":1,}", "[1 2]", "{\"a\" 1}", "{1:2}", "01", "1.", ".5", "-",
      "+1", "1e", "1e+", "1e400", "-1e400", "tru", "nul", "True", "[1] x", "{}{}", "/*c*/{}",
      "\"a", "\"\\x\"", "\"\\u12\"", "\"\\ud800\"", "\"\\udc00\"", "\"\\ud800\\u0041\"",
      "\"\x01\"", "\"\t\"", "\"\xFF\"", "\"\xC0\x80\"", "\"\xC2\"", "\"\xE0\x80\x80\"",
      "\"\xED\xA0\x80\"", "\"\xF0\x80\x80\x80\"", "\"\xF4\x90\x80\x80\"", "\"\xF5\x80\x80\x80\"",
      "\"\x80\"", "[\"a\" \"b\"]", "{\"a\":1 \"b\":2}", "[,1]", "]", "}",
  };
  for (const std::string& text : cases) expect_same(text);
}

// Texts near the documents we read, each with one byte changed, dropped or
// doubled: whatever the change, the scanner answers as the library does.
TEST(ScanJson, AnswersAsTheLibraryOnDamagedDocuments) {
  const std::string seeds[] = {
      R"({"version":"b-1","exe":"G.exe","files":{"d/\u00e9.dat":{"s":102,"h":"f5e9","m":17}}})",
      R"([{"p":"x y\\z","s":0,"h":"ab","c":[1.5,-3,{"k":null}]},true,"\ud83d\ude00"])",
  };
  const std::string bytes = "{}[]:,\"\\ -+.0123456789eEtrufalsn\x7F\xC3\xA9\xED\xF4\x80";
  std::mt19937 random(26);
  for (const std::string& seed : seeds) {
    for (int round = 0; round < 3000; ++round) {
      std::string text = seed;
      size_t at = random() % text.size();
      switch (random() % 3) {
        case 0: text[at] = bytes[random() % bytes.size()]; break;
        case 1: text.erase(at, 1); break;
        default: text.insert(at, 1, text[at]); break;
      }
      expect_same(text);
    }
  }
}

}  // namespace
}  // namespace qm
