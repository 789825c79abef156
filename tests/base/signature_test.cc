#include "base/signature.h"

#include <gtest/gtest.h>

#include "base/base64.h"

namespace qm {
namespace {

// Made by `openssl genpkey -algorithm ed25519`; its public key as
// `openssl pkey -pubout -outform DER | tail -c 32 | base64` prints it.
const char kPem[] =
    "-----BEGIN PRIVATE KEY-----\n"
    "MC4CAQAwBQYDK2VwBCIEIGPNU6TAhy++FUgBh5cFq0BivYKUMaSdAPCsCx7qIZSk\n"
    "-----END PRIVATE KEY-----\n";
const char kPublic[] = "ed25519 FmL33e0Lf38sBP3xeUkePF2KRy0vBamjRQX1c3g1uT0=";

const std::string kDoc = "{\"version\":\"1.2.0\"}";

std::string signed_text(const SigningKey& key, const std::string& path, uint64_t issued,
                        std::optional<uint64_t> expires, const std::string& doc = kDoc) {
  Signature s;
  s.path = path;
  s.issued = issued;
  s.expires = expires;
  EXPECT_TRUE(key.sign(s, doc));
  return encode_signature(s);
}

TEST(Signature, KeysReadAsOpenSslWritesThem) {
  auto key = SigningKey::from_pem(kPem);
  ASSERT_TRUE(key);
  EXPECT_EQ(format_public_key(key->public_key()), kPublic);
  auto parsed = parse_public_key(kPublic);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(*parsed, key->public_key());
  auto again = SigningKey::from_pem(key->pem());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->public_key(), key->public_key());

  EXPECT_FALSE(SigningKey::from_pem("-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n"));

  auto lines = parse_key_lines(std::string("# studio keys\n\n") + kPublic + "\r\n" +
                               format_public_key(SigningKey::generate()->public_key()) + "\n");
  ASSERT_TRUE(lines);
  EXPECT_EQ(lines->size(), 2u);
  EXPECT_FALSE(parse_key_lines(std::string(kPublic) + "\nnot a key\n"));
}

PublicKey key_of_hex(const std::string& hex) {
  PublicKey key{};
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<unsigned char>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
  return key;
}

// The encodings of the eight points of small order, then spellings of the
// same points that are not canonical (x = 0 with its sign set, y = p and p + 1).
const char* const kSmallOrder[] = {
    "0000000000000000000000000000000000000000000000000000000000000000",
    "0000000000000000000000000000000000000000000000000000000000000080",
    "0100000000000000000000000000000000000000000000000000000000000000",
    "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
    "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05",
    "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc85",
    "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a",
    "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac03fa",
    "0100000000000000000000000000000000000000000000000000000000000080",
    "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
    "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
    "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
    "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
    "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
};

TEST(Signature, KeyLines) {
  PublicKey studio = *parse_public_key(kPublic);
  std::string raw(reinterpret_cast<const char*>(studio.data()), studio.size());
  std::string ssh_blob = encode_base64(std::string("\0\0\0\x0bssh-ed25519\0\0\0\x20", 19) + raw);
  struct Case {
    std::string name, line;
    bool reads;
  };
  std::vector<Case> cases = {
      {"good", kPublic, true},
      {"spaces and a carriage return around", std::string(" ") + kPublic + "\t\r", true},
      {"trailing = dropped", "ed25519 FmL33e0Lf38sBP3xeUkePF2KRy0vBamjRQX1c3g1uT0", false},
      {"stray bits in the last group", "ed25519 FmL33e0Lf38sBP3xeUkePF2KRy0vBamjRQX1c3g1uT1=", false},
      {"too short", "ed25519 AAAA", false},
      {"another algorithm", "rsa FmL33e0Lf38sBP3xeUkePF2KRy0vBamjRQX1c3g1uT0=", false},
      {"an ssh line", "ssh-ed25519 " + ssh_blob + " studio@example", false},
      {"an ssh blob", "ed25519 " + ssh_blob, false},
      {"two spaces", "ed25519  FmL33e0Lf38sBP3xeUkePF2KRy0vBamjRQX1c3g1uT0=", false},
      {"padding inside", "ed25519 FmL3=e0Lf38sBP3xeUkePF2KRy0vBamjRQX1c3g1uT0=", false},
      {"empty", "", false},
      {"the word alone", "ed25519", false},
      {"the word and a space", "ed25519 ", false},
  };
  for (const char* hex : kSmallOrder)
    cases.push_back({std::string("small order ") + hex, format_public_key(key_of_hex(hex)), false});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_public_key(c.line).has_value(), c.reads) << c.line;
    // The same rule for a line among others, with the number of the one that fails.
    size_t bad = 0;
    auto lines = parse_key_lines("# studio\n\n" + std::string(kPublic) + "\n" + c.line + "\n", &bad);
    EXPECT_EQ(lines.has_value(), c.reads || c.line.empty());
    EXPECT_EQ(bad, lines ? 0u : 4u);
  }
}

// With a key of small order a signature holds without any private key: R the
// neutral point and s = 0 pass the verification equation for every message.
TEST(Signature, SmallOrderKeysVerifyNothing) {
  Signature forged;
  forged.key = key_of_hex(kSmallOrder[2]);
  forged.path = "channels/stable.json";
  forged.issued = 1;
  forged.value = std::string(1, '\x01') + std::string(63, '\0');
  EXPECT_FALSE(verify_signature(forged, kDoc));
  EXPECT_EQ(signature_fault(kDoc, encode_signature(forged), forged.path, {forged.key}, 2).code(),
            "bad signature");
}

TEST(Signature, FaultsInOrder) {
  auto key = SigningKey::from_pem(kPem);
  auto other = SigningKey::generate();
  ASSERT_TRUE(key && other);
  std::vector<PublicKey> trusted = {other->public_key(), key->public_key()};
  const uint64_t now = 1'800'000'000;
  const std::string path = "channels/stable.json";
  std::string good = signed_text(*key, path, now - 10, std::nullopt);
  std::string tampered_sig = good;
  tampered_sig[tampered_sig.find("\"signature\": \"") + 15] ^= 1;

  struct Case {
    const char* name;
    std::string doc;
    std::optional<std::string> sig;
    std::string path;
    std::optional<std::string> fault;
  };
  std::vector<Case> cases = {
      {"good", kDoc, good, path, std::nullopt},
      {"rotated key: the second trusted one", kDoc, signed_text(*other, path, now, std::nullopt),
       path, std::nullopt},
      {"not yet expired", kDoc, signed_text(*key, path, now, now + 1), path, std::nullopt},
      {"missing", kDoc, std::nullopt, path, "missing signature"},
      {"one byte of the document", "{\"version\":\"1.2.1\"}", good, path, "bad signature"},
      {"one byte of the signature", kDoc, tampered_sig, path, "bad signature"},
      {"served under another path", kDoc, good, "channels/beta.json", "bad signature"},
      {"signed for another path", kDoc, signed_text(*key, "channels/beta.json", now, std::nullopt),
       path, "bad signature"},
      {"not a signature file", kDoc, std::string("{}"), path, "bad signature"},
      {"unknown key", kDoc, signed_text(*SigningKey::generate(), path, now, std::nullopt), path,
       "unknown key"},
      {"expired", kDoc, signed_text(*key, path, now - 100, now), path, "expired"},
  };
  for (const auto& c : cases) {
    auto sig = c.sig ? std::optional<std::string_view>(*c.sig) : std::nullopt;
    EXPECT_EQ(signature_fault(c.doc, sig, c.path, trusted, now).code(), c.fault.value_or("")) << c.name;
  }
  EXPECT_EQ(signature_fault(kDoc, good, path, {}, now).code(), "unknown key");
}

TEST(Signature, FileReadsBackAndRefusesOddForms) {
  auto key = SigningKey::from_pem(kPem);
  Signature s;
  s.path = "manifests/1.0.0.json";
  s.issued = 5;
  s.expires = 9;
  ASSERT_TRUE(key->sign(s, kDoc));
  auto back = parse_signature(encode_signature(s));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->path, s.path);
  EXPECT_EQ(back->issued, 5u);
  EXPECT_EQ(back->expires, std::optional<uint64_t>(9));
  EXPECT_EQ(back->value, s.value);
  EXPECT_TRUE(verify_signature(*back, kDoc));

  std::string sig64 = encode_signature(s);
  std::string value = sig64.substr(sig64.find("\"signature\": \"") + 14, 88);
  const std::string head = std::string("{\"key\":\"") + kPublic + "\",";
  for (const std::string& bad : {
           head + "\"path\":\"a\",\"issued\":1}",                                   // no signature
           head + "\"path\":\"a\",\"issued\":-1,\"signature\":\"" + value + "\"}",  // negative time
           head + "\"path\":\"\",\"issued\":1,\"signature\":\"" + value + "\"}",    // empty path
           head + "\"path\":\"a\\nb\",\"issued\":1,\"signature\":\"" + value + "\"}",
           head + "\"path\":\"a\",\"issued\":1,\"expires\":\"soon\",\"signature\":\"" + value + "\"}",
           head + "\"path\":\"a\",\"issued\":1,\"signature\":\"AAAA\"}",  // too short
       })
    EXPECT_FALSE(parse_signature(bad)) << bad;
}

}  // namespace
}  // namespace qm
