#include "app/platform/security.hpp"

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>


#include "app/platform/clock.hpp"

namespace qelvan::security {
namespace {

class SecurityTest : public ::testing::Test {
 protected:
  void TearDown() override { clock::set_fixed(std::nullopt); }
  static void fix_epoch(double seconds) {
    clock::set_fixed(clock::TimePoint(std::chrono::duration_cast<clock::TimePoint::duration>(
        std::chrono::duration<double>(seconds))));
  }
};

TEST_F(SecurityTest, HashMatchesStandardPbkdf2Sha256) {
  // Reference value from an independent PBKDF2-HMAC-SHA256 implementation, 200000 iterations.
  auto [hash, salt] = hash_password("密码pass word", "00112233445566778899aabbccddeeff");
  EXPECT_EQ(hash, "e026639494aa769fe1e41a4d2ef0e188ab3059c9a8df68c7cdf7d2de3c7ef599");
  EXPECT_EQ(salt, "00112233445566778899aabbccddeeff");
}

TEST_F(SecurityTest, FreshSaltsGiveDifferentHashesThatOnlyVerifyWithTheirOwnSalt) {
  auto [hash1, salt1] = hash_password("correct horse");
  auto [hash2, salt2] = hash_password("correct horse");
  EXPECT_EQ(hash1.size(), 64u);
  EXPECT_EQ(salt1.size(), 32u);
  EXPECT_NE(salt1, salt2);
  EXPECT_NE(hash1, hash2);
  EXPECT_TRUE(verify_password("correct horse", salt1, hash1));
  EXPECT_TRUE(verify_password("correct horse", salt2, hash2));
  EXPECT_FALSE(verify_password("correct horse", salt2, hash1));
  EXPECT_FALSE(verify_password("correct horse ", salt1, hash1));  // no trimming
}

TEST_F(SecurityTest, VerifyRefusesMalformedInputWithoutThrowing) {
  auto [hash, salt] = hash_password("pw");
  std::string upper = hash;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    const char* name;
    std::string salt, hash;
  } cases[] = {
      {"odd-length salt", salt.substr(1), hash},
      {"non-hex salt", "zz" + salt.substr(2), hash},
      {"upper-case hash", salt, upper},
      {"empty hash", salt, ""},
      {"truncated hash", salt, hash.substr(0, 63)},
  };
  for (const auto& c : cases) EXPECT_FALSE(verify_password("pw", c.salt, c.hash)) << c.name;
  EXPECT_THROW(hash_password("pw", "xyz"), std::invalid_argument);
}

TEST_F(SecurityTest, NewSecretIsSixtyFourLowercaseHexDigits) {
  std::string a = new_secret();
  EXPECT_EQ(a.size(), 64u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos) << a;
  EXPECT_NE(a, new_secret());
}

TEST_F(SecurityTest, TokenBytesMatchTheCanonicalForm) {
  // Reference token made independently: sorted keys, no spaces, \u escapes with a surrogate
  // pair, HMAC-SHA256 keyed with the secret's UTF-8 bytes, unpadded URL-safe Base64.
  fix_epoch(1700000000.75);
  nlohmann::ordered_json payload = {
      {"user", "张三"}, {"b", {1, "😀", {{"z", nullptr}, {"a", true}}}}, {"exp", 1}};
  EXPECT_EQ(canonical_json(payload),
            R"({"b":[1,"\ud83d\ude00",{"a":true,"z":null}],"exp":1,"user":"\u5f20\u4e09"})");
  EXPECT_EQ(sign_token(payload, "kéy-secret"),
            "eyJiIjpbMSwiXHVkODNkXHVkZTAwIix7ImEiOnRydWUsInoiOm51bGx9XSwiZXhwIjoxNzAwMDQzMjAwLC"
            "J1c2VyIjoiXHU1ZjIwXHU0ZTA5In0.dCiR93Dz3ngTLNAJRGXdv7nUBVuKe4-NkpssLXTpKQc");
}

TEST_F(SecurityTest, TokenRoundTripAndMemberOrder) {
  fix_epoch(1700000000);
  auto token = sign_token({{"uid", "u_1"}, {"role", "handler"}}, "secret", 60);
  auto payload = verify_token(token, "secret");
  ASSERT_TRUE(payload.has_value());
  EXPECT_EQ((*payload)["uid"], "u_1");
  EXPECT_EQ((*payload)["exp"], 1700000060);
  EXPECT_EQ(token, sign_token({{"role", "handler"}, {"uid", "u_1"}}, "secret", 60));
  EXPECT_FALSE(verify_token(token, "other secret").has_value());
}

TEST_F(SecurityTest, TokenExpiresAfterItsExp) {
  fix_epoch(1700000000);
  auto token = sign_token({{"exp", 5}}, "s", 10);  // exp replaced, not kept
  fix_epoch(1700000010);
  EXPECT_TRUE(verify_token(token, "s").has_value()) << "still valid at exp";
  fix_epoch(1700000010.001);
  EXPECT_FALSE(verify_token(token, "s").has_value());
}

TEST_F(SecurityTest, TamperedOrMalformedTokensYieldNothing) {
  auto token = sign_token({{"uid", "u_1"}}, "s");
  auto dot = token.find('.');
  std::string changed_body = token;
  changed_body[dot / 2] = changed_body[dot / 2] == 'A' ? 'B' : 'A';
  for (const std::string& bad :
       {std::string(), std::string("nodot"), changed_body, token.substr(0, dot),
        token.substr(0, dot) + ".", "%%%." + token.substr(dot + 1),
        token.substr(0, dot) + ".+/+/", token + "x"}) {
    EXPECT_FALSE(verify_token(bad, "s").has_value()) << bad;
  }
}

// A token whose body we write ourselves, correctly signed, so only the body's content decides.
std::string forge(const std::string& body, const std::string& secret) {
  unsigned char digest[32];
  unsigned int length = 0;
  HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
       reinterpret_cast<const unsigned char*>(body.data()), body.size(), digest, &length);
  return _b64e(body) + "." + _b64e(std::string(reinterpret_cast<char*>(digest), length));
}

TEST_F(SecurityTest, SignedBodiesAreJudgedByTheirContent) {
  fix_epoch(1700000000);
  struct Case {
    const char* body;
    bool accepted;
  } cases[] = {
      {R"({"a":1})", true},             // no exp: never expires
      {R"({"a":1,"exp":0})", true},     // exp 0: never expires
      {R"({"exp":1699999999})", false}, // expired
      {R"({"exp":"later"})", false},
      {"[1,2]", false},
      {"not json", false},
      {"{\"a\":\"\xff\"}", false},     // not UTF-8
  };
  for (const auto& c : cases) {
    EXPECT_EQ(verify_token(forge(c.body, "s"), "s").has_value(), c.accepted) << c.body;
  }
}

TEST_F(SecurityTest, Base64UrlSafeWithoutPadding) {
  struct Case {
    std::string bytes, text;
  } cases[] = {
      {"", ""}, {"f", "Zg"}, {"fo", "Zm8"}, {"foo", "Zm9v"}, {"foob", "Zm9vYg"},
      {std::string("\xfb\xff\xbf", 3), "-_-_"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(_b64e(c.bytes), c.text);
    EXPECT_EQ(_b64d(c.text), c.bytes);
    if (c.text.size() % 4) {
      EXPECT_EQ(_b64d(c.text + std::string(4 - c.text.size() % 4, '=')), c.bytes);
    }
  }
  EXPECT_FALSE(_b64d("Z").has_value());
  EXPECT_FALSE(_b64d("Zm+v").has_value());
  EXPECT_FALSE(_b64d("Z=9v").has_value());
}

}  // namespace
}  // namespace qelvan::security
