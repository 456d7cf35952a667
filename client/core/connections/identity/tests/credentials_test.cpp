#include "connections/identity/credentials.h"

#include "connections/records/tests/support/decode_table.h"

#include <gtest/gtest.h>

namespace telvo::signaling {
namespace {

using telvo::testing::run_decode_table;

const std::string kToken(64, 'a');

TEST(CredentialsTest, RelayCredentialsTable) {
  const RelayCredentials expected{"wss://svc.example/api/connections/tunnel", kToken, "s-1", "host"};
  auto in_order = parse_relay_credentials(
      R"({"url":"wss://svc.example/api/connections/tunnel","token":")" + kToken + R"(","session_id":"s-1","role":"host"})");
  auto shuffled = parse_relay_credentials(
      R"({"role":"host","session_id":"s-1","token":")" + kToken + R"(","url":"wss://svc.example/api/connections/tunnel"})");
  ASSERT_TRUE(in_order);
  ASSERT_TRUE(shuffled);
  EXPECT_EQ(*in_order, expected);
  EXPECT_EQ(*shuffled, expected);
  run_decode_table(
      {
          {"no role", R"({"url":"u","token":"t","session_id":"s"})", "missing field `role`"},
          {"no url and no role", R"({"token":"t","session_id":"s"})", "missing field `url`"},
          {"token null", R"({"url":"u","token":null,"session_id":"s","role":"r"})", "invalid type: null, expected a string"},
          {"token number", R"({"url":"u","token":5,"session_id":"s","role":"r"})", "invalid type: integer"},
          {"token array", R"({"url":"u","token":[],"session_id":"s","role":"r"})", "invalid type: array"},
          {"token empty", R"({"url":"u","token":"","session_id":"s","role":"r"})", ""},
          {"url twice", R"({"url":"u","url":"u","token":"t","session_id":"s","role":"r"})", "duplicate field `url`"},
          {"session_id in other case", R"({"url":"u","token":"t","Session_Id":"s","role":"r"})",
           "missing field `session_id`"},
          {"unknown nested", R"({"url":"u","token":"t","session_id":"s","role":"r","x":{"y":[{}]}})", ""},
          {"array of four", R"(["u","t","s","r"])", ""},
          {"array of three", R"(["u","t","s"])", "invalid length 3, expected struct RelayCredentials with 4 elements"},
          {"array of five", R"(["u","t","s","r","x"])", "trailing data"},
          {"string", R"("wss://x")", "expected struct RelayCredentials"},
      },
      parse_relay_credentials);
}

TEST(CredentialsTest, TokensNeverAppearInErrors) {
  // A credential in the wrong place or form: the error names kinds and keys only.
  for (const std::string& json : {R"({"url":5,"token":")" + kToken + R"(","session_id":"s"})",
                                  R"(["u",")" + kToken + R"("])", R"({"token":")" + kToken + R"(","token":")" + kToken + R"("})",
                                  // Syntax errors inside a token: a raw tab, a bad escape, a cut-off text.
                                  "{\"token\":\"" + kToken + "\t\"}", "{\"token\":\"" + kToken + "\\q\"}",
                                  "{\"token\":\"" + kToken, "{\"token\":\"" + kToken + "\"" + kToken}) {
    auto r = parse_relay_credentials(json);
    ASSERT_FALSE(r) << json;
    EXPECT_EQ(r.error().chain_text().find(kToken), std::string::npos) << r.error().chain_text();
  }
}

TEST(CredentialsTest, PresentationCredentialsTable) {
  run_decode_table({{"three", R"({"base_url":"https://p","token":"t","session":"s"})", ""},
                    {"array of three", R"(["https://p","t","s"])", ""},
                    {"array of two", R"(["https://p","t"])",
                     "invalid length 2, expected struct PresentationCredentials with 3 elements"},
                    {"null", "null", "invalid type: null, expected struct PresentationCredentials"},
                    {"missing session", R"({"base_url":"b","token":"t"})", "missing field `session`"}},
                   parse_presentation_credentials);
}

TEST(CredentialsTest, OptionalRelayMember) {
  auto line = connections::parse_json(R"({"root":"/","relay":null,"other":{"relay":{}}})");
  ASSERT_TRUE(line);
  EXPECT_FALSE(read_optional_relay(&line->items[1]).value());
  EXPECT_FALSE(read_optional_relay(nullptr).value());
  auto empty = read_optional_relay(&line->items[2].items[0]);
  ASSERT_FALSE(empty);
  EXPECT_NE(empty.error().message().find("missing field `url`"), std::string::npos);
}

TEST(CredentialsTest, WritersKeepTheLineWhole) {
  std::string out;
  launcher::write_relay_credentials(out, RelayCredentials{"wss://x", "to\nken\u0007", "s\r", "controller"});
  EXPECT_EQ(out, R"({"url":"wss://x","token":"to\nken\u0007","session_id":"s\r","role":"controller"})");
  EXPECT_EQ(out.find('\n'), std::string::npos);
  EXPECT_EQ(parse_relay_credentials(out).value().token, "to\nken\u0007");
  out.clear();
  launcher::write_presentation_credentials(out, PresentationCredentials{"https://p", "t", "s\n"});
  EXPECT_EQ(out, R"({"base_url":"https://p","token":"t","session":"s\n"})");
  EXPECT_EQ(parse_presentation_credentials(out).value(), (PresentationCredentials{"https://p", "t", "s\n"}));
}

}  // namespace
}  // namespace telvo::signaling
