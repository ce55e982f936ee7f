// The streaming JSON writer: numbers in shortest form laid out as nlohmann lays them out,
// strings escaped exactly as nlohmann escapes them (invalid UTF-8 included), trees in compact
// form, and the byte sources that answers are written from.
#include "app/formats/json_writer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "app/rules/records.hpp"

namespace qelvan {
namespace {

using nlohmann::ordered_json;

// Wraps json_append_number so a test can compare one number's text.
std::string number(double value) {
  std::string out;
  json_append_number(out, value);
  return out;
}

// Compact nlohmann output with non-ASCII kept as it is. The replace handler turns invalid UTF-8
// into U+FFFD instead of throwing, and json_append_string must match that.
std::string nlohmann_text(const ordered_json& value) {
  return value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

// Doubles whose nlohmann (Grisu2) form has a digit more than the shortest one that reads back
// as the same double; the first is the rate of a case with 525 paid of 7900.
struct Missed {
  const char* grisu2;
  const char* shortest;
};
// Each pair spells the same double two ways: nlohmann's output first, then the shortest text that
// reads back as that double.
const Missed GRISU2_MISSES[] = {
    {"6.6455696202531636", "6.645569620253164"},
    {"57.331482348383346", "57.33148234838335"},
    {"476.43045201310167", "476.4304520131017"},
    {"3339.7063110908002", "3339.7063110908"},
    {"417.84231515214867", "417.8423151521487"},
    {"7115.9240807810565", "7115.924080781057"},
    {"2492.6916892774598", "2492.69168927746"},
    {"78.63884757923459", "78.6388475792346"},
    {"1777.3856518887019", "1777.385651888702"},
    {"5.0780479184508716", "5.078047918450872"},
    {"-1.7067771653367919e-07", "-1.706777165336792e-07"},
    {"6.0914367225973014e-24", "6.091436722597301e-24"},
    {"-5.8072684107924576e+41", "-5.807268410792458e+41"},
    {"8.0429204979923995e+31", "8.042920497992399e+31"},
    {"-2.6695055780119392e-208", "-2.669505578011939e-208"},
    {"5.551284409473971e+213", "5.55128440947397e+213"},
};

TEST(JsonWriterTest, ShortestFormWhereGrisu2WritesMoreDigits) {
  for (const Missed& m : GRISU2_MISSES) {
    double value = std::strtod(m.grisu2, nullptr);
    ASSERT_EQ(std::strtod(m.shortest, nullptr), value) << m.shortest;
    // Checks that nlohmann still writes the longer form, so the test notices if the library
    // changes.
    EXPECT_EQ(ordered_json(value).dump(), m.grisu2) << "nlohmann changed: " << m.grisu2;
    EXPECT_EQ(number(value), m.shortest) << m.grisu2;
    EXPECT_EQ(number_text(ordered_json(value)), m.shortest);
    EXPECT_EQ(json_text(ordered_json{{"rate", value}}), std::string("{\"rate\":") + m.shortest + "}");
  }
  // 525 / 7900 * 100 is the first entry of the table.
  EXPECT_EQ(number(525.0 / 7900 * 100), "6.645569620253164");
}

// Integral doubles keep ".0". Exponents carry a sign and at least two digits. Plain notation stops
// at 1e15 for large values and below 1e-4 for small ones. Infinities and NaN are written as null.
TEST(JsonWriterTest, NumberLayoutIsNlohmanns) {
  const std::pair<double, const char*> cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {386000.0, "386000.0"},
      {1.0, "1.0"},
      {-5.0, "-5.0"},
      {0.5, "0.5"},
      {1234.56, "1234.56"},
      {0.1 + 0.2, "0.30000000000000004"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {0.000123, "0.000123"},
      {1e-7, "1e-07"},
      {123456789012345.0, "123456789012345.0"},
      {999999999999999.0, "999999999999999.0"},
      {1e15, "1e+15"},
      {2e15, "2e+15"},
      {1e16, "1e+16"},
      {1.5e300, "1.5e+300"},
      {1e21, "1e+21"},
      {1e100, "1e+100"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
      {std::nan(""), "null"},
  };
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(number(value), text) << text;
    EXPECT_EQ(ordered_json(value).dump(), text) << "nlohmann differs on " << text;
  }
}

TEST(JsonWriterTest, SameAsNlohmannWheneverGrisu2IsShortest) {
  // Random doubles of every magnitude and money-like ratios: ours read back as the same double,
  // are never longer than nlohmann's, and are the same text whenever they are as long — but
  // for the rare double where both need 17 digits and Grisu2's last digit is not the closest
  // (std::to_chars gives the correctly rounded one).
  std::mt19937_64 rng(7);
  // `compared` counts the doubles where both texts have the same length, and `last_digit` counts
  // those among them that still differ.
  int compared = 0, last_digit = 0;
  for (int i = 0; i < 300000; ++i) {
    double value;
    // Odd rounds use random bit patterns, skipping infinities and NaN. Even rounds build
    // percentages from two amounts with two decimals.
    if (i % 2) {
      std::uint64_t bits = rng();
      std::memcpy(&value, &bits, sizeof value);
      if (!std::isfinite(value)) continue;
    } else {
      value = static_cast<double>(rng() % 100000000) / 100.0 /
              (static_cast<double>(rng() % 10000000 + 1) / 100.0) * 100.0;
    }
    std::string ours = number(value);
    std::string theirs = ordered_json(value).dump();
    ASSERT_EQ(std::strtod(ours.c_str(), nullptr), value) << ours;
    ASSERT_LE(ours.size(), theirs.size()) << theirs;
    if (ours.size() == theirs.size()) {
      ++compared;
      if (ours != theirs) {
        ++last_digit;
        // Drops the last mantissa digit, just before any exponent: "1.2345e+10" becomes
        // "1.234e+10" and "0.125" becomes "0.12". The two texts must then be equal.
        auto but_last_digit = [](const std::string& text) {
          std::size_t e = std::min(text.find('e'), text.size());
          return text.substr(0, e - 1) + text.substr(e);
        };
        ASSERT_EQ(but_last_digit(ours), but_last_digit(theirs));
      }
    }
  }
  // Almost all of the roughly 300000 rounds must reach the same-length comparison, and fewer than
  // one in a thousand of those may differ in the last digit.
  EXPECT_GT(compared, 290000);
  EXPECT_LT(last_digit, compared / 1000);
}

TEST(JsonWriterTest, IntegersAsTheyAre) {
  EXPECT_EQ(json_text(ordered_json(0)), "0");
  EXPECT_EQ(json_text(ordered_json(-42)), "-42");
  EXPECT_EQ(json_text(ordered_json(std::numeric_limits<std::int64_t>::min())),
            "-9223372036854775808");
  EXPECT_EQ(json_text(ordered_json(std::numeric_limits<std::uint64_t>::max())),
            "18446744073709551615");
  // number_text writes integers without ".0" and doubles as json_append_number does. It returns a
  // string's own text, and returns nothing for null.
  EXPECT_EQ(number_text(ordered_json(0)), "0");
  EXPECT_EQ(number_text(ordered_json(386000.0)), "386000.0");
  EXPECT_EQ(number_text(ordered_json("text")), "text");
  EXPECT_EQ(number_text(ordered_json()), "");
}

TEST(JsonWriterTest, StringsEscapedAsNlohmannEscapesThem) {
  // The samples cover lone, truncated, overlong, surrogate and out-of-range UTF-8 sequences.
  // Output must match nlohmann's replacement choices byte for byte. The failure message uses the
  // ASCII-escaped dump so the bytes are visible.
  const std::string samples[] = {
      "",
      "plain ascii",
      "中文 😀 ÄÖÜ ΑΒΓ",
      "quote \" backslash \\ slash /",
      std::string("\x00\x01\x07\x08\x09\x0a\x0b\x0c\x0d\x1b\x1f\x20\x7f", 13),
      "\xff",
      "\xfe\xff x",
      "\x80 lone continuation",
      "\xc0\xaf overlong",
      "\xc2",
      "abc\xe4\xb8",
      "\xe4\xb8\xad\xe4",
      "\xe4\x41\xe4\xb8\xad",
      "\xe0\x9f\x80 overlong three",
      "\xed\xa0\x80 surrogate",
      "\xed\x9f\xbf last before surrogates",
      "\xf0\x8f\xbf\xbf overlong four",
      "\xf0\x9f\x98",
      "\xf0\x9f\x98\x22",
      "\xf4\x90\x80\x80 too large",
      "\xf4\x8f\xbf\xbf largest",
      "\xf5\x80\x80\x80",
      "中\x80文",
      "\xe4\xb8\x0a",
      "\u2028\u2029",
  };
  for (const std::string& text : samples) {
    std::string ours;
    json_append_string(ours, text);
    EXPECT_EQ(ours, nlohmann_text(ordered_json(text))) << ordered_json(text).dump(-1, ' ', true,
                                                           ordered_json::error_handler_t::replace);
  }
  // Random byte strings, mostly UTF-8 with stray bytes mixed in.
  std::mt19937_64 rng(11);
  // The pieces mix valid multibyte characters with lone lead and continuation bytes. Every third
  // string also gets one random byte at the end.
  const std::string pieces[] = {"a", "中", "😀", "\"", "\\", "\n", "\x01", "\x7f", "\xc3\xa4",
                                "\x80", "\xe4", "\xb8", "\xf0", "\xed\xa0", "\xff", " "};
  for (int i = 0; i < 20000; ++i) {
    std::string text;
    for (int n = static_cast<int>(rng() % 12); n > 0; --n) text += pieces[rng() % std::size(pieces)];
    if (i % 3 == 0) text += static_cast<char>(rng() % 256);
    std::string ours;
    json_append_string(ours, text);
    ASSERT_EQ(ours, nlohmann_text(ordered_json(text)));
  }
}

TEST(JsonWriterTest, TreesInCompactForm) {
  ordered_json tree = {{"ok", true},
                       {"中文", "值"},
                       {"list", {1, -2, "x\n", nullptr, false, ordered_json::array(),
                                 ordered_json::object()}},
                       {"nested", {{"a", {{"b", {1, 2}}}}, {"q\"k", "\xff"}}},
                       {"whole", 386000.0},
                       {"half", 0.5}};
  // ordered_json keeps insertion order, so the compact texts can be compared byte for byte.
  EXPECT_EQ(json_text(tree), nlohmann_text(tree));
}

TEST(JsonWriterTest, ByteSourcesFromAnyOffset) {
  auto blocks = std::make_shared<TextBlocks>();
  // Everything is appended through `tail()`, and `size()` and `text()` must then match the text
  // built the same way in one plain string.
  blocks->tail() += "[";
  std::string expected = "[";
  for (int i = 0; i < 300000; ++i) {
    std::string item = (i ? "," : "") + std::to_string(i);
    blocks->tail() += item;
    expected += item;
  }
  blocks->tail() += "]";
  expected += "]";
  ASSERT_EQ(blocks->size(), expected.size());
  EXPECT_TRUE(blocks->text() == expected);

  JsonBody body;
  body.raw("{\"ok\":true,\"list\":").source(blocks).raw(",\"meta\":").value({{"v", 1.5}}).raw("}");
  std::string whole = "{\"ok\":true,\"list\":" + expected + ",\"meta\":{\"v\":1.5}}";
  ASSERT_EQ(body.size(), whole.size());
  EXPECT_TRUE(body.text() == whole);
  // The opening raw piece is 18 bytes, so offset 18 is the first byte of the block source and 19
  // the next. The other offsets fall at the start, inside the first raw piece, deep inside the
  // source, inside `,"meta":` and on the final brace.
  for (std::size_t offset : {std::size_t{0}, std::size_t{5}, std::size_t{18}, std::size_t{19},
                             std::size_t{1 << 20}, whole.size() - 12, whole.size() - 1}) {
    std::string out;
    body.write_from(offset, 4096, out);
    ASSERT_FALSE(out.empty());
    // Only a non-empty chunk that matches the whole text from that offset is required, not a
    // particular chunk length.
    EXPECT_TRUE(out == whole.substr(offset, out.size())) << offset;
  }
}

}  // namespace
}  // namespace qelvan
