// Reading request bodies: the lenient Base64 decoder and the in-place object reader that the
// upload route uses, which must accept and read exactly what the ordinary JSON reader does.
#include <gtest/gtest.h>

#include "app/api/base64.hpp"
#include "app/api/json_string.hpp"
#include "app/api/request_body.hpp"

namespace qelvan::api {
namespace {

struct DecodeCase {
  std::string text;
  Base64Result result;
  std::string bytes;
};

TEST(Base64, LenientStandardAlphabet) {
  const std::vector<DecodeCase> cases = {
      {"", Base64Result::ok, ""},
      {"YWJj", Base64Result::ok, "abc"},
      {"YWI=", Base64Result::ok, "ab"},
      {"YQ==", Base64Result::ok, "a"},
      {"Y W\r\nJ j\n", Base64Result::ok, "abc"},
      {"YW-J*j", Base64Result::ok, "abc"},  // characters outside the alphabet are skipped
      {"=YWJj", Base64Result::ok, "abc"},   // padding before two data characters is skipped
      {"YQ==YWJj", Base64Result::ok, "a"},  // a complete padding ends the data
      {"YWJjZA===", Base64Result::ok, "abcd"},
      {"+/+/", Base64Result::ok, "\xfb\xff\xbf"},
      {"====", Base64Result::ok, ""},
      {"Y", Base64Result::malformed, ""},
      {"YQ", Base64Result::malformed, ""},
      {"YQ=", Base64Result::malformed, ""},
      {"YWJjY", Base64Result::malformed, ""},
      {"YWJj\xc3\xa9", Base64Result::malformed, ""},
      {"YQ==\xc3\xa9", Base64Result::malformed, ""},  // not ASCII, even after the padding
  };
  for (const DecodeCase& c : cases) {
    std::string out;
    EXPECT_EQ(decode_base64(c.text, out, 1000), c.result) << c.text;
    if (c.result == Base64Result::ok) {
      EXPECT_EQ(out, c.bytes) << c.text;
    }
  }
}

TEST(Base64, LimitCountsWithoutStoringTheExcess) {
  std::string out;
  EXPECT_EQ(decode_base64("YWJj", out, 3), Base64Result::ok);
  EXPECT_EQ(decode_base64("YWJjZA==", out, 3), Base64Result::too_large);
  EXPECT_EQ(out.size(), 3u);
  // A malformed text is reported as such even when it is also too long.
  EXPECT_EQ(decode_base64("YWJjYWJjY", out, 3), Base64Result::malformed);
}

struct BodyCase {
  std::string label;
  std::string text;
};

const std::vector<BodyCase>& body_cases() {
  static const std::vector<BodyCase> cases = {
      {"plain", R"({"filename":"a.txt","content":"eA==","mime":"text/plain"})"},
      {"spaced", " \n{ \"content\" : \"eA==\" , \"n\" : [1, {\"a\": \"}\"}] }\t"},
      {"empty object", "{}"},
      {"content not a string", R"({"content": 5, "filename": "x"})"},
      {"content null", R"({"content": null})"},
      {"content object", R"({"content": {"x": "y"}})"},
      {"escaped key", R"({"cont\u0065nt":"eA==","b":true})"},
      {"duplicate string then number", R"({"content":"eA==","content":7})"},
      {"duplicate number then string", R"({"content":7,"content":"eA=="})"},
      {"escapes in content", R"({"content":"a\/b\n\u00e9\ud83d\ude00\"\\"})"},
      {"unicode content", "{\"content\":\"中文\"}"},
      {"numbers", R"({"a":-1.5e3,"b":0,"c":1E+2,"d":true,"e":false,"f":null})"},
      {"nested deep", "{\"a\":" + std::string(100, '[') + std::string(100, ']') + "}"},
      {"too deep", "{\"a\":" + std::string(600, '[') + std::string(600, ']') + "}"},
      // refused ones
      {"empty", ""},
      {"array", "[1]"},
      {"number", "3"},
      {"unterminated", R"({"content":"eA==)"},
      {"missing colon", R"({"content" "eA=="})"},
      {"trailing comma", R"({"content":"eA==",})"},
      {"leading comma", R"({,"content":"eA=="})"},
      {"two objects", R"({"a":1}{"b":2})"},
      {"bad literal", R"({"a":tru})"},
      {"bad number", R"({"a":01})"},
      {"raw control in content", "{\"content\":\"e\nA==\"}"},
      {"bad escape in content", R"({"content":"\x41"})"},
      {"short unicode escape", R"({"content":"\u12"})"},
      {"lone high surrogate", R"({"content":"\ud83d"})"},
      {"lone low surrogate", R"({"content":"\ude00x"})"},
      {"invalid utf-8 in content", "{\"content\":\"\xc3\x28\"}"},
      {"overlong utf-8 in content", "{\"content\":\"\xc0\xaf\"}"},
      {"unquoted key", R"({content:"x"})"},
      {"single quotes", R"({'content':'x'})"},
      {"unclosed array", R"({"a":[1,2})"},
  };
  return cases;
}

TEST(RequestBody, InPlaceReaderAgreesWithTheJsonReader) {
  for (const BodyCase& c : body_cases()) {
    auto whole = parse_object_body(c.text);
    auto kept = parse_object_body_keeping(c.text, "content");
    ASSERT_EQ(whole.has_value(), kept.has_value()) << c.label;
    if (!whole) continue;
    Json expected = *whole;
    Json rebuilt = kept->members;
    if (kept->raw) {
      // The kept text, read as a JSON string, is the value the ordinary reader found.
      Json value = Json::parse("\"" + std::string(*kept->raw) + "\"");
      EXPECT_EQ(value, expected["content"]) << c.label;
      expected.erase("content");
    }
    EXPECT_EQ(rebuilt, expected) << c.label;
  }
}

TEST(RequestBody, KeptStringPointsIntoTheBody) {
  std::string text = R"({"filename":"a","content":"eA==\n"})";
  auto kept = parse_object_body_keeping(text, "content");
  ASSERT_TRUE(kept && kept->raw);
  EXPECT_EQ(*kept->raw, "eA==\\n");
  EXPECT_GE(kept->raw->data(), text.data());
  EXPECT_LT(kept->raw->data(), text.data() + text.size());
  EXPECT_FALSE(kept->members.contains("content"));
}

TEST(RequestBody, CodePointsOfAKeptString) {
  std::u32string seen;
  for_each_code_point(R"(a\/\n\u00e9\ud83d\ude00中)", [&](char32_t cp) {
    seen += cp;
    return true;
  });
  EXPECT_EQ(seen, U"a/\n\u00e9\U0001F600\u4E2D");
}

TEST(RequestBody, JsonMediaTypes) {
  for (const char* type : {"", "application/json", "application/json; charset=UTF-8",
                           "APPLICATION/JSON", "application/problem+json", "application/+json"}) {
    EXPECT_TRUE(is_json_media_type(type)) << type;
  }
  for (const char* type : {"text/plain", "text/json", "application/xml", "multipart/form-data",
                           "application/jsonx", "application/x-www-form-urlencoded"}) {
    EXPECT_FALSE(is_json_media_type(type)) << type;
  }
}

}  // namespace
}  // namespace qelvan::api
