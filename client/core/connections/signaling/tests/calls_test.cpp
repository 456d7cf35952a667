// Every call of the client against the service double: method, path, query,
// headers and body as sent, and what the call makes of the reply.
#include "connections/signaling/account.h"
#include "connections/signaling/brokering.h"
#include "connections/signaling/devices.h"
#include "connections/signaling/download_page.h"
#include "connections/signaling/report_client.h"
#include "connections/signaling/tests/support/service.h"
#include "connections/signaling/update.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

namespace telvo::signaling {
namespace {

using telvo::testing::SignalingCase;
using telvo::testing::SignalingDouble;
using testing::kUser;
using testing::ScopedEnv;
using testing::ServiceTest;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr const char* kUserJson = R"({"email":"ann@example.com","id":"u-1","name":"Ann Lee","provider":"otp"})";

class CallsTest : public ServiceTest {
protected:
  // Runs `call` against one case and checks the case's expectations.
  void run(SignalingCase expected, const std::function<void(SignalingClient&)>& call, bool signed_in = false) {
    SignalingClient c = client(signed_in);
    if (!expected.token) expected.token = c.token;
    if (!expected.authorization) expected.authorization = signed_in ? "Bearer session-1" : "";
    for (std::string* text : {expected.body ? &*expected.body : nullptr}) {
      if (text == nullptr) continue;
      for (std::size_t at = text->find("$T"); at != std::string::npos; at = text->find("$T")) {
        text->replace(at, 2, c.token);
      }
    }
    service->set_cases({expected});
    call(c);
    expect_clean();
  }
};

TEST_F(CallsTest, SignInCalls) {
  run({.method = "POST", .path = "/api/auth/otp/request", .body = R"({"email":"ann@example.com","name":"Ann Lee"})"},
      [](SignalingClient& c) {
        ASSERT_TRUE(request_otp(c, "  Ann Lee ", " Ann@Example.COM\n"));
        EXPECT_EQ(c.last_account_name, "Ann Lee");
        EXPECT_EQ(c.last_account_email, "ann@example.com");
      });
  run({.method = "POST",
       .path = "/api/auth/otp/verify",
       .body = R"({"email":" Ann@Example.com","otp":"123 456"})",
       .reply = std::string(R"({"sessionToken":"s-2","user":)") + kUserJson + "}"},
      [this](SignalingClient& c) {
        auto user = verify_otp(c, " Ann@Example.com", "123 456");
        ASSERT_TRUE(user) << user.error().chain_text();
        EXPECT_EQ(*user, kUser);
        EXPECT_EQ(c.auth_session, "s-2");
        // The sign-in was saved.
        auto again = open_client(data->path());
        ASSERT_TRUE(again);
        EXPECT_EQ(again->auth_session, "s-2");
        EXPECT_EQ(again->user, kUser);
        EXPECT_EQ(again->last_account_email, "ann@example.com");
      });
  // A long session token (7.9 KB) is saved and read back like a short one.
  const std::string long_session(7900, 'L');
  run({.method = "POST",
       .path = "/api/auth/otp/verify",
       .body = R"({"email":"ann@example.com","otp":"654321"})",
       .reply = R"({"sessionToken":")" + long_session + R"(","user":)" + kUserJson + "}"},
      [this, &long_session](SignalingClient& c) {
        auto user = verify_otp(c, "ann@example.com", "654321");
        ASSERT_TRUE(user) << user.error().chain_text();
        auto again = open_client(data->path());
        ASSERT_TRUE(again) << again.error().chain_text();
        EXPECT_EQ(again->auth_session, long_session);
        EXPECT_EQ(again->user, kUser);
      });
  run({.method = "GET", .path = "/api/auth/social/start", .query = "provider=git+hub",
       .reply = R"({"flowId":"f-1","url":"https://login.example/f-1"})"},
      [](SignalingClient& c) {
        auto start = start_social_login(c, "git hub");
        ASSERT_TRUE(start) << start.error().chain_text();
        EXPECT_EQ(start->flow_id, "f-1");
        EXPECT_EQ(start->url, "https://login.example/f-1");
      });
  run({.method = "GET", .path = "/api/auth/social/status", .query = "flow=f%261", .reply = R"({"complete":false})"},
      [](SignalingClient& c) {
        auto poll = poll_social_login(c, "f&1");
        ASSERT_TRUE(poll) << poll.error().chain_text();
        EXPECT_EQ(*poll, std::nullopt);
        EXPECT_TRUE(c.auth_session.empty());
      });
  run({.method = "GET", .path = "/api/auth/social/status", .reply = R"({"complete":true,"sessionToken":"x"})"},
      [](SignalingClient& c) {
        EXPECT_EQ(poll_social_login(c, "f").error().message(), "Social login response omitted user");
        EXPECT_TRUE(c.auth_session.empty());
      });
  run({.method = "GET", .path = "/api/auth/social/status",
       .reply = std::string(R"({"complete":true,"sessionToken":"s-3","user":)") + kUserJson + "}"},
      [](SignalingClient& c) {
        auto poll = poll_social_login(c, "f");
        ASSERT_TRUE(poll && *poll);
        EXPECT_EQ(c.auth_session, "s-3");
        EXPECT_EQ(c.user, kUser);
      });
  run({.method = "POST", .path = "/api/auth/logout", .body = R"({"session":"session-1"})"},
      [](SignalingClient& c) {
        ASSERT_TRUE(logout(c));
        EXPECT_TRUE(c.auth_session.empty());
        EXPECT_FALSE(c.user);
        EXPECT_EQ(c.last_account_name, "Ann Lee");
      },
      true);
  run({.method = "POST", .path = "/api/auth/sessions/revoke", .body = R"({"all":true})"},
      [](SignalingClient& c) {
        ASSERT_TRUE(revoke_all_sessions(c));
        EXPECT_FALSE(c.user);
      },
      true);
  run({.method = "GET",
       .path = "/api/devices/account",
       .reply = R"({"devices":[{"id":"123456789","name":"PC","registeredAt":"2026-01-01T00:00:00Z","online":true}]})"},
      [](SignalingClient& c) {
        auto devices = list_account_devices(c);
        ASSERT_TRUE(devices) << devices.error().chain_text();
        ASSERT_EQ(devices->size(), 1u);
        EXPECT_EQ((*devices)[0].id.text(), "123456789");
        EXPECT_TRUE((*devices)[0].online);
      },
      true);
}

TEST_F(CallsTest, SignInEdges) {
  SignalingClient c = client();
  // Signed out: nothing is sent.
  EXPECT_EQ(list_account_devices(c).error().message(), "Login required");
  ASSERT_TRUE(logout(c));
  EXPECT_TRUE(service->requests().empty());

  // The typed name and e-mail are kept even when the request then fails.
  service->set_cases({{.method = "POST", .path = "/api/auth/otp/request", .status = 500, .reply = "mail down"}});
  EXPECT_EQ(request_otp(c, " Bo ", "BO@X.ORG").error().message(), "mail down");
  auto reopened = open_client(data->path());
  ASSERT_TRUE(reopened);
  EXPECT_EQ(reopened->last_account_name, "Bo");
  EXPECT_EQ(reopened->last_account_email, "bo@x.org");

  // A reply that is not JSON fails the call; its text stays out of the error.
  SignalingClient signed_in = client(true);
  service->set_cases({{.method = "POST", .path = "/api/auth/logout", .reply = "secret-xyz"}});
  auto not_json = logout(signed_in);
  ASSERT_FALSE(not_json);
  EXPECT_THAT(not_json.error().chain_text(), ::testing::Not(::testing::HasSubstr("secret-xyz")));
  EXPECT_EQ(signed_in.auth_session, "session-1");

  // A failing logout keeps the client signed in.
  SignalingClient in = client(true);
  service->set_cases({{.method = "POST", .path = "/api/auth/logout", .status = 401}});
  auto out = logout(in);
  ASSERT_FALSE(out);
  EXPECT_TRUE(is_login_expired(out.error()));
  EXPECT_EQ(in.auth_session, "session-1");
  in.address = "https://127.0.0.1:1";
  EXPECT_EQ(logout(in).error().message(),
            "Cannot reach signaling API; check its address, VPN, and HTTPS certificate");
  EXPECT_TRUE(in.user);
}

// A session token that no header may carry, or too long to keep, fails the
// sign-in with a sentence and leaves the client signed out, so later calls
// keep working.
TEST_F(CallsTest, SignInRefusesASessionTokenNoHeaderMayCarry) {
  struct Case {
    const char* name;
    std::string token;
    bool signs_in;
  };
  const std::vector<Case> cases = {
      {"8193 bytes", std::string(8193, 'k'), false},
      {"carriage return and line feed", "abc\r\nX-Evil: 1", false},
      {"space", "abc def", false},
      {"tab", "abc\tdef", false},
      {"empty", "", false},
      {"non-ASCII", "abc\u00e9", false},
      {"visible ASCII (last: it signs in and is stored)", "abc.DEF-123_~", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SignalingClient client_ = client();
    const nlohmann::json reply = {{"sessionToken", c.token}, {"user", nlohmann::json::parse(kUserJson)}};
    service->set_cases({{.method = "POST", .path = "/api/auth/otp/verify", .reply = reply.dump()}});
    auto user = verify_otp(client_, "ann@example.com", "123456");
    if (c.signs_in) {
      ASSERT_TRUE(user) << user.error().chain_text();
      EXPECT_EQ(client_.auth_session, c.token);
      continue;
    }
    ASSERT_FALSE(user);
    EXPECT_EQ(user.error().message(), "The service sent a sign-in this program cannot use");
    EXPECT_EQ(client_.auth_session, "");
    auto reopened = open_client(data->path());
    ASSERT_TRUE(reopened) << reopened.error().chain_text();
    EXPECT_EQ(reopened->auth_session, "");
  }
}

TEST_F(CallsTest, RegistrationPresenceAndResolution) {
  const std::string name = registration_name();
  run({.method = "POST",
       .path = "/api/devices/register",
       .body = R"({"name":")" + name + R"(","port":0,"session":"session-1","token":"$T"})",
       .reply = R"({"id":"123456789"})"},
      [this](SignalingClient& c) {
        auto id = register_device(c, 0);
        ASSERT_TRUE(id) << id.error().chain_text();
        EXPECT_EQ(id->text(), "123456789");
        EXPECT_EQ(open_client(data->path()).value().id, *id);
      },
      true);
  run({.method = "POST", .path = "/api/devices/unregister", .body = R"({"session":"","token":"$T"})"},
      [](SignalingClient& c) { ASSERT_TRUE(unregister_device(c)); });
  run({.method = "POST",
       .path = "/api/devices/presence",
       .body = R"({"deviceIDs":["123456789","987654321"],"token":"$T"})",
       .reply = R"({"online":["987654321"]})"},
      [](SignalingClient& c) {
        auto online = query_presence(c, {"123456789", "987654321"});
        ASSERT_TRUE(online) << online.error().chain_text();
        EXPECT_THAT(*online, ElementsAre("987654321"));
      });
  struct Resolve {
    const char* reply;
    const char* result;  // nullptr: fails with `error`
    const char* error;
  };
  const Resolve rows[] = {
      {R"({"endpoint":"10.0.0.5:7000"})", "10.0.0.5:7000", nullptr},
      {R"({"endpoint":"[2001:DB8:0::1]:7000"})", "[2001:db8::1]:7000", nullptr},
      {R"({"endpoint":"10.0.0.5:0"})", nullptr, "Invalid host endpoint"},
      {R"({"endpoint":"0.0.0.0:7000"})", nullptr, "Invalid host endpoint"},
      {R"({"endpoint":"[::]:7000"})", nullptr, "Invalid host endpoint"},
      {R"({"endpoint":"10.0.0.5"})", nullptr, "invalid socket address syntax"},
      {R"({"endpoint":5})", nullptr, nullptr},
      {R"({})", nullptr, nullptr},
  };
  for (const Resolve& row : rows) {
    SCOPED_TRACE(row.reply);
    run({.method = "GET", .path = "/api/devices/resolve", .query = "id=123+456%26789", .reply = row.reply},
        [&row](SignalingClient& c) {
          auto got = resolve_device(c, "123 456&789");
          if (row.result != nullptr) {
            ASSERT_TRUE(got) << got.error().chain_text();
            EXPECT_EQ(*got, row.result);
          } else {
            ASSERT_FALSE(got);
            if (row.error != nullptr) {
              EXPECT_EQ(got.error().message(), row.error);
            }
          }
        });
  }
}

TEST_F(CallsTest, RegistrationFailures) {
  SignalingClient c = client(true);
  c.last_account_name = "typed";
  service->set_cases({{.method = "POST", .path = "/api/devices/register", .reply = R"({"id":"123456789"})"}});
  ASSERT_TRUE(register_device(c, 0));
  for (const char* id : {"12345678", "1234567890"}) {
    service->set_cases({{.method = "POST", .path = "/api/devices/register", .reply = std::string(R"({"id":")") + id + "\"}"}});
    EXPECT_EQ(register_device(c, 0).error().message(), "API did not return a nine-digit ID") << id;
    EXPECT_EQ(c.id->text(), "123456789");
  }
  service->set_cases({{.method = "POST", .path = "/api/devices/register", .status = 426,
                       .reply = R"({"update":{"latest":"9.9.9"}})"}});
  auto old = register_device(c, 0);
  ASSERT_FALSE(old);
  EXPECT_TRUE(is_update_required(old.error()));
  ASSERT_TRUE(c.update_notice);
  EXPECT_TRUE(c.update_notice->required);
  EXPECT_EQ(c.update_notice->latest, "9.9.9");

  service->set_cases({{.method = "POST", .path = "/api/devices/register", .status = 401}});
  auto expired = register_device(c, 0);
  ASSERT_FALSE(expired);
  EXPECT_TRUE(is_login_expired(expired.error()));
  EXPECT_FALSE(c.user);
  EXPECT_TRUE(c.auth_session.empty());
  EXPECT_EQ(c.last_account_name, "Ann Lee");
  auto saved = open_client(data->path());
  ASSERT_TRUE(saved);
  EXPECT_FALSE(saved->user);
  EXPECT_EQ(saved->last_account_email, "ann@example.com");
  EXPECT_EQ(saved->id->text(), "123456789");
  EXPECT_THAT(service->mismatches(), IsEmpty());
}

TEST_F(CallsTest, BrokeringCalls) {
  const std::string status = R"({"sessionId":"s1","state":"pending","relay":true})";
  for (auto [value, flag] : {std::pair<const char*, const char*>{nullptr, "true"}, {"false", "false"},
                             {"False", "true"}, {"0", "true"}}) {
    SCOPED_TRACE(value ? value : "unset");
    ScopedEnv env("TELVO_DIRECT_TCP", value ? std::optional<std::string>(value) : std::nullopt);
    run({.method = "POST",
         .path = "/api/connections/request",
         .body = std::string(R"({"directTCP":)") + flag + R"(,"targetID":"123 456 789","token":"$T"})",
         .reply = status},
        [](SignalingClient& c) {
          auto got = request_connection(c, "123 456 789");
          ASSERT_TRUE(got) << got.error().chain_text();
          EXPECT_EQ(got->session_id, "s1");
          EXPECT_TRUE(got->relay);
        });
  }
  run({.method = "GET", .path = "/api/connections/pending", .query = "",
       .reply = R"([{"sessionId":"s1","sourceId":"123456789","directTCP":true}])"},
      [](SignalingClient& c) {
        auto got = pending_requests(c);
        ASSERT_TRUE(got) << got.error().chain_text();
        ASSERT_EQ(got->size(), 1u);
        EXPECT_EQ((*got)[0].source_id.text(), "123456789");
        EXPECT_TRUE((*got)[0].direct_tcp);
      });
  run({.method = "POST", .path = "/api/connections/decision",
       .body = R"({"accepted":false,"accessKey":"","port":0,"sessionID":"s1","token":"$T"})"},
      [](SignalingClient& c) { ASSERT_TRUE(send_decision(c, "s1", false, 0, "")); });
  const std::string proof(64, 'f');
  run({.method = "POST", .path = "/api/connections/decision",
       .body = R"({"accepted":true,"accessKey":"k","certificate":"CERT","direct":{"endpoints":["192.168.1.5:7000"],"proof":")" +
               proof + R"("},"port":7000,"sessionID":"s1","token":"$T"})"},
      [&proof](SignalingClient& c) {
        ASSERT_TRUE(accept_with_direct(c, "s1", 7000, "k", "CERT", DirectOffer{{"192.168.1.5:7000"}, proof}));
      });
  run({.method = "POST", .path = "/api/connections/decision",
       .body = R"({"accepted":true,"accessKey":"k","certificate":"C","direct":null,"port":1,"sessionID":"s1","token":"$T"})"},
      [](SignalingClient& c) { ASSERT_TRUE(accept_with_direct(c, "s1", 1, "k", "C", std::nullopt)); });
  run({.method = "GET", .path = "/api/connections/status", .query = "session_id=s+1%26token%3Dx", .reply = status},
      [](SignalingClient& c) {
        auto got = connection_status(c, "s 1&token=x");
        ASSERT_TRUE(got) << got.error().chain_text();
        EXPECT_EQ(got->state, "pending");
      });
  run({.method = "GET", .path = "/api/connections/status", .reply = R"({"state":"pending"})"},
      [](SignalingClient& c) { EXPECT_FALSE(connection_status(c, "s1")); });
  run({.method = "POST", .path = "/api/connections/event",
       .body = R"({"event":"failed","reason":"Session failed","sessionID":"s1","token":"$T"})"},
      [](SignalingClient& c) { ASSERT_TRUE(send_connection_event(c, "s1", "failed", "Session failed")); });
  const std::string longest(kMaxCommentBytes, 'c');
  run({.method = "POST", .path = "/api/connections/comment",
       .body = R"({"comment":")" + longest + R"(","sessionID":"s1","token":"$T"})"},
      [&longest](SignalingClient& c) {
        ASSERT_TRUE(send_comment(c, "s1", longest));
        EXPECT_EQ(send_comment(c, "s1", longest + "c").error().message(), "Comment is too long");
      });
  struct Fetch {
    const char* reply;
    std::optional<std::string> comment;
    bool ok;
  };
  for (const Fetch& row : {Fetch{R"({"available":true,"comment":"done"})", "done", true},
                           Fetch{R"({"available":false,"comment":"done"})", std::nullopt, true},
                           Fetch{R"({"available":true})", std::nullopt, false}}) {
    SCOPED_TRACE(row.reply);
    run({.method = "GET", .path = "/api/connections/comment", .query = "session_id=s1", .reply = row.reply},
        [&row](SignalingClient& c) {
          auto got = fetch_comment(c, "s1");
          ASSERT_EQ(got.has_value(), row.ok);
          if (row.ok) {
            EXPECT_EQ(*got, row.comment);
          }
        });
  }
}

TEST_F(CallsTest, RelayTicket) {
  SignalingClient c = client();
  auto ticket = tunnel_url(c, "s1", "controller");
  ASSERT_TRUE(ticket) << ticket.error().chain_text();
  EXPECT_EQ(ticket->url, "wss://127.0.0.1:" + std::to_string(service->port()) + "/api/connections/tunnel");
  EXPECT_EQ(ticket->token, c.token);
  EXPECT_EQ(ticket->session_id, "s1");
  EXPECT_EQ(ticket->role, "controller");
  c.address = "127.0.0.1:8080";
  EXPECT_EQ(tunnel_url(c, "s1", "host").error().message(), "Relay requires HTTPS signaling");
}

TEST_F(CallsTest, UpdateCheck) {
  const std::string page(download_page());
  SignalingClient c = client();
  service->set_cases({{.method = "GET", .path = "/api/client/update",
                       .reply = R"({"available":true,"latest":")" + std::string(32, '1') +
                                R"(","minimum":")" + std::string(2000, 'm') + R"(","downloadUrl":"https://elsewhere"})"},
                      {.method = "GET", .path = "/api/client/update", .reply = R"({"latest":")" + std::string(33, '2') + "\"}"},
                      {.method = "GET", .path = "/api/client/update", .reply = R"({"message":")" + std::string(1001, 'x') + "\"}"},
                      {.method = "GET", .path = "/api/client/update", .status = 426}});
  auto notice = check_update(c);
  ASSERT_TRUE(notice) << notice.error().chain_text();
  EXPECT_TRUE(notice->available);
  EXPECT_EQ(notice->download_url, page);
  ASSERT_TRUE(c.update_notice);
  EXPECT_EQ(*c.update_notice, *notice);
  EXPECT_EQ(check_update(c).error().message(), "Invalid update notice");
  EXPECT_EQ(check_update(c).error().message(), "Invalid update notice");
  auto required = check_update(c);
  ASSERT_FALSE(required);
  EXPECT_TRUE(is_update_required(required.error()));
  // Only a good notice is cached.
  EXPECT_EQ(*c.update_notice, *notice);
  expect_clean();
}

TEST_F(CallsTest, ReportCalls) {
  run({.method = "POST", .path = "/api/reports/upload", .body = R"({"records":[{"a":1,"b":"x"}]})",
       .authorization = "", .reply = R"({"accepted":1})"},
      [](SignalingClient& c) {
        auto got = upload_reports(c, nlohmann::json::array({{{"b", "x"}, {"a", 1}}}));
        ASSERT_TRUE(got) << got.error().chain_text();
        EXPECT_EQ(*got, 1u);
      },
      true);
  run({.method = "POST", .path = "/api/reports/forget", .body = R"({"deleteRecords":true})", .reply = R"({"deleted":3})"},
      [](SignalingClient& c) { EXPECT_EQ(forget_reports(c, true).value(), 3u); });
  run({.method = "POST", .path = "/api/reports/confirm/request", .body = R"({"email":"a@b.example"})"},
      [](SignalingClient& c) { ASSERT_TRUE(request_report_code(c, " A@B.example ")); });
  run({.method = "POST", .path = "/api/reports/confirm/verify",
       .body = R"({"code":"123","deviceName":" My PC ","email":"a@b.example"})", .reply = R"({"email":"a@b.example"})"},
      [](SignalingClient& c) { EXPECT_EQ(verify_report_code(c, "A@b.example", " 123\n", " My PC ").value(), "a@b.example"); });
  run({.method = "POST", .path = "/api/reports/activity/heartbeat", .body = R"({"a":[true],"z":1})",
       .reply = R"({"next":30})"},
      [](SignalingClient& c) {
        auto got = send_activity_heartbeat(c, {{"z", 1}, {"a", {true}}});
        ASSERT_TRUE(got) << got.error().chain_text();
        EXPECT_EQ((*got)["next"], 30);
      });
  run({.method = "POST", .path = "/api/reports/upload", .authorization = "", .status = 401,
       .reply = "reporting not confirmed "},
      [](SignalingClient& c) {
        auto got = upload_reports(c, nlohmann::json::array());
        ASSERT_FALSE(got);
        EXPECT_FALSE(is_login_expired(got.error()));
        EXPECT_EQ(got.error().message(), "reporting not confirmed");
      },
      true);
  run({.method = "POST", .path = "/api/reports/upload", .reply = R"({"taken":1})"},
      [](SignalingClient& c) { EXPECT_FALSE(upload_reports(c, nlohmann::json::array())); });
}

TEST_F(CallsTest, ReportAndPresentationAddresses) {
  SignalingDouble local(SignalingDouble::Transport::Http);
  const std::string local_origin = "http://localhost:" + std::to_string(local.port());
  SignalingClient c = client(true);

  {
    ScopedEnv env("TELVO_REPORTS_URL", local_origin + "/ ");
    local.set_cases({{.method = "POST", .path = "/api/reports/forget", .authorization = "", .reply = R"({"deleted":0})"}});
    EXPECT_EQ(forget_reports(c, false).value_or(99), 0u);
    EXPECT_THAT(local.mismatches(), IsEmpty());
    EXPECT_EQ(reports_client(c).value().address, local_origin);
  }
  for (const char* bad : {"http://reports.example", "http://localhost:@evil.example", "ftp://localhost:1"}) {
    ScopedEnv env("TELVO_REPORTS_URL", bad);
    EXPECT_EQ(reports_client(c).error().message(), "TELVO_REPORTS_URL must be HTTPS or a loopback address") << bad;
    ScopedEnv presentation("TELVO_PRESENTATION_URL", bad);
    EXPECT_EQ(presentation_credentials(c).error().message(),
              "TELVO_PRESENTATION_URL must be HTTPS or a loopback address")
        << bad;
  }
  {
    ScopedEnv blank("TELVO_REPORTS_URL", "   ");
    EXPECT_EQ(reports_client(c).value().address, service->origin());
  }
  auto creds = presentation_credentials(c);
  ASSERT_TRUE(creds) << creds.error().chain_text();
  EXPECT_EQ(*creds, (PresentationCredentials{service->origin(), c.token, "session-1"}));
  {
    ScopedEnv env("TELVO_PRESENTATION_URL", " https://present.example// ");
    EXPECT_EQ(presentation_credentials(c).value().base_url, "https://present.example");
  }

  SignalingClient plain = c;
  plain.address = "127.0.0.1:8080";
  EXPECT_EQ(upload_reports(plain, nlohmann::json::array()).error().message(), "Online reports require HTTPS signaling");
  EXPECT_EQ(send_activity_heartbeat(plain, {}).error().message(), "Online reports require HTTPS signaling");
  EXPECT_EQ(presentation_credentials(plain).error().message(), "Presentations require HTTPS signaling");
  SignalingClient unregistered = c;
  unregistered.token.clear();
  EXPECT_EQ(reports_client(unregistered).error().message(), "This PC is not registered yet");
  SignalingClient out = c;
  out.user.reset();
  EXPECT_EQ(presentation_credentials(out).error().message(), "Sign in to use presentations");
  EXPECT_TRUE(service->requests().empty());
}

}  // namespace
}  // namespace telvo::signaling
