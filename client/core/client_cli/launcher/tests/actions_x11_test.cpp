#include "client_cli/launcher/actions.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace telvo::launcher {
namespace {

std::string run_output(const char* command) {
  std::string out;
  FILE* pipe = ::popen(command, "r");
  if (pipe == nullptr) return out;
  char buffer[256];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

TEST(CopyIdX11, TheClipboardHoldsTheDisplayForm) {
  ASSERT_FALSE(testing::use_xvfb_display().empty());
  ASSERT_TRUE(copy_remote_id(true, "123456789", {}));
  EXPECT_EQ(run_output("xclip -o -selection clipboard"), "123-456-789");
}

}  // namespace
}  // namespace telvo::launcher
