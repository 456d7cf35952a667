// The Xvfb fixture that every display test relies on gives two distinct,
// running displays.
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

TEST(XvfbFixtureTest, TwoRunningDisplays) {
  std::string a = telvo::testing::xvfb_display(0);
  std::string b = telvo::testing::xvfb_display(1);
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  EXPECT_NE(a, b);
  for (const auto& d : {a, b}) {
    EXPECT_TRUE(std::filesystem::exists("/tmp/.X11-unix/X" + d.substr(1))) << d;
  }
}

}  // namespace
