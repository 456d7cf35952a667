#include "connections/signaling/client.h"
#include "connections/signaling/download_page.h"
#include "connections/signaling/json_body.h"
#include "connections/signaling/tests/support/service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace telvo::signaling {
namespace {

using telvo::testing::SignalingCase;
using telvo::testing::SignalingDouble;
using testing::ServiceTest;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kReach = "Cannot reach signaling API; check its address, VPN, and HTTPS certificate";

class SignalingExchangeTest : public ServiceTest {};

TEST_F(SignalingExchangeTest, HeadersGoInOrderAndSecretQueryPairsStayOutOfTheUrl) {
  SignalingClient c = client(true);
  service->set_cases({{.method = "GET",
                       .path = "/api/x",
                       .query = "session_id=s+1%26b&flow=a%2Fb",
                       .authorization = "Bearer session-1",
                       .token = c.token},
                      {.method = "POST", .path = "/api/y", .body = R"({"a":1})", .authorization = "", .token = c.token}});
  auto got = send_request(c, "GET", "/api/x?token=abc&session_id=s%201%26b&session=zz&flow=a/b", "", 3);
  ASSERT_TRUE(got) << got.error().chain_text();
  EXPECT_EQ(*got, "{}");
  c.auth_session.clear();
  c.user.reset();
  ASSERT_TRUE(send_request(c, "POST", "/api/y", R"({"a":1})", 3));
  expect_clean();
  const auto requests = service->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_THAT(requests[0].target, Not(HasSubstr("token")));
  EXPECT_THAT(requests[0].target, Not(HasSubstr("zz")));
}

TEST_F(SignalingExchangeTest, StatusMapping) {
  struct Row {
    const char* name;
    int status;
    std::string reply;
    bool signed_in;
    ErrorKind kind;
    std::string message;  // empty: success with the reply
  };
  const std::string page(download_page());
  const Row rows[] = {
      {"200", 200, R"({"ok":true})", true, ErrorKind::Other, ""},
      {"401 signed in", 401, "expired", true, ErrorKind::LoginExpired, "Login expired. Sign in again."},
      {"401 signed out", 401, "  Not signed in \n", false, ErrorKind::Other, "Not signed in"},
      {"426 empty", 426, "", false, ErrorKind::UpdateRequired, "Update required. Install OVRA Telvo  from " + page},
      {"426 notice", 426, R"({"update":{"latest":"1.2.3","critical":true,"downloadUrl":"https://elsewhere"}})", true,
       ErrorKind::UpdateRequired, "Update required. Install OVRA Telvo 1.2.3 from " + page},
      {"426 not json", 426, "<html>", false, ErrorKind::UpdateRequired,
       "Update required. Install OVRA Telvo  from " + page},
      {"500 word", 500, " busy \r\n", true, ErrorKind::Other, "busy"},
      {"500 bad utf-8", 500, "\xff ok", false, ErrorKind::Other, "\xEF\xBF\xBD ok"},
      {"404 empty", 404, "", false, ErrorKind::Other, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SignalingClient c = client(row.signed_in);
    service->set_cases({{.method = "GET", .path = "/api/s", .status = row.status, .reply = row.reply}});
    auto got = send_request(c, "GET", "/api/s", "", 3);
    if (row.status == 200) {
      ASSERT_TRUE(got) << got.error().chain_text();
      EXPECT_EQ(*got, row.reply);
      continue;
    }
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind(), row.kind);
    EXPECT_EQ(got.error().message(), row.message);
    EXPECT_EQ(is_login_expired(got.error()), row.kind == ErrorKind::LoginExpired);
    if (row.kind == ErrorKind::UpdateRequired) {
      const ClientUpdate* u = got.error().update();
      ASSERT_NE(u, nullptr);
      EXPECT_TRUE(u->available);
      EXPECT_TRUE(u->required);
      EXPECT_EQ(u->download_url, page);
    } else {
      EXPECT_EQ(got.error().update(), nullptr);
    }
    // The client itself stays signed in: a 401 only reports.
    EXPECT_EQ(c.user.has_value(), row.signed_in);
  }
  SignalingClient c = client();
  service->set_cases({{.method = "GET", .path = "/api/s", .status = 426,
                       .reply = R"({"update":{"latest":"1.2.3","critical":true,"minimum":"1.0","message":"m"}})"}});
  auto notice = send_request(c, "GET", "/api/s", "", 3);
  ASSERT_FALSE(notice);
  ASSERT_NE(notice.error().update(), nullptr);
  EXPECT_EQ(*notice.error().update(), (ClientUpdate{true, true, true, "1.2.3", "1.0", "m", std::string(download_page())}));
  expect_clean();
}

TEST_F(SignalingExchangeTest, RepliesUpTo64KiB) {
  SignalingClient c = client();
  const std::string full(kMaxReplyBytes, 'a');
  service->set_cases({{.method = "GET", .path = "/api/full", .reply = full},
                      {.method = "GET", .path = "/api/over", .reply = full + "a"},
                      {.method = "GET", .path = "/api/over-error", .status = 500, .reply = full + "a"},
                      {.method = "GET", .path = "/api/after", .reply = "fine"}});
  auto ok = send_request(c, "GET", "/api/full", "", 3);
  ASSERT_TRUE(ok) << ok.error().chain_text();
  EXPECT_EQ(ok->size(), kMaxReplyBytes);
  for (const char* path : {"/api/over", "/api/over-error"}) {
    auto over = send_request(c, "GET", path, "", 3);
    ASSERT_FALSE(over) << path;
    EXPECT_EQ(over.error().message(), "API response too large") << path;
  }
  // A refused reply leaves nothing behind for the next call.
  EXPECT_EQ(send_request(c, "GET", "/api/after", "", 3).value_or("failed"), "fine");
  expect_clean();
}

TEST_F(SignalingExchangeTest, ACallTheServiceNeverAnswersFailsAtItsOwnLimit) {
  SignalingClient c = client();
  c.timing.second = std::chrono::milliseconds(40);
  service->set_cases({{.method = "GET", .path = "/api/silent", .never_answer = true}});
  auto got = run_on_worker(c, "GET", "/api/silent?x=1", "", 3);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), kReach);
  ASSERT_TRUE(got.error().has_causes());
  EXPECT_THAT(got.error().chain()[1], HasSubstr("imed out"));
  EXPECT_THAT(got.error().chain_text(), Not(HasSubstr(service->origin())));
  EXPECT_EQ(service->requests().size(), 1u);
  expect_clean();
}

TEST_F(SignalingExchangeTest, TransportFailuresNameNoUrl) {
  SignalingClient c = client();
  // A port that nothing listens on any more.
  std::string closed;
  {
    SignalingDouble gone;
    closed = gone.origin();
  }
  c.address = closed;
  auto refused = send_request(c, "GET", "/api/x?id=1", "", 3);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), kReach);
  EXPECT_THAT(refused.error().chain_text(), Not(HasSubstr(closed + "/api")));

  // A server whose certificate comes from another CA is not trusted.
  SignalingDouble stranger;
  stranger.set_cases({{.method = "GET", .path = "/api/x"}});
  c.address = stranger.origin();
  auto untrusted = send_request(c, "GET", "/api/x", "", 3);
  ASSERT_FALSE(untrusted);
  EXPECT_EQ(untrusted.error().message(), kReach);
  EXPECT_TRUE(stranger.requests().empty());
}

TEST_F(SignalingExchangeTest, PlainHttpOnlyReachesThisComputer) {
  SignalingDouble plain(SignalingDouble::Transport::Http);
  const std::string port = std::to_string(plain.port());
  struct Row {
    std::string address;
    bool allowed;
  };
  const Row rows[] = {
      {"127.0.0.1:" + port, true},
      {"http://127.0.0.1:" + port, true},
      {"http://localhost:" + port, true},
      {"http://LOCALHOST:" + port, true},
      {"10.0.0.5:" + port, false},
      {"http://192.168.1.5:" + port, false},
      {"http://127.0.0.1:@evil.example", false},
      {"http://localhost:@evil.example:" + port, false},
      {"http://127.0.0.1.evil.example:" + port, false},
  };
  SignalingClient c = client();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.address);
    plain.set_cases({{.method = "GET", .path = "/api/p", .reply = "yes"}});
    c.address = row.address;
    auto got = send_request(c, "GET", "/api/p", "", 3);
    if (row.allowed) {
      ASSERT_TRUE(got) << got.error().chain_text();
      EXPECT_EQ(*got, "yes");
    } else {
      ASSERT_FALSE(got);
      EXPECT_THAT(got.error().message(), HasSubstr("use https://"));
    }
  }
  // Only the allowed rows reached the service.
  EXPECT_EQ(plain.requests().size(), 4u);
  EXPECT_THAT(plain.mismatches(), ::testing::IsEmpty());
}

TEST_F(SignalingExchangeTest, HeaderValuesWithControlCharactersAreRefusedBeforeSending) {
  SignalingClient c = client();
  service->set_cases({{.method = "GET", .path = "/api/h"}});
  const std::string token = c.token;
  c.token = token + "\r\nX-Injected: 1";
  auto bad_token = send_request(c, "GET", "/api/h", "", 3);
  ASSERT_FALSE(bad_token);
  EXPECT_EQ(bad_token.error().message(), "Invalid value for the HTTP header X-Device-Token");
  c.token = token;
  c.auth_session = "s\n1";
  auto bad_session = send_request(c, "GET", "/api/h", "", 3);
  ASSERT_FALSE(bad_session);
  EXPECT_THAT(bad_session.error().chain_text(), Not(HasSubstr("s\n1")));
  EXPECT_TRUE(service->requests().empty());
  c.auth_session = "tab\tis fine";
  service->set_cases({{.method = "GET", .path = "/api/h", .authorization = "Bearer tab\tis fine"}});
  EXPECT_TRUE(send_request(c, "GET", "/api/h", "", 3));
  expect_clean();
}

TEST(QueryTest, SecretPairsAreDroppedAndTheRestReencoded) {
  struct Row {
    const char* in;
    const char* out;
  };
  const Row rows[] = {
      {"token=a&session_id=b", "session_id=b"},
      {"session=x", ""},
      {"a=1&&b=2", "a=1&b=2"},
      {"id=1%202+3", "id=1+2+3"},
      {"id=%41%zz", "id=A%25zz"},
      {"to%6Ben=secret&x", "x="},
      {"", ""},
  };
  for (const Row& row : rows) EXPECT_EQ(strip_secret_query(row.in), row.out) << row.in;
  EXPECT_EQ(query_pair("id", "1&2 #3"), "id=1%262+%233");
}

}  // namespace
}  // namespace telvo::signaling

namespace telvo::signaling {
namespace {

TEST(EncodeBodyTest, CompactWithKeysInByteOrderAtEveryLevel) {
  const nlohmann::json body = {{"b", {{"z", 1}, {"a", nlohmann::json::array({{{"y", nullptr}, {"x", "\xff"}}})}}},
                               {"B", false},
                               {"a", "t\"q"}};
  EXPECT_EQ(encode_body(body), "{\"B\":false,\"a\":\"t\\\"q\",\"b\":{\"a\":[{\"x\":\"\xEF\xBF\xBD\",\"y\":null}],\"z\":1}}");
}

}  // namespace
}  // namespace telvo::signaling
