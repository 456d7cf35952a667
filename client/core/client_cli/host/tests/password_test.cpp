#include "client_cli/host/password.h"

#include <argon2.h>
#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <thread>
#include <vector>

namespace telvo::lib {
namespace {

// A PHC string made by libargon2's own encoder.
std::string reference_phc(argon2_type type, std::uint32_t version, const std::string& password) {
  const std::string salt = "0123456789abcdef";
  std::vector<char> encoded(256);
  std::vector<std::uint8_t> digest(32);
  int rc = argon2_hash(2, 1024, 1, password.data(), password.size(), salt.data(), salt.size(), digest.data(),
                       digest.size(), encoded.data(), encoded.size(), type, version);
  EXPECT_EQ(rc, ARGON2_OK) << argon2_error_message(rc);
  return encoded.data();
}

std::string drop_version(std::string phc) {
  auto pos = phc.find("$v=");
  return phc.erase(pos, phc.find('$', pos + 1) - pos);
}

TEST(Password, HashIsAnArgon2idPhcStringWithAFreshSalt) {
  PasswordHasher hasher;
  auto a = hash_password(hasher, "correct horse");
  auto b = hash_password(hasher, "correct horse");
  ASSERT_TRUE(a && b);
  static const std::regex form(R"(\$argon2id\$v=19\$m=19456,t=2,p=1\$[A-Za-z0-9+/]{22}\$[A-Za-z0-9+/]{43})");
  EXPECT_TRUE(std::regex_match(*a, form)) << *a;
  EXPECT_NE(*a, *b);
  EXPECT_TRUE(verify_password(hasher, "correct horse", *a));
  EXPECT_TRUE(verify_password(hasher, "correct horse", *b));
  EXPECT_FALSE(verify_password(hasher, "correct horsf", *a));
  EXPECT_FALSE(verify_password(hasher, "", *a));
  // libargon2's own verifier reads our strings.
  EXPECT_EQ(argon2id_verify(a->c_str(), "correct horse", 13), ARGON2_OK);
}

TEST(Password, VerifiesTheVariantsAndVersionsOfOtherEncoders) {
  PasswordHasher hasher;
  for (argon2_type type : {Argon2_id, Argon2_i, Argon2_d}) {
    SCOPED_TRACE(type);
    for (std::uint32_t version : {ARGON2_VERSION_10, ARGON2_VERSION_13}) {
      auto phc = reference_phc(type, version, "pw");
      EXPECT_TRUE(verify_password(hasher, "pw", phc)) << phc;
      EXPECT_FALSE(verify_password(hasher, "pW", phc)) << phc;
    }
    // Without a version the string means 0x13, not 0x10.
    EXPECT_TRUE(verify_password(hasher, "pw", drop_version(reference_phc(type, ARGON2_VERSION_13, "pw"))));
    EXPECT_FALSE(verify_password(hasher, "pw", drop_version(reference_phc(type, ARGON2_VERSION_10, "pw"))));
  }
}

TEST(Password, MalformedPhcStringsAreMismatches) {
  PasswordHasher hasher;
  const std::string good = reference_phc(Argon2_id, ARGON2_VERSION_13, "pw");
  ASSERT_TRUE(verify_password(hasher, "pw", good));
  auto replace = [&](const std::string& from, const std::string& to) {
    std::string s = good;
    auto pos = s.find(from);
    EXPECT_NE(pos, std::string::npos) << from;
    return s.replace(pos, from.size(), to);
  };
  const std::string salt_and_digest = good.substr(good.find("$", good.find("p=1")));
  const std::vector<std::string> bad = {
      "",
      "$",
      "$argon2id",
      "argon2id$v=19$m=1024,t=2,p=1" + salt_and_digest,
      replace("argon2id", "scrypt"),
      replace("argon2id", "argon2ID"),
      replace("v=19", "v=18"),
      replace("v=19", "v="),
      replace("v=19", "x=19"),
      replace("m=1024,t=2,p=1", "m=1024,t=2"),
      replace("m=1024,t=2,p=1", "m=1024,t=2,p=1,keyid=abc"),
      replace("m=1024,t=2,p=1", "m=1024,t=2,t=2,p=1"),
      replace("m=1024,t=2,p=1", "m=1024,t=-2,p=1"),
      replace("m=1024,t=2,p=1", "m=1024,t=2,p=99999999999"),
      replace("m=1024,t=2,p=1", "m=1024,t=0,p=1"),
      replace("m=1024", "m=1025"),
      good + "$",
      good + "=",
      good.substr(0, good.size() - 1),
      good.substr(0, good.rfind('$')) + "$" + std::string(13, 'A'),   // 9-byte digest
      good.substr(0, good.rfind('$')) + "$" + std::string(87, 'A'),   // 65-byte digest
      good.substr(0, good.rfind('$')) + "$!!!!" + good.substr(good.rfind('$') + 5),
      replace(good.substr(good.find("p=1$") + 4, 4), "AAA"),           // 9-char salt → not base64
      "$argon2id$v=19$m=1024,t=2,p=1$$" + good.substr(good.rfind('$') + 1),  // empty salt
  };
  for (const auto& phc : bad) EXPECT_FALSE(verify_password(hasher, "pw", phc)) << phc;
}

TEST(Password, LossyUtf8ReplacesEachIllFormedSequence) {
  struct Case {
    std::string in, out;
  };
  const std::string r = "\xEF\xBF\xBD";
  const std::vector<Case> cases = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"a\xFF" "b", "a" + r + "b"},
      {"\xE2\x82" "A", r + "A"},          // truncated three-byte sequence: one replacement
      {"\xE2\x82", r},
      {"\xC0\xAF", r + r},                // overlong: each byte on its own
      {"\xED\xA0\x80", r + r + r},        // surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
      {std::string("\0x", 2), std::string("\0x", 2)},
  };
  for (const auto& c : cases) EXPECT_EQ(lossy_utf8(c.in), c.out);
}

TEST(AuthErrorText, DisplayAndDebugForms) {
  struct Case {
    AuthError error;
    std::string display, debug;
  };
  const std::vector<Case> cases = {
      {AuthError(AuthError::InvalidPassword{}), "Invalid password", "InvalidPassword"},
      {AuthError(AuthError::LockedOut{17}),
       "Account temporarily locked due to too many failed attempts. Try again in 17s", "LockedOut(17)"},
      {AuthError(AuthError::AttendedRejected{"User said \"no\""}), "Attended request rejected by host: User said \"no\"",
       "AttendedRejected(\"User said \\\"no\\\"\")"},
      {AuthError(AuthError::SessionError{"line\nbreak\\"}), "Session error: line\nbreak\\", "SessionError(\"line\\nbreak\\\\\")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.display(), c.display);
    EXPECT_EQ(c.error.debug(), c.debug);
    EXPECT_EQ(c.error.to_error().message(), c.display);
  }
}

}  // namespace
}  // namespace telvo::lib
