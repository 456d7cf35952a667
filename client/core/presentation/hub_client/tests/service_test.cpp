/*
 * Runs the client's HTTP calls against a local hub double and checks both sides: what the call
 * returns and what the double recorded. The fixture registers a presenter and an attendee and
 * makes the double's certificate authority trusted before a call is made. Some tests use the
 * double's own behaviour, others replace its replies through a hook to present odd statuses,
 * bodies or lengths. A request count of zero is how a test shows that the client refused the input
 * by itself.
 */
#include "presentation/hub_client/service.h"

#include "service/hub_double/hub_double.h"
#include "support/test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

namespace telvo::presentation::hub_client {
namespace {

using testing::HubDouble;
using testing::HubHttpRecord;
using testing::HubHttpReply;
using testing::HubUser;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using Headers = std::vector<std::pair<std::string, std::string>>;

constexpr const char* kToken = "tokenpresenter01";
constexpr const char* kSession = "session-secret-1";

// Holds one double per test with two known users, so presentations, hooks and recorded requests do
// not carry over from one test to the next.
class ServiceTest : public ::testing::Test {
protected:
  // SSL_CERT_FILE and SSL_CERT_DIR are the variables OpenSSL reads for its default trust store.
  // Without the double's authority in the first, the TLS handshake fails, as
  // AnUntrustedCertificateIsRefused shows.
  ServiceTest() : cert_("SSL_CERT_FILE", hub_.ca_file().string()), cert_dir_("SSL_CERT_DIR", std::nullopt) {
    hub_.add_user(kToken, kSession, HubUser{"pat1", "Pat", "pat@example.test", "111111111"});
    hub_.add_user("tokenattendee001", "session-2", HubUser{"ann1", "Ann", "ann@example.test", "222222222"});
  }
  Credentials presenter() const { return {hub_.base_url(), kToken, kSession}; }
  Credentials attendee() const { return {hub_.base_url(), "tokenattendee001", "session-2"}; }
  // Every reply comes from `reply` instead of the service.
  void script(unsigned status, std::string body, std::string content_type = "application/json") {
    // Captured by copy because the hook runs after this function has returned, when references to
    // its parameters would dangle. The hook stays in place until the next call replaces it, so
    // loops call `script` again for each case.
    hub_.set_http_hook([=](const HubHttpRecord&) {
      return std::optional<HubHttpReply>(HubHttpReply{status, body, content_type, ""});
    });
  }
  std::size_t requests() const { return hub_.records().http.size(); }

  // Must stay above `cert_`: members are built in the order of declaration, and the initialiser of
  // `cert_` asks the double for its CA file.
  HubDouble hub_;
  testing::ScopedEnv cert_;
  testing::ScopedEnv cert_dir_;
};

// The request's headers other than those of the HTTP layer itself.
Headers own_headers(const HubHttpRecord& r) {
  // Keeps the order of the remaining headers, so comparing the result with a list checks names,
  // values, order and the absence of extras in one step.
  Headers out;
  for (const auto& h : r.headers) {
    if (h.first != "Host" && h.first != "Content-Length") out.push_back(h);
  }
  return out;
}

TEST_F(ServiceTest, EveryCallSendsItsMethodPathHeadersAndBody) {
  // The quotes in the title have to be escaped in the JSON body for this call to succeed. The
  // cases below capture `created` and `id` by reference, so both must live until the loop ends.
  auto created = create_presentation(presenter(), "Weekly \"review\"");
  ASSERT_TRUE(created) << created.error().chain_text();
  const std::string id = created->id;
  struct Case {
    std::function<bool()> call;
    const char* method;
    std::string target;
    // Empty for a request without a body, which then must not carry a Content-Type either.
    std::optional<std::string> body;
  } cases[] = {
      {[&] { return list_invitations(presenter()).has_value(); }, "GET", "/api/presentations/invitations", {}},
      {[&] { return create_presentation(presenter(), "T").has_value(); }, "POST", "/api/presentations/create",
       R"({"title":"T"})"},
      {[&] { return invite_attendees(presenter(), id, {"222222222"}, {"x@example.test", "y@example.test"}).has_value(); },
       "POST", "/api/presentations/invite",
       R"({"deviceIds":["222222222"],"emails":["x@example.test","y@example.test"],"id":")" + id + "\"}"},
      {[&] { return invite_attendees(presenter(), id, {}, {}).has_value(); }, "POST", "/api/presentations/invite",
       R"({"deviceIds":[],"emails":[],"id":")" + id + "\"}"},
      {[&] { return lookup_presentation(presenter(), " " + created->code + " ").has_value(); }, "GET",
       "/api/presentations/lookup?code=" + created->code, {}},
      {[&] { return decline_invitation(presenter(), id).has_value(); }, "POST", "/api/presentations/decline",
       R"({"id":")" + id + "\"}"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(c.call()) << c.target;
    // The calls run one after another and each waits for its reply, so the last record belongs to
    // the call just made.
    const HubHttpRecord r = hub_.records().http.back();
    EXPECT_EQ(r.method, c.method);
    EXPECT_EQ(r.target, c.target);
    Headers expected{{"X-Device-Token", kToken},
                     {"Authorization", std::string("Bearer ") + kSession},
                     {"X-OVRA-Client-Version", "0.2.5"},
                     {"X-OVRA-Platform", "windows"}};
    if (c.body) expected.emplace_back("Content-Type", "application/json");
    EXPECT_EQ(own_headers(r), expected) << c.target;
    EXPECT_EQ(r.body, c.body.value_or("")) << c.target;
  }
}

TEST_F(ServiceTest, ThePresentationRoundTrip) {
  auto created = create_presentation(presenter(), "Review");
  ASSERT_TRUE(created);
  EXPECT_THAT(created->id, ::testing::MatchesRegex("[0-9]{9}"));
  EXPECT_EQ(created->title, "Review");
  EXPECT_EQ(created->max_attendees, 50u);
  auto invited = invite_attendees(presenter(), created->id, {"222222222"}, {"someone@example.test"});
  ASSERT_TRUE(invited);
  // One device id and one email address count as two invitations.
  EXPECT_EQ(*invited, 2u);

  auto invitations = list_invitations(attendee());
  ASSERT_TRUE(invitations) << invitations.error().chain_text();
  // The invitation reaches this user through the device id alone: the email address invited above
  // is not the one registered for them.
  EXPECT_THAT(*invitations, ElementsAre(Invitation{created->id, created->code, "Review", "Pat", "pat@example.test"}));
  auto found = lookup_presentation(attendee(), created->code);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->id, created->id);
  EXPECT_EQ(found->presenter_name, "Pat");
  EXPECT_FALSE(found->locked);

  // Declining comes last because it removes the invitation that the checks above rely on.
  ASSERT_TRUE(decline_invitation(attendee(), created->id));
  EXPECT_TRUE(list_invitations(attendee())->empty());
}

TEST_F(ServiceTest, CodesAreNormalisedBeforeAnythingIsSent) {
  // Only ASCII letters and digits survive, with their case kept.
  EXPECT_EQ(normalise_code(" ab-12 cd"), "ab12cd");
  EXPECT_EQ(normalise_code("AbC"), "AbC");
  // The digit test is an ASCII one: a character that Unicode counts as a digit is dropped as well,
  // which leaves just "1".
  EXPECT_EQ(normalise_code("é1\xD9\xA2"), "1");  // accented letter, Arabic-Indic digit
  EXPECT_EQ(normalise_code("123456789012"), "123456789012");
  // The first has 13 characters, one more than the 12 accepted above; the others have nothing left
  // after normalising.
  const char* refused[] = {"1234567890123", " -!?. ", "\xD9\xA1\xD9\xA2", ""};
  for (const char* code : refused) {
    auto found = lookup_presentation(presenter(), code);
    ASSERT_FALSE(found) << code;
    EXPECT_EQ(found.error().message(), "Enter a presentation code");
  }
  EXPECT_EQ(requests(), 0u);
  // The double has not issued this code, so the reply is scripted; what matters is the form of the
  // code in the request's target.
  script(200, R"({"id":"1","code":"ab12cd","title":"T","presenterName":"P"})");
  ASSERT_TRUE(lookup_presentation(presenter(), " ab-12 cd"));
  EXPECT_EQ(hub_.records().http.back().target, "/api/presentations/lookup?code=ab12cd");
}

// 200 and 201 are successes. For other statuses the body's "error" is shown if the body is JSON
// and the value is text; otherwise the message is built from the status and its phrase.
// {"error":5} with 403 therefore gives "403 Forbidden", and an HTML page is not shown to the user.
TEST_F(ServiceTest, RepliesAreJudgedByStatusAndBody) {
  struct Case {
    unsigned status;
    std::string body;
    std::string content_type;
    std::string error;  // "" when the call succeeds
  } cases[] = {
      {404, R"({"error":"No presentation has this code"})", "application/json", "No presentation has this code"},
      {404, "<html><body>Not here</body></html>", "text/html", "Presentation service error (404 Not Found)"},
      {302, "", "text/html", "Presentation service error (302 Found)"},
      {403, R"({"error":5})", "application/json", "Presentation service error (403 Forbidden)"},
      {599, "", "text/plain", "Presentation service error (599 <unknown status code>)"},
      {425, "", "text/plain", "Presentation service error (425 Too Early)"},
      {418, "", "text/plain", "Presentation service error (418 <unknown status code>)"},
      {200, R"({"id":"1","code":"c","title":"t","presenterName":"p","extra":[1]})", "application/json", ""},
      {201, R"({"id":"1","code":"c","title":"t","presenterName":"p"})", "application/json", ""},
  };
  for (const auto& c : cases) {
    script(c.status, c.body, c.content_type);
    auto found = lookup_presentation(presenter(), "abc");
    if (c.error.empty()) {
      ASSERT_TRUE(found) << c.body;
      // Neither successful body has a "locked" field; a missing one reads as false.
      EXPECT_FALSE(found->locked);
    } else {
      ASSERT_FALSE(found) << c.body;
      EXPECT_EQ(found.error().message(), c.error);
    }
  }
}

// Codes without an entry share one placeholder text, so the error message has a phrase even for a
// number such as 299.
TEST(ReasonPhrase, StandardCodesHaveTheirPhrases) {
  const std::pair<unsigned, const char*> cases[] = {
      {103, "Early Hints"}, {425, "Too Early"},     {404, "Not Found"},
      {426, "Upgrade Required"}, {418, "<unknown status code>"}, {444, "<unknown status code>"},
      {299, "<unknown status code>"},
  };
  for (const auto& [status, phrase] : cases) EXPECT_EQ(reason_phrase(status), phrase) << status;
}

TEST_F(ServiceTest, AnEmptyDeviceTokenIsStillSent) {
  (void)list_invitations({hub_.base_url(), "", kSession});
  // The outcome of the call is ignored on purpose. The check is that the header is present with an
  // empty value instead of being left out.
  const auto records = hub_.records();
  ASSERT_EQ(records.http.size(), 1u);
  EXPECT_EQ(records.http[0].header("X-Device-Token"), std::optional<std::string>(""));
}

TEST_F(ServiceTest, AReplyCutShortIsAnUnreadableBodyNotAnUnreachableService) {
  hub_.set_http_hook([](const HubHttpRecord&) {
    HubHttpReply cut{200, R"({"invitations":[)", "application/json", ""};
    // The body is 16 bytes long but 100 are announced, so the stream ends in the middle of the
    // body, after the status and headers have arrived.
    cut.announced_length = 100;
    return std::optional<HubHttpReply>(cut);
  });
  auto listed = list_invitations(presenter());
  ASSERT_FALSE(listed);
  const std::string text = listed.error().chain_text();
  // The HTTP layer's own error, with the URL removed.
  EXPECT_FALSE(listed.error().has_causes()) << text;
  EXPECT_FALSE(text.empty());
  // The service did answer, so the wording for a failed connection would mislead. The address must
  // stay out of the text too.
  EXPECT_THAT(text, Not(HasSubstr("Cannot reach the presentation service")));
  EXPECT_THAT(text, Not(HasSubstr(hub_.base_url())));
}

TEST_F(ServiceTest, ARedirectIsNotFollowed) {
  hub_.set_http_hook([this](const HubHttpRecord& r) -> std::optional<HubHttpReply> {
    // The target would answer with a valid empty list: a client that followed the redirect would
    // succeed here and fail the test.
    if (r.target.starts_with("/elsewhere")) return HubHttpReply{200, R"({"invitations":[]})", "application/json", ""};
    return HubHttpReply{302, "", "text/plain", hub_.base_url() + "/elsewhere"};
  });
  auto list = list_invitations(presenter());
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().message(), "Presentation service error (302 Found)");
  EXPECT_EQ(requests(), 1u);
}

// The status is 200 throughout, so the body alone decides. Duplicate keys, missing required
// fields, a negative count, a number of 2^32 and text after the value are all refused. Declining
// returns no data but still wants a JSON value: null passes, an empty body does not.
TEST_F(ServiceTest, BodiesAreDecodedStrictly) {
  struct Case {
    std::function<bool()> call;
    std::string body;
    bool ok;
  } cases[] = {
      {[&] { return create_presentation(presenter(), "t").has_value(); }, R"({"id":"1","code":"c","title":"t"})", true},
      {[&] { return create_presentation(presenter(), "t").has_value(); }, R"({"id":"1","id":"2","code":"c","title":"t"})",
       false},
      {[&] { return create_presentation(presenter(), "t").has_value(); },
       R"({"id":"1","code":"c","title":"t","maxAttendees":4294967296})", false},
      {[&] { return create_presentation(presenter(), "t").has_value(); }, R"({"id":"1","code":"c"})", false},
      {[&] { return invite_attendees(presenter(), "1", {}, {}).has_value(); }, R"({"invited":-1})", false},
      {[&] { return invite_attendees(presenter(), "1", {}, {}).has_value(); }, R"({"invited":3} [])", false},
      {[&] { return list_invitations(presenter()).has_value(); }, R"({"invitations":[{"id":"1"}]})", false},
      {[&] { return list_invitations(presenter()).has_value(); }, R"([[]])", false},
      {[&] { return decline_invitation(presenter(), "1").has_value(); }, "", false},
      {[&] { return decline_invitation(presenter(), "1").has_value(); }, "null", true},
  };
  for (const auto& c : cases) {
    script(200, c.body);
    EXPECT_EQ(c.call(), c.ok) << c.body;
  }
  // A missing "maxAttendees" is no error and reads as 0.
  script(200, R"({"id":"1","code":"c","title":"t"})");
  EXPECT_EQ(create_presentation(presenter(), "t")->max_attendees, 0u);
}

TEST_F(ServiceTest, RepliesOverOneMebibyteAreRefused) {
  const std::string head = R"({"invitations":[]})";
  // JSON allows trailing spaces, so the padding brings the body to the exact limit while it still
  // parses: 1048576 - 18 = 1048558 spaces.
  const std::string exact = head + std::string(kMaxReplyBytes - head.size(), ' ');
  script(200, exact);
  EXPECT_TRUE(list_invitations(presenter())) << "a body of exactly 1 MiB";
  // One byte more is refused with either status. With 500 the size error takes the place of the
  // status error.
  for (unsigned status : {200u, 500u}) {
    script(status, exact + " ");
    auto list = list_invitations(presenter());
    ASSERT_FALSE(list);
    EXPECT_EQ(list.error().message(), "Presentation reply too large");
  }
}

TEST_F(ServiceTest, UnusableTokensFailBeforeConnecting) {
  // A line feed would end the header line early, and 0x7f and NUL are control bytes. The explicit
  // length 4 keeps the NUL, where a plain C string would stop before it.
  const Credentials cases[] = {
      {hub_.base_url(), kToken, "line\nfeed"},
      {hub_.base_url(), "tok\x7f", kSession},
      {hub_.base_url(), kToken, std::string("nul\0", 4)},
  };
  for (const auto& credentials : cases) {
    auto list = list_invitations(credentials);
    ASSERT_FALSE(list);
    EXPECT_THAT(list.error().message(), HasSubstr("Invalid value for the HTTP header"));
    // The message names the header but must not repeat its value, which is a credential; "feed" is
    // part of the first one.
    EXPECT_THAT(list.error().chain_text(), Not(HasSubstr("feed")));
  }
  EXPECT_EQ(requests(), 0u);
  // A tab is a usable header byte: the request goes out (and the double
  // refuses the session it does not know).
  auto tab = list_invitations(Credentials{hub_.base_url(), kToken, "tab\tinside"});
  ASSERT_FALSE(tab);
  EXPECT_EQ(tab.error().message(), "Sign in to use presentations");
  EXPECT_EQ(requests(), 1u);
}

TEST_F(ServiceTest, AnUnreachableServiceIsReportedWithoutTheUrl) {
  // Nothing is expected to listen on port 1, so the connection is refused at once.
  const std::string base = "https://127.0.0.1:1/prefix";
  auto list = list_invitations(Credentials{base, kToken, kSession});
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().message(), "Cannot reach the presentation service");
  // The cause keeps the transport's own explanation for diagnosis, while the address and the
  // session are left out of it.
  ASSERT_TRUE(list.error().has_causes());
  EXPECT_THAT(list.error().chain_text(), Not(HasSubstr(base)));
  EXPECT_THAT(list.error().chain_text(), Not(HasSubstr(kSession)));
}

TEST_F(ServiceTest, PlainHttpIsOnlyForThisComputer) {
  EXPECT_TRUE(plain_http_allowed("https://hub.example"));
  EXPECT_TRUE(plain_http_allowed("http://127.0.0.1:8080"));
  EXPECT_TRUE(plain_http_allowed("http://localhost:8080/prefix"));
  EXPECT_TRUE(plain_http_allowed("http://[::1]:8080"));
  EXPECT_FALSE(plain_http_allowed("http://hub.example:8080"));
  // This host name only begins like the loopback address, so the whole host has to be compared,
  // not a prefix.
  EXPECT_FALSE(plain_http_allowed("http://127.0.0.1.example:8080"));
  // The call applies the same rule itself; a caller need not ask plain_http_allowed first.
  auto list = list_invitations(Credentials{"http://hub.example:8080", kToken, kSession});
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().message(), "Invalid presentation service address");
}

TEST_F(ServiceTest, AServiceThatNeverAnswersFailsWithinTheLimit) {
  hub_.set_misbehaviour(testing::HubMisbehaviour::NeverAnswer);
  // Both limits are given so that the call ends soon. Its message is the same as for a refused
  // connection, so the text does not tell the two apart.
  auto list = list_invitations(presenter(), CallLimits{std::chrono::milliseconds(2000), std::chrono::milliseconds(300)});
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().message(), "Cannot reach the presentation service");
}

TEST_F(ServiceTest, AnUntrustedCertificateIsRefused) {
  // Replaces the fixture's setting with a path at which no file was created, so the double's
  // certificate has no trusted issuer.
  testing::ScopedEnv other_ca("SSL_CERT_FILE", (testing::TempDir() / "none.pem").string());
  auto list = list_invitations(presenter());
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().message(), "Cannot reach the presentation service");
  // The handshake fails before the request is written, so the tokens in its headers are not sent.
  EXPECT_EQ(requests(), 0u);
}

}  // namespace
}  // namespace telvo::presentation::hub_client
