// Reading request bodies: the lenient Base64 decoder and the in-place object reader that the
// upload route uses, which must accept and read exactly what the ordinary JSON reader does.
#include <gtest/gtest.h>

#include "app/api/http/base64.hpp"
#include "app/api/http/json_string.hpp"
#include "app/api/http/request_body.hpp"
#include "api_fixture.hpp"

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

// The decoder one character at a time, the reference for the faster paths.
std::string decode_char_by_char(std::string_view text, std::size_t capacity, Base64Result& result) {
  std::string out(capacity, '\0');
  Base64Decoder decoder(out.data(), capacity);
  for (char c : text) {
    if (!decoder.push(static_cast<unsigned char>(c))) break;
  }
  out.resize(decoder.stored_size());
  result = decoder.finish();
  return out;
}

TEST(Base64, GroupsDecodedAtOnceAgreeWithSingleCharacters) {
  // Encoded bytes of every value, cut at lengths that end in each padding form, with
  // characters outside the alphabet and padding placed between, inside and after groups.
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i * 7 + 3);
  std::vector<std::string> texts;
  for (std::size_t length : {0u, 1u, 2u, 3u, 4u, 5u, 48u, 100u, 256u}) {
    std::string encoded = testing::base64_encode(bytes.substr(0, length));
    texts.push_back(encoded);
    for (std::size_t at : {std::size_t{0}, std::size_t{1}, std::size_t{3}, std::size_t{4},
                           std::size_t{6}, encoded.size() / 2, encoded.size()}) {
      if (at > encoded.size()) continue;
      for (const char* insert : {"\r\n", " ", "=", "-_", "\xc3\xa9"}) {
        texts.push_back(encoded.substr(0, at) + insert + encoded.substr(at));
      }
    }
  }
  for (const std::string& text : texts) {
    for (std::size_t capacity : {std::size_t{1000}, std::size_t{10}, std::size_t{0}}) {
      Base64Result expected_result;
      std::string expected = decode_char_by_char(text, capacity, expected_result);
      std::string out;
      EXPECT_EQ(decode_base64(text, out, capacity), expected_result) << text;
      EXPECT_EQ(out, expected) << text << " capacity " << capacity;

      // In place: the bytes come out at the front of the text's own buffer.
      std::string buffer = text;
      Base64Decoder in_place(buffer.data(), std::min(buffer.size(), capacity));
      in_place.push_run(buffer);
      EXPECT_EQ(in_place.finish(), expected_result) << text;
      EXPECT_EQ(buffer.substr(0, in_place.stored_size()), expected.substr(0, in_place.stored_size()))
          << text;
    }
  }
}

TEST(JsonString, PlainRunsEndAtTheFirstSpecialByte) {
  // Each special byte at each position of a text longer than the sixteen bytes tested at once.
  const std::string plain(40, 'A');
  for (char special : {'"', '\\', '\n', '\x1f', '\x7f', '\x80', '\xe4'}) {
    for (std::size_t at = 0; at < plain.size(); ++at) {
      std::string text = plain;
      text[at] = special;
      std::size_t expected = special == '\x7f' ? text.size() : at;  // DEL is plain ASCII
      EXPECT_EQ(skip_plain_ascii(text, 0), expected) << int(special) << " at " << at;
      EXPECT_EQ(skip_plain_ascii(text, at > 0 ? at - 1 : 0), expected);
    }
  }
  EXPECT_EQ(skip_plain_ascii(plain, 0), plain.size());
  EXPECT_EQ(skip_plain_ascii(plain, plain.size()), plain.size());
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
