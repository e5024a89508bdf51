/*
 * Exercises the text helpers: UTF-8 checking, decoding, repair and encoding, trimming, ASCII case,
 * quoting for messages, hex and base64. Most tests walk a local table and put the input or a case
 * name into the failure message. Several inputs run under two policies or through two decoders, so
 * the tables also record where those are meant to disagree. The exact bytes and error texts are
 * part of what is checked.
 */
#include "common/text.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

using common::Utf8Policy;

struct Utf8Case {
  const char* name;
  std::string bytes;
  bool strict;      // valid under RFC 3629
  bool structural;  // well-formed lead and continuation bytes
};

// The two policies part ways on sequences whose bytes have the right shape but a forbidden value:
// overlong forms, surrogates and code points above U+10FFFF pass as structural and fail as strict.
// Wrong shapes fail under both.
TEST(Utf8, ValidityUnderBothPolicies) {
  const std::vector<Utf8Case> cases = {
      {"empty", "", true, true},
      {"ASCII", "plain text", true, true},
      {"two-byte", "\xC3\xA9", true, true},
      {"three-byte CJK", "\xE4\xB8\xAD\xE6\x96\x87", true, true},
      {"four-byte emoji", "\xF0\x9F\x98\x80", true, true},
      {"U+10FFFF", "\xF4\x8F\xBF\xBF", true, true},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false, true},
      {"overlong slash", "\xC0\xAF", false, true},
      {"overlong three-byte", "\xE0\x80\xAF", false, true},
      {"overlong four-byte", "\xF0\x80\x80\xAF", false, true},
      {"surrogate D800", "\xED\xA0\x80", false, true},
      {"surrogate DFFF", "\xED\xBF\xBF", false, true},
      {"lone continuation", "\x80", false, false},
      {"truncated at end", "a\xE4\xB8", false, false},
      {"continuation missing",
       "\xE4"
       "a"
       "\xAD",
       false, false},
      {"F8 lead", "\xF8\x88\x80\x80\x80", false, false},
      {"FF byte", "\xFF", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(common::is_valid_utf8(c.bytes), c.strict) << c.name;
    EXPECT_EQ(common::is_valid_utf8(c.bytes, Utf8Policy::Structural), c.structural) << c.name;
  }
}

// On a bad sequence the decoder hands back the raw byte as the code point with length 1, so a
// caller can step on by one byte. C0 AF shows the policy's effect: strict gives 0xC0 with length
// 1, structural gives '/' with length 2.
TEST(Utf8, DecodeGivesCodePointLengthAndTheBadByte) {
  struct Case {
    std::string s;
    Utf8Policy policy;
    char32_t cp;
    size_t len;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"A", Utf8Policy::Strict, U'A', 1, true},
      {"\xE4\xB8\xAD", Utf8Policy::Strict, U'中', 3, true},
      {"\xF0\x9F\x98\x80", Utf8Policy::Strict, 0x1F600, 4, true},
      {"\xC0\xAF", Utf8Policy::Strict, 0xC0, 1, false},
      {"\xC0\xAF", Utf8Policy::Structural, U'/', 2, true},
      {"\xED\xA0\x80", Utf8Policy::Structural, 0xD800, 3, true},
      {"\xE4\xB8", Utf8Policy::Structural, 0xE4, 1, false},
      {"\x9F", Utf8Policy::Structural, 0x9F, 1, false},
  };
  for (const auto& c : cases) {
    const common::Utf8Char d = common::decode_utf8(c.s, 0, c.policy);
    EXPECT_EQ(d.cp, c.cp) << c.s;
    EXPECT_EQ(d.len, c.len) << c.s;
    EXPECT_EQ(d.valid, c.valid) << c.s;
  }
}

// Here a bad sequence becomes U+FFFD, and the length covers as many bytes as could still begin a
// real character. E4 B8 before "a" takes 2, while E0 80 takes 1, because 80 cannot follow E0 in
// valid UTF-8.
TEST(Utf8, LossyDecodeTakesTheLongestStartOfACharacter) {
  struct Case {
    const char* name;
    std::string s;
    char32_t cp;
    size_t len;
  };
  const std::vector<Case> cases = {
      {"ASCII", "A", U'A', 1},
      {"three-byte", "\xE4\xB8\xAD", U'中', 3},
      {"four-byte", "\xF0\x9F\x98\x80", 0x1F600, 4},
      {"truncated three-byte", "\xE4\xB8" "a", 0xFFFD, 2},
      {"truncated four-byte", "\xF0\x9F\x98", 0xFFFD, 3},
      {"lone continuation", "\x80\x80", 0xFFFD, 1},
      {"overlong lead C0", "\xC0\xAF", 0xFFFD, 1},
      {"overlong three-byte", "\xE0\x80\xAF", 0xFFFD, 1},
      {"surrogate", "\xED\xA0\x80", 0xFFFD, 1},
      {"above U+10FFFF", "\xF4\x90\x80\x80", 0xFFFD, 1},
      {"lead F5", "\xF5\x80", 0xFFFD, 1},
  };
  for (const auto& c : cases) {
    const common::Utf8Char d = common::decode_utf8_lossy(c.s, 0);
    EXPECT_EQ(d.cp, c.cp) << c.name;
    EXPECT_EQ(d.len, c.len) << c.name;
    // Validity is derived from the expected code point, so a genuine, well-encoded U+FFFD cannot
    // be added to this table as it stands.
    EXPECT_EQ(d.valid, c.cp != 0xFFFD) << c.name;
  }
}

TEST(Utf8, SanitizeReplacesEachBadByteAndPrefixCountsCharacters) {
  EXPECT_EQ(common::sanitize_utf8("ok\xE4\xB8\xAD"), "ok\xE4\xB8\xAD");
  EXPECT_EQ(common::sanitize_utf8("a\xFF"
                                  "b"),
            "a\xEF\xBF\xBD"
            "b");
  // Repair goes byte by byte here: the overlong pair C0 AF gives two replacement characters, not
  // one.
  EXPECT_EQ(common::sanitize_utf8("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(common::utf8_prefix("\xE4\xB8\xAD\xE6\x96\x87x", 2), "\xE4\xB8\xAD\xE6\x96\x87");
  EXPECT_EQ(common::utf8_prefix("ab", 5), "ab");
  // An invalid byte counts as one character towards the limit and is copied through unrepaired.
  EXPECT_EQ(common::utf8_prefix("\xFF\xFFz", 2), "\xFF\xFF");
}

// Encoding is checked by decoding the result again; the code points cover one to four bytes, up to
// the highest one, U+10FFFF. Comparing the length with the whole string also catches stray
// trailing bytes.
TEST(Utf8, AppendEncodesEveryLength) {
  for (char32_t cp :
       {char32_t(0x41), char32_t(0xE9), char32_t(0x4E2D), char32_t(0x1F600), char32_t(0x10FFFF)}) {
    std::string s;
    common::append_utf8(s, cp);
    const common::Utf8Char d = common::decode_utf8(s, 0);
    EXPECT_TRUE(d.valid) << uint32_t(cp);
    EXPECT_EQ(d.cp, cp);
    EXPECT_EQ(d.len, s.size());
  }
}

TEST(Trim, UnicodeWhiteSpaceAtBothEndsOnly) {
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"   ", ""},
      {" \t\r\n x \n", "x"},
      {"\xE3\x80\x80"
       "中 文"
       "\xE3\x80\x80",
       "中 文"},  // ideographic space
      {"\xC2\xA0"
       "a"
       "\xE2\x80\xA8",
       "a"},  // no-break space, line separator
      {"\xE2\x80\x8B"
       "a",
       "\xE2\x80\x8B"
       "a"},                       // zero-width space is not White_Space
      {" \xFF ", "\xFF"},          // a bad byte stops the trim, is kept
      {"a\xE3\x80", "a\xE3\x80"},  // truncated tail is kept
  };
  for (const auto& c : cases) EXPECT_EQ(common::trim_white_space(c.in), c.out) << c.in;
  EXPECT_EQ(common::trim_ascii_space(" \t a b \v"), "a b");
  // C2 A0 is a no-break space, which the Unicode trim above removes but the ASCII one must leave
  // alone.
  EXPECT_EQ(common::trim_ascii_space("\xC2\xA0x"), "\xC2\xA0x");
  EXPECT_EQ(common::trim_ascii_space("  "), "");
}

TEST(AsciiCase, OnlyAsciiLettersChange) {
  EXPECT_EQ(common::ascii_lower("AbC-Z\xC3\x89"), "abc-z\xC3\x89");
  EXPECT_EQ(common::ascii_upper("abc-z\xC3\xA9"), "ABC-Z\xC3\xA9");
  EXPECT_TRUE(common::ascii_iequals("Desktop.INI", "desktop.ini"));
  // These are the upper and lower case forms of the same accented letter; folding stops at ASCII,
  // so they differ.
  EXPECT_FALSE(common::ascii_iequals("\xC3\x89", "\xC3\xA9"));
  EXPECT_FALSE(common::ascii_iequals("ab", "abc"));
}

TEST(DebugQuoted, QuotesEscapesAndReplacesInvalidBytes) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"C:\\Apps\\A", "\"C:\\\\Apps\\\\A\""},
      {"say \"x\"", "\"say \\\"x\\\"\""},
      {"a\tb\nc\rd", "\"a\\tb\\nc\\rd\""},
      {std::string("a\0b", 3), "\"a\\0b\""},
      {"图标", "\"图标\""},
      {"\x01", "\"\\u{1}\""},
      {"\x1F\x7F", "\"\\u{1f}\\u{7f}\""},
      // A truncated sequence is one replacement character, then the text goes on.
      {"\xE4\xB8" "a", "\"\xEF\xBF\xBD" "a\""},
      {"\xFF\xFE", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) EXPECT_EQ(common::debug_quoted(c.in), c.out) << c.in;
}

TEST(Hex, LowerCaseTwoDigitsPerByte) {
  EXPECT_EQ(common::hex_lower(std::string_view("")), "");
  // The length is given because the literal starts with a NUL, at which a plain C string would
  // end.
  EXPECT_EQ(common::hex_lower(std::string_view("\x00\x0f\xa0\xff", 4)), "000fa0ff");
}

TEST(Hex, DigitsOfEitherCaseOnly) {
  EXPECT_TRUE(common::is_hex_text(""));
  EXPECT_TRUE(common::is_hex_text("0123456789abcdefABCDEF"));
  for (std::string_view bad : {"g", "0x12", " 12", "ab-cd", "ａ", "..", "12\\34"})
    EXPECT_FALSE(common::is_hex_text(bad)) << bad;
  EXPECT_EQ(common::hex_digit_value('0'), 0);
  EXPECT_EQ(common::hex_digit_value('9'), 9);
  EXPECT_EQ(common::hex_digit_value('a'), 10);
  EXPECT_EQ(common::hex_digit_value('F'), 15);
  // Several of these sit right beside the accepted ranges in ASCII: '/' and ':' around the digits,
  // '@' and '`' before the letters, 'G' and 'g' after 'F' and 'f'. They catch a bound that is off
  // by one.
  for (char bad : {'g', 'G', '/', ':', '@', '`', ' ', '\0', '\xff'})
    EXPECT_EQ(common::hex_digit_value(bad), -1) << int(bad);
}

std::string text_of(const std::vector<uint8_t>& v) {
  return std::string(v.begin(), v.end());
}

TEST(Base64, RoundTripsEveryTailLength) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += char(i);
  for (size_t n = 0; n <= 40; ++n) {
    // The start moves with the length so the parts hold different bytes. The furthest reach is n =
    // 39, from 195 to 234, still inside the 256 bytes, so no part is cut short.
    const std::string part = all.substr(n * 5 % 200, n);
    const std::string enc = common::base64_encode(part);
    EXPECT_EQ(enc.size() % 4, 0u);
    for (auto policy : {common::Base64Policy::Canonical, common::Base64Policy::Records}) {
      auto dec = common::base64_decode(enc, policy);
      ASSERT_TRUE(dec) << n;
      EXPECT_EQ(text_of(*dec), part) << n;
    }
  }
  EXPECT_EQ(common::base64_encode(std::string_view("foobar")), "Zm9vYmFy");
  std::string out = "data:";
  // Appending must keep what the string already holds, here the "data:" prefix.
  common::append_base64(out, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>("fo"), 2));
  EXPECT_EQ(out, "data:Zm8=");
}

// Canonical names the bad symbol by its byte value and offset; Records checks the length first and
// tolerates leftover bits. In "Zh==", 'h' has the value 33, binary 100001, whose low four bits
// belong to no byte: canonical refuses it, records decodes it.
TEST(Base64, RefusalsUnderEachPolicy) {
  struct Case {
    const char* text;
    const char* canonical;  // error text, or nullptr when it decodes
    const char* records;
  };
  const std::vector<Case> cases = {
      {"Zm9v", nullptr, nullptr},
      {"Zm8", "Invalid padding", "base64 长度错误"},
      {"Zm9v\n", "Invalid symbol 10, offset 4.", "base64 长度错误"},
      {"Zm*v", "Invalid symbol 42, offset 2.", "base64 非法字符"},
      {"Zg===", "Invalid padding", "base64 长度错误"},
      {"Zh==", "Invalid last symbol 104, offset 1.", nullptr},  // non-zero leftover bits
      {"Zm9=", "Invalid last symbol 57, offset 2.", nullptr},
      {"Zm8=", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    auto strict = common::base64_decode(c.text);
    // An input that decodes when a refusal is expected yields the empty text here, which differs
    // from the expected message and fails the check.
    if (c.canonical)
      EXPECT_EQ(strict ? "" : strict.error(), c.canonical) << c.text;
    else
      EXPECT_TRUE(strict) << c.text;
    auto records = common::base64_decode(c.text, common::Base64Policy::Records);
    if (c.records)
      EXPECT_EQ(records ? "" : records.error(), c.records) << c.text;
    else
      EXPECT_TRUE(records) << c.text;
  }
}

}  // namespace
