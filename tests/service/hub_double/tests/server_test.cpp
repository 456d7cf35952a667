/*
 * Runs the hub double's server program as a child process and checks it from outside: the two
 * lines it prints, its answers over HTTPS and its exit codes. printed() waits for the address and
 * CA file, and call() uses them to make requests through curl. Tests that start a server
 * successfully stop it with SIGTERM and expect exit code 0.
 */
#include "support/child_process.h"
#include "support/test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <optional>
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
  // Declared outside the lambda because `match` points into this string; it must stay alive and
  // unchanged while the captures are read.
  std::string text;
  const std::regex lines("service https://127\\.0\\.0\\.1:([0-9]+)\nca (/[^\n]+)\n");
  ASSERT_TRUE(wait_until([&] {
    text = read_file(out);
    // regex_match needs the whole file to fit, so output that is still half written fails and is
    // read again on the next try.
    return std::regex_match(text, match, lines);
  })) << text;
  const auto port = static_cast<std::uint16_t>(std::stoi(match[1].str()));
  EXPECT_THAT(read_file(match[2].str()), ::testing::HasSubstr("-----BEGIN CERTIFICATE-----"));
  EXPECT_TRUE(wait_listening(port, server));
  server.signal(SIGTERM);
  EXPECT_EQ(server.wait(), 0);
}

// The address and CA that a started server printed.
struct Printed {
  std::string url;
  std::string ca;
};

// Gives nothing when the two lines don't appear in time, so the caller can fail with the output so
// far.
std::optional<Printed> printed(const std::filesystem::path& out) {
  std::smatch match;
  std::string text;
  const std::regex lines("service (https://127\\.0\\.0\\.1:[0-9]+)\nca (/[^\n]+)\n");
  if (!wait_until([&] {
        text = read_file(out);
        return std::regex_match(text, match, lines);
      })) {
    return std::nullopt;
  }
  return Printed{match[1].str(), match[2].str()};
}

// A call of the service as `token` with `session`: the HTTP status, a line
// feed, and the body.
std::string call(const Printed& server, const std::string& token, const std::string& session,
                 const std::string& target, const std::string& body = "") {
  // The arguments go between single quotes in a shell command, so none of them may contain a
  // single quote.
  std::string command = "curl -sS --cacert '" + server.ca + "' -H 'X-Device-Token: " + token +
                        "' -H 'Authorization: Bearer " + session + "' -w '\\n%{http_code}' ";
  if (!body.empty()) command += "-H 'Content-Type: application/json' --data '" + body + "' ";
  const std::string out = run_command(command + "'" + server.url + target + "'");
  // curl writes the status after the body, so the last line feed separates them: `{}`, a line feed
  // and `200` become `200`, a line feed and `{}`. Output without a line feed is returned as it is.
  const auto cut = out.rfind('\n');
  return cut == std::string::npos ? out : out.substr(cut + 1) + "\n" + out.substr(0, cut);
}

TEST(HubDoubleServer, NamedUsersCarryTheirNameAndNeedTheirSession) {
  TempDir dir;
  const auto out = dir / "out.txt";
  ChildOptions options;
  options.stdout_path = out.string();
  options.null_stdin = true;
  ChildProcess server({TELVO_HUB_DOUBLE_SERVER, "--user", "tokenann", "sessionann", "ann1", "Ann Example",
                       "ann@example.test", "111222333"},
                      options);
  const auto started = printed(out);
  ASSERT_TRUE(started) << read_file(out);

  const std::string created = call(*started, "tokenann", "sessionann", "/api/presentations/create", R"({"title":"T"})");
  std::smatch code;
  ASSERT_TRUE(std::regex_search(created, code, std::regex(R"re("code":"([A-Za-z0-9]+)")re"))) << created;
  // "other" was not named on the command line, so it is a user of its own and any session does.
  EXPECT_THAT(call(*started, "other", "any", "/api/presentations/lookup?code=" + code[1].str()),
              ::testing::AllOf(::testing::StartsWith("200\n"), ::testing::HasSubstr(R"("presenterName":"Ann Example")")));
  // The named token with another session is refused.
  EXPECT_THAT(call(*started, "tokenann", "sessionbob", "/api/presentations/create", R"({"title":"T"})"),
              ::testing::StartsWith("401\n"));
  server.signal(SIGTERM);
  EXPECT_EQ(server.wait(), 0);
}

TEST(HubDoubleServer, AnIncompleteUserIsAUsageError) {
  ChildOptions options;
  options.null_stdin = true;
  // Three arguments are not a multiple of the seven that a named user takes, so the program ends
  // with 2 before it serves.
  ChildProcess server({TELVO_HUB_DOUBLE_SERVER, "--user", "tokenann", "sessionann"}, options);
  EXPECT_EQ(server.wait(), 2);
}

}  // namespace
}  // namespace telvo::testing
