/*
 * Writes small resolver files and looks up the development endpoint of one device in each. A
 * lookup reads the file, checks its size and structure, normalizes the device names and then
 * validates the address of the requested device. One table covers endpoint spellings, another the
 * rules for the file itself, and the last test the size limit, a missing file and the default
 * path.
 */
#include "connections/store/resolver.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

namespace telvo::connections {
namespace {

using telvo::testing::read_file;
using telvo::testing::TempDir;
using telvo::testing::write_file;

const char* kLab = "7ZZZZZZZZZZZZZZZZZZZZZZZZZ*";
// Valid ID text only: the parse result is dereferenced unchecked.
DeviceId id(const char* text) { return *parse_device_id(text); }

// The default name is the display form of kLab, so a lookup succeeds only if names are normalized.
// The second entry has an unusable address on purpose: values of devices that were not asked for
// must not make the lookup fail.
std::string mapping(const std::string& endpoint, const std::string& name = "7zzzz-zzzzz-zzzzz-zzzzz-zzzzz-z*") {
  return R"({"schemaVersion":1,"endpoints":{")" + name + R"(":")" + endpoint +
         R"(","123456789":"not an address"}})";
}

TEST(ResolverTest, EndpointTable) {
  const std::string syntax = "Development endpoints must be IP:port (IPv6: [address]:port)";
  const std::string unusable = "Endpoint requires a reachable address and nonzero port";
  // Accepted addresses come back in standard form: [2001:DB8::0:1]:443 becomes [2001:db8::1]:443.
  // Host names are refused, and IPv6 needs brackets because ::1:9000 is itself a valid address.
  // Port 65536 does not fit in 16 bits and counts as bad syntax, while port 0 is well formed and
  // fails the later check for a usable endpoint.
  struct Case {
    std::string value;
    std::string result;  // the endpoint, or the error message
    bool ok;
  } cases[] = {
      {"127.0.0.1:9000", "127.0.0.1:9000", true},
      {"[::1]:9000", "[::1]:9000", true},
      {"[0:0:0:0:0:0:0:1]:9000", "[::1]:9000", true},
      {"10.0.0.5:65535", "10.0.0.5:65535", true},
      {"[2001:DB8::0:1]:443", "[2001:db8::1]:443", true},
      {"localhost:9000", syntax, false},
      {"10.0.0.5", syntax, false},
      {"::1:9000", syntax, false},
      {"[::1]", syntax, false},
      {"[::1]9000", syntax, false},
      {"10.0.0.5:65536", syntax, false},
      {"10.0.0.5:-1", syntax, false},
      {"10.0.0.5:", syntax, false},
      {" 10.0.0.5:80", syntax, false},
      {"0.0.0.0:9000", unusable, false},
      {"[::]:9000", unusable, false},
      {"10.0.0.5:0", unusable, false},
  };
  for (const auto& c : cases) {
    TempDir dir;
    write_file(dir / "resolver.json", mapping(c.value));
    auto endpoint = resolve_development_endpoint(dir / "resolver.json", id(kLab));
    // Stops on a mismatch, because the next line reads either the value or the error according to
    // c.ok.
    ASSERT_EQ(endpoint.has_value(), c.ok) << c.value << (endpoint ? "" : ": " + endpoint.error().message());
    EXPECT_EQ(c.ok ? *endpoint : endpoint.error().message(), c.result) << c.value;
    // A syntax error also has to carry the underlying parse failure as a cause.
    if (!c.ok && c.result == syntax) {
      EXPECT_TRUE(endpoint.error().has_causes());
    }
    // A lookup must leave the file as it was, even where it returns a different spelling.
    EXPECT_EQ(read_file(dir / "resolver.json"), mapping(c.value));
  }
}

TEST(ResolverTest, FileRules) {
  // Member order is free, and of two names that normalize to the same ID the later one wins, but a
  // repeated top-level member is an error. A bad name or a non-string value fails the file even
  // when another device is looked up. Columns count from 1 and point at the value: in the extra
  // member case "x" fills columns 35 to 37, the colon is 38 and the value is 39.
  struct Case {
    std::string name;
    std::string json;
    const char* lookup;
    std::string message;  // empty: success with 127.0.0.1:1
  } cases[] = {
      {"remote id as name", R"({"endpoints":{"123-456-789":"127.0.0.1:1"},"schemaVersion":1})", "123456789", ""},
      {"later normalized name wins",
       R"({"schemaVersion":1,"endpoints":{"123456789":"127.0.0.2:1","123 456 789":"127.0.0.1:1"}})", "123456789", ""},
      {"empty endpoints", R"({"schemaVersion":1,"endpoints":{}})", kLab, "Unknown Device ID in development resolver"},
      {"schema 2", R"({"schemaVersion":2,"endpoints":{}})", kLab, "Unsupported resolver schema"},
      {"extra member", R"({"schemaVersion":1,"endpoints":{},"x":1})", kLab, "unknown field `x` at line 1 column 39"},
      {"duplicate member", R"({"schemaVersion":1,"schemaVersion":1,"endpoints":{}})", kLab,
       "duplicate field `schemaVersion` at line 1 column 36"},
      {"missing endpoints", R"({"schemaVersion":1})", kLab, "missing field `endpoints` at line 1 column 19"},
      {"bad name", R"({"schemaVersion":1,"endpoints":{"12345678":"127.0.0.1:1"}})", kLab,
       "Device ID must contain 26 identity characters and a check character"},
      {"non-string value", R"({"schemaVersion":1,"endpoints":{"123456789":1}})", kLab, "invalid type: integer, expected a string at line 1 column 45"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    write_file(dir / "resolver.json", c.json);
    auto endpoint = resolve_development_endpoint(dir / "resolver.json", id(c.lookup));
    if (c.message.empty()) {
      ASSERT_TRUE(endpoint) << c.name << ": " << endpoint.error().message();
      EXPECT_EQ(*endpoint, "127.0.0.1:1") << c.name;
    } else {
      ASSERT_FALSE(endpoint) << c.name;
      EXPECT_EQ(endpoint.error().message(), c.message) << c.name;
    }
  }
  TempDir dir;
  write_file(dir / "bad.json", "{\"schemaVersion\":1,\n \"endpoints\": [}");
  auto syntax = resolve_development_endpoint(dir / "bad.json", id(kLab));
  ASSERT_FALSE(syntax);
  EXPECT_NE(syntax.error().message().find("line 2"), std::string::npos) << syntax.error().message();
}

TEST(ResolverTest, SizeLimitAndMissingFile) {
  TempDir dir;
  std::string json = mapping("127.0.0.1:9000");
  // Trailing spaces are legal JSON whitespace, so padding changes the size but not the content. A
  // file of exactly the limit is accepted, and one byte more is refused.
  write_file(dir / "exact.json", json + std::string(kMaxResolverFileBytes - json.size(), ' '));
  EXPECT_TRUE(resolve_development_endpoint(dir / "exact.json", id(kLab)));
  write_file(dir / "big.json", json + std::string(kMaxResolverFileBytes + 1 - json.size(), ' '));
  auto big = resolve_development_endpoint(dir / "big.json", id(kLab));
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().message(), "Resolver configuration is too large");
  auto missing = resolve_development_endpoint(dir / "none.json", id(kLab));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "Cannot open development resolver configuration");
  // The cause keeps the reason why the file could not be opened.
  EXPECT_TRUE(missing.error().has_causes());
  // Only the path is built; /d does not have to exist.
  EXPECT_EQ(default_resolver_path("/d"), "/d/config/resolver.json");
}

}  // namespace
}  // namespace telvo::connections
