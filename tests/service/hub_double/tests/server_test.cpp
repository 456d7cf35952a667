#include "support/child_process.h"
#include "support/test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <regex>
#include <sstream>

namespace telvo::testing {
namespace {

TEST(HubDoubleServer, PrintsItsAddressAndCaAndServesUntilTerminated) {
  TempDir dir;
  const auto out = dir / "out.txt";
  ChildOptions options;
  options.stdout_path = out.string();
  options.null_stdin = true;
  ChildProcess server({TELVO_HUB_DOUBLE_SERVER}, options);
  std::smatch match;
  std::string text;
  const std::regex lines("service https://127\\.0\\.0\\.1:([0-9]+)\nca (/[^\n]+)\n");
  ASSERT_TRUE(wait_until([&] {
    text = read_file(out);
    return std::regex_match(text, match, lines);
  })) << text;
  const auto port = static_cast<std::uint16_t>(std::stoi(match[1].str()));
  EXPECT_THAT(read_file(match[2].str()), ::testing::HasSubstr("-----BEGIN CERTIFICATE-----"));
  EXPECT_TRUE(wait_listening(port, server));
  server.signal(SIGTERM);
  EXPECT_EQ(server.wait(), 0);
}

}  // namespace
}  // namespace telvo::testing
