#include "base/sha256.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace qm
