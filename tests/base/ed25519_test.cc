// The signatures every build must answer alike, whatever its engine
// (tests/cases/signatures.json, made by tests/cases/make_signatures.py).
#include "base/ed25519.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/json.h"

namespace qm {
namespace {

// Two hex digits make one byte; an odd trailing digit is ignored.
std::string bytes_of_hex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

TEST(Ed25519, AnswersTheSharedCases) {
  // The cases file is found through QM_SOURCE_DIR, not the working directory.
  std::ifstream in(std::string(QM_SOURCE_DIR) + "/tests/cases/signatures.json");
  std::stringstream text;
  text << in.rdbuf();
  Result<Json> doc = read_json(text.str());
  // The test stops here, naming the file, when the document cannot be read or has no cases.
  ASSERT_TRUE(doc.ok() && doc->contains("cases")) << "tests/cases/signatures.json";
  size_t valid = 0;
  for (const Json& c : doc->at("cases")) {
    SCOPED_TRACE(c.at("name").get<std::string>());
    std::string key_bytes = bytes_of_hex(c.at("key").get<std::string>());
    // A key must fill the 32 bytes of a PublicKey exactly.
    ASSERT_EQ(key_bytes.size(), 32u);
    PublicKey key;
    std::copy(key_bytes.begin(), key_bytes.end(), key.begin());
    bool want = c.at("valid").get<bool>();
    EXPECT_EQ(ed25519_verify(key, bytes_of_hex(c.at("signature").get<std::string>()),
                             bytes_of_hex(c.at("message").get<std::string>())),
              want);
    valid += want;
  }
  // At least four cases must be valid, so a verifier that answers false for everything cannot
  // pass.
  EXPECT_GE(valid, 4u);
}

}  // namespace
}  // namespace qm
