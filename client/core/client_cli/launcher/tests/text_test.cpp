/*
 * Runs every text through both trimming functions and compares each with its own expected result,
 * since the two differ on white space outside ASCII.
 */
#include "client_cli/launcher/text.h"

#include <gtest/gtest.h>

#include <string>

namespace telvo::launcher {
namespace {

struct TrimCase {
  std::string text;
  std::string ascii;    // trim_ascii_space
  std::string unicode;  // trim_space
};

class TrimTest : public ::testing::TestWithParam<TrimCase> {};

TEST_P(TrimTest, RemovesSpaceAtBothEndsOnly) {
  const TrimCase& c = GetParam();
  EXPECT_EQ(trim_ascii_space(c.text), c.ascii);
  EXPECT_EQ(std::string(trim_space(c.text)), c.unicode);
}

// The second case is made of all six ASCII space characters and must become empty; the double
// space inside "a  b" must survive, as only the ends are trimmed.
INSTANTIATE_TEST_SUITE_P(
    Texts, TrimTest,
    ::testing::Values(TrimCase{"", "", ""}, TrimCase{" \t\r\n\f\v", "", ""},
                      TrimCase{"  Fixed the printer\r\n", "Fixed the printer", "Fixed the printer"},
                      TrimCase{"a  b", "a  b", "a  b"},
                      // A no-break space is Unicode white space, not ASCII.
                      TrimCase{"\u00a0note\u00a0", "\u00a0note\u00a0", "note"}));

}  // namespace
}  // namespace telvo::launcher
