/*
 * Tests the text helpers: UTF-8 and UTF-16 round trips, replacement of damaged sequences, UTF-16LE
 * bytes with a byte-order mark, Unicode case folding, and the lenient integer and fraction
 * parsers.
 */
#include "platform/base/text.h"

#include <gtest/gtest.h>

namespace mv {
namespace {

TEST(Text, Utf8AndUtf16RoundTrip) {
  for (std::string text : {"", "plain", "Ärger über Öl", "日本語", "emoji \xF0\x9F\x98\x80 end"}) {
    EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(text)), text);
  }
  // Four UTF-8 bytes encode a code point above U+FFFF, which needs two UTF-16 units.
  EXPECT_EQ(Utf8ToUtf16("\xF0\x9F\x98\x80").size(), 2u);  // a surrogate pair
}

TEST(Text, DamagedSequencesBecomeReplacementCharacters) {
  EXPECT_EQ(Utf8ToUtf16("a\xC3"), u"a\uFFFD");         // cut short
  // C0 AF assembles 0x2F, below the two-byte minimum 0x80, so both bytes give a single
  // replacement.
  EXPECT_EQ(Utf8ToUtf16("\xC0\xAF"), u"\uFFFD");       // overlong '/'
  EXPECT_EQ(Utf16ToUtf8(u"\xD800x"), "\xEF\xBF\xBDx");  // lone surrogate
}

TEST(Text, Utf16LeBytesDropTheByteOrderMark) {
  // FF FE read little-endian is U+FEFF and is dropped; 41 00 and C4 00 give A and Ä.
  std::string bytes("\xFF\xFE" "A\0\xC4\0", 6);
  EXPECT_EQ(Utf16LeBytesToText(bytes), u"AÄ");
}

TEST(Text, CaseFoldingIsUnicode) {
  EXPECT_TRUE(EqualNoCase("Ärger", "äRGER"));
  EXPECT_TRUE(EqualNoCase("EXPLORER.EXE", "explorer.exe"));
  EXPECT_TRUE(EqualNoCase("ΣΊΣΥΦΟΣ", "σίσυφος"));
  EXPECT_FALSE(EqualNoCase("Ärger", "Arger"));
}

TEST(Text, LeadingIntegersParseAsWindowsDoes) {
  struct Case {
    const char* text;
    int value;
  } cases[] = {
      {"0", 0},     {"255", 255},         {"-1", -1},       {"+7", 7},
      {"abc", 0},   {"", 0},              {"12abc", 12},    {"  42", 42},
      {"-", 0},     {"4294967295", -1},   {"0.75", 0},      {"--3", 0},
  };
  // A second sign leaves no digits, so --3 gives 0; 4294967295 wraps in 32 bits to -1; 0.75 stops
  // at the point.
  for (const Case& c : cases) EXPECT_EQ(ParseLeadingInt(c.text), c.value) << c.text;
}

TEST(Text, FractionsIgnoreTheProcessLocale) {
  EXPECT_DOUBLE_EQ(ParseLeadingDouble("0.75"), 0.75);
  EXPECT_DOUBLE_EQ(ParseLeadingDouble(" 0.5x"), 0.5);
  EXPECT_DOUBLE_EQ(ParseLeadingDouble("abc"), 0.0);
  EXPECT_DOUBLE_EQ(ParseLeadingDouble(""), 0.0);
}

}  // namespace
}  // namespace mv
