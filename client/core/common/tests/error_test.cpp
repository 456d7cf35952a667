/*
 * Checks how a chain of messages, outermost first, is rendered: message gives the head alone,
 * chain_text joins the parts with a colon and a space, and report lists the causes on indented
 * lines. The same root error is used as a cause in two cases, one and two levels deep.
 */
#include "common/error.h"

#include <gtest/gtest.h>

namespace telvo::common {
namespace {

TEST(ErrorTest, RendersTheThreeForms) {
  struct Case {
    Error error;
    std::string message;
    std::string chain;
    std::string report;
  };
  const Error root("Connection refused");
  const Case cases[] = {
      {Error("Invalid password"), "Invalid password", "Invalid password", "Error: Invalid password"},
      {Error("Failed to connect to 10.0.0.1:7070", root), "Failed to connect to 10.0.0.1:7070",
       "Failed to connect to 10.0.0.1:7070: Connection refused",
       "Error: Failed to connect to 10.0.0.1:7070\n\nCaused by:\n    Connection refused"},
      {Error("Host failed", Error("Failed to connect", root)), "Host failed",
       "Host failed: Failed to connect: Connection refused",
       "Error: Host failed\n\nCaused by:\n    Failed to connect\n    Connection refused"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.message(), c.message);
    EXPECT_EQ(c.error.chain_text(), c.chain);
    EXPECT_EQ(c.error.report(), c.report);
  }
}

TEST(ErrorTest, ContextAndCausedByKeepOrder) {
  // caused_by gives outer, inner, and context then puts top in front: top, outer, inner. Index 0
  // is thus the newest context.
  Error e = Error::caused_by("outer", "inner").context("top");
  ASSERT_EQ(e.chain().size(), 3u);
  EXPECT_EQ(e.chain()[0], "top");
  EXPECT_EQ(e.chain()[2], "inner");
  EXPECT_TRUE(e.has_causes());
  EXPECT_FALSE(Error("alone").has_causes());
  EXPECT_EQ(Error().message(), "");
}

}  // namespace
}  // namespace telvo::common
