#include "connections/signaling/origin.h"
#include "connections/signaling/tests/support/service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace telvo::signaling {
namespace {

using testing::ScopedEnv;
using telvo::testing::TempDir;
using telvo::testing::write_file;

constexpr const char* kShape = "Use an HTTP or HTTPS signaling origin without credentials, path, query, or fragment";
constexpr const char* kReachable = "Use a reachable signaling address";

TEST(OriginTest, NormalisationTable) {
  struct Row {
    const char* in;
    const char* out;  // nullptr: fails
    const char* error;
  };
  const Row rows[] = {
      {"127.0.0.1:8080", "127.0.0.1:8080", nullptr},
      {"  127.0.0.1:8080//  ", "127.0.0.1:8080", nullptr},
      {"HTTPS://OVRA.Example:443/", "https://ovra.example", nullptr},
      {"http://Host.Example:80", "http://host.example", nullptr},
      {"https://host.example:8443", "https://host.example:8443", nullptr},
      {"http://[::1]:9000/", "http://[::1]:9000", nullptr},
      {"ftp://host.example", nullptr, kShape},
      {"https://user@host.example", nullptr, kShape},
      {"https://user:pw@host.example", nullptr, kShape},
      {"http://127.0.0.1:@evil.example", nullptr, kShape},
      {"https://host.example/api", nullptr, kShape},
      {"https://host.example/?a=1", nullptr, kShape},
      {"https://host.example/#top", nullptr, kShape},
      {"http://:8080", nullptr, "Signaling hostname is required"},
      {"0.0.0.0:8080", nullptr, kReachable},
      {"http://[::]:8080", nullptr, kReachable},
      {"https://host.example:0", nullptr, kReachable},
  };
  for (const Row& row : rows) {
    auto got = normalize_origin(row.in);
    if (row.out != nullptr) {
      ASSERT_TRUE(got) << row.in << ": " << got.error().message();
      EXPECT_EQ(*got, row.out) << row.in;
    } else {
      ASSERT_FALSE(got) << row.in << " gave " << *got;
      EXPECT_EQ(got.error().message(), row.error) << row.in;
    }
  }
}

TEST(OriginTest, ConfiguredOriginCheck) {
  struct Row {
    std::optional<std::string> in;
    const char* error;  // nullptr: passes
  };
  const Row rows[] = {
      {std::nullopt, "TELVO_SIGNALING_URL is not configured"},
      {"   ", "TELVO_SIGNALING_URL is empty"},
      {"127.0.0.1:8080", "TELVO_SIGNALING_URL must use http://server:port or https://server"},
      {"https://host.example/path", kShape},
      {" https://host.example/ ", nullptr},
      {"http://127.0.0.1:8080", nullptr},
  };
  for (const Row& row : rows) {
    auto got = validate_configured_origin(row.in);
    if (row.error == nullptr) {
      EXPECT_TRUE(got) << row.in.value_or("<none>") << ": " << got.error().message();
    } else {
      ASSERT_FALSE(got) << row.in.value_or("<none>");
      EXPECT_EQ(got.error().message(), row.error);
    }
  }
}

TEST(OriginTest, InstalledOriginFile) {
  ScopedEnv unset("TELVO_SIGNALING_URL", std::nullopt);
  TempDir dir;
  EXPECT_EQ(installed_origin_in(dir.path()).value(), std::nullopt);

  write_file(dir / "signaling-url.txt", "\xEF\xBB\xBF\xEF\xBB\xBF https://ovra.example/\r\n");
  EXPECT_EQ(installed_origin_in(dir.path()).value(), "https://ovra.example/");

  write_file(dir / "signaling-url.txt", "ovra.example");
  EXPECT_EQ(installed_origin_in(dir.path()).error().message(),
            "TELVO_SIGNALING_URL must use http://server:port or https://server");

  const std::string origin = "https://ovra.example";
  write_file(dir / "signaling-url.txt", origin + std::string(4096 - origin.size(), ' '));
  auto at_limit = installed_origin_in(dir.path());
  ASSERT_TRUE(at_limit) << at_limit.error().message();
  EXPECT_EQ(*at_limit, origin);
  write_file(dir / "signaling-url.txt", origin + std::string(4097 - origin.size(), ' '));
  EXPECT_EQ(installed_origin_in(dir.path()).error().message(), "Installed signaling endpoint is too large");

  std::filesystem::remove(dir / "signaling-url.txt");
  std::filesystem::create_directory(dir / "signaling-url.txt");
  auto unreadable = installed_origin_in(dir.path());
  ASSERT_FALSE(unreadable);
  EXPECT_NE(unreadable.error().message(), "");

  // The variable wins, unchecked.
  ScopedEnv set("TELVO_SIGNALING_URL", "127.0.0.1:8080");
  EXPECT_EQ(installed_origin_in(dir.path()).value(), "127.0.0.1:8080");
  EXPECT_EQ(check_configured_origin().error().message(),
            "TELVO_SIGNALING_URL must use http://server:port or https://server");
  ScopedEnv bad("TELVO_SIGNALING_URL", "https://\xff");
  EXPECT_EQ(installed_origin_in(dir.path()).error().message(), "Invalid signaling URL encoding");
}

TEST(OriginTest, PlainHttpIsJudgedOnTheParsedHost) {
  struct Row {
    const char* url;
    bool loopback;
  };
  const Row rows[] = {
      {"http://127.0.0.1:8080", true},         {"http://127.9.9.9:1", true},
      {"http://localhost:1", true},            {"http://[::1]:1", true},
      {"http://[::ffff:127.0.0.1]:1", true},   {"http://127.0.0.1:@evil.example", false},
      {"http://localhost:@evil.example", false}, {"http://localhost.evil.example:1", false},
      {"http://10.0.0.1:1", false},            {"not a url", false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(is_loopback_url(row.url), row.loopback) << row.url;
    EXPECT_EQ(check_plain_http(row.url).has_value(), row.loopback) << row.url;
  }
  EXPECT_TRUE(check_plain_http("https://evil.example"));
}

}  // namespace
}  // namespace telvo::signaling
