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

// Whole and in pieces of every size up to two blocks, so that each place the
// padding and a block's end can fall is met.
TEST(Sha256Test, KnownDigestsWholeAndInPieces) {
  struct Case {
    std::string data;
    const char* hex;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",  // 56 bytes
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
      {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sha256_hex(c.data), c.hex) << c.data.size();
    for (size_t piece = 1; piece <= 128; ++piece) {
      if (c.data.size() > 1000 && piece % 37 != 1) continue;  // the long one: a few sizes
      Sha256 h;
      for (size_t at = 0; at < c.data.size(); at += piece)
        h.update(c.data.data() + at, std::min(piece, c.data.size() - at));
      ASSERT_EQ(h.hex_digest(), c.hex) << c.data.size() << " in pieces of " << piece;
    }
  }
}

// Each engine starts afresh after a digest and after a reset.
TEST(Sha256Test, AfreshAfterDigestAndReset) {
  Sha256 h;
  h.update("abc", 3);
  EXPECT_EQ(h.hex_digest(), sha256_hex("abc"));
  EXPECT_EQ(h.hex_digest(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  h.update("ab", 2);
  h.reset();
  h.update("abc", 3);
  EXPECT_EQ(h.hex_digest(), sha256_hex("abc"));
}

}  // namespace
}  // namespace qm
