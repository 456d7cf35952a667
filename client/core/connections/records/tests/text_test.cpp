#include "connections/records/text.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace telvo::connections {
namespace {

struct TrimCase {
  const char* name;
  std::string text;
  std::string unicode;  // trim_unicode
  std::string ascii;    // trim_ascii
};

void PrintTo(const TrimCase& c, std::ostream* os) { *os << c.name; }

// A view into the text, never a copy.
void expect_inside(std::string_view part, const std::string& text) {
  EXPECT_GE(part.data(), text.data());
  EXPECT_LE(part.data() + part.size(), text.data() + text.size());
}

class TrimTextTest : public ::testing::TestWithParam<TrimCase> {};

TEST_P(TrimTextTest, RemovesWhiteSpaceAtBothEndsAndKeepsEveryOtherByte) {
  const TrimCase& c = GetParam();
  const std::string_view unicode = trim_unicode(c.text);
  const std::string_view ascii = trim_ascii(c.text);
  EXPECT_EQ(std::string(unicode), c.unicode);
  EXPECT_EQ(std::string(ascii), c.ascii);
  expect_inside(unicode, c.text);
  expect_inside(ascii, c.text);
}

const std::string kUnicodeSpaces = "\u00a0\u1680\u2003\u2028\u2029\u202f\u205f\u3000\u0085";

INSTANTIATE_TEST_SUITE_P(
    Texts, TrimTextTest,
    ::testing::Values(
        TrimCase{"Empty", "", "", ""}, TrimCase{"AsciiSpaceOnly", " \t\r\n\f\v", "", ""},
        TrimCase{"UnicodeSpaceOnly", kUnicodeSpaces, "", kUnicodeSpaces},
        TrimCase{"LineEnds", "\r\n  Fixed the printer\r\n", "Fixed the printer", "Fixed the printer"},
        TrimCase{"NoBreakSpace", " \u00a0note\u00a0 ", "note", "\u00a0note\u00a0"},
        TrimCase{"IdeographicSpace", "\u3000x\u3000", "x", "\u3000x\u3000"},
        TrimCase{"InnerSpaceStays", "a \u2028\t b", "a \u2028\t b", "a \u2028\t b"},
        // Zero-width space and the byte-order mark are not white space.
        TrimCase{"ZeroWidthIsNotSpace", "\u200bword\ufeff", "\u200bword\ufeff", "\u200bword\ufeff"},
        TrimCase{"NulIsNotSpace", std::string(" \0x\0 ", 5), std::string("\0x\0", 3), std::string("\0x\0", 3)},
        TrimCase{"InvalidBytesStay", " \xff" "a\xfe ", "\xff" "a\xfe", "\xff" "a\xfe"},
        TrimCase{"LoneContinuationStays", "\xa0 x \xa0", "\xa0 x \xa0", "\xa0 x \xa0"},
        TrimCase{"TruncatedSequenceStays", "\t\xc2", "\xc2", "\xc2"},
        TrimCase{"SpaceAfterTruncatedSequence", "x\xe2\x80 ", "x\xe2\x80", "x\xe2\x80"},
        // Overlong forms of U+0020, U+000A and U+00A0 are not UTF-8, so not
        // white space either.
        TrimCase{"OverlongTwoByteSpace", "\xc0\xa0x\xc0\xa0", "\xc0\xa0x\xc0\xa0", "\xc0\xa0x\xc0\xa0"},
        TrimCase{"OverlongLineFeed", "x\xc0\x8a", "x\xc0\x8a", "x\xc0\x8a"},
        TrimCase{"OverlongThreeByteNoBreakSpace", "\xe0\x82\xa0x", "\xe0\x82\xa0x", "\xe0\x82\xa0x"},
        TrimCase{"OverlongFourByteSpace", "x\xf0\x80\x80\xa0", "x\xf0\x80\x80\xa0", "x\xf0\x80\x80\xa0"},
        TrimCase{"SurrogateStays", " \xed\xa0\x80 ", "\xed\xa0\x80", "\xed\xa0\x80"},
        TrimCase{"PastTheLastCodePointStays", " \xf4\x90\x80\x80 ", "\xf4\x90\x80\x80", "\xf4\x90\x80\x80"}),
    [](const ::testing::TestParamInfo<TrimCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace telvo::connections
