#include "base/sha256.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace qm {
namespace {

TEST(DigestTest, ReadsOnlyLowerCaseHexOfItsLength) {
  const std::string abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  ASSERT_EQ(sha256_hex("abc"), abc);
  ASSERT_TRUE(parse_digest(abc));
  EXPECT_EQ(*parse_digest(abc), sha256_digest("abc"));
  EXPECT_EQ(parse_digest(abc)->hex(), abc);
  EXPECT_TRUE(parse_digest(std::string(64, '0')));

  auto with = [&](size_t at, char c) {
    std::string t = abc;
    t[at] = c;
    return t;
  };
  const std::string refused[] = {
      "",
      abc.substr(1),
      abc + "0",
      with(0, 'B'),  // upper case names the same bytes, but is not the published form
      with(63, 'g'),
      with(10, '\0'),
      with(20, '\xff'),
      with(31, ' '),
      with(40, '/'),  // one below '0'
      with(41, ':'),  // one above '9'
      with(42, '`'),  // one below 'a'
  };
  for (const auto& t : refused) EXPECT_FALSE(parse_digest(t)) << t;
}

// Each engine, fed in pieces of odd sizes, and afresh after each digest.
TEST(Sha256Test, StreamedAndReused) {
  const std::string million(1000000, 'a');
  Sha256 h;
  for (size_t at = 0, step = 1; at < million.size(); at += step, step = step * 3 % 65521 + 1)
    h.update(million.data() + at, std::min(step, million.size() - at));
  EXPECT_EQ(h.hex_digest(), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  EXPECT_EQ(h.hex_digest(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  h.update("ab", 2);
  h.reset();
  h.update("abc", 3);
  EXPECT_EQ(h.hex_digest(), sha256_hex("abc"));
}

}  // namespace
}  // namespace qm
