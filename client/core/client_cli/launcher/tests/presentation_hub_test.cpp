// The launcher's presentation service calls against the hub double: what
// each call sends, what its answer becomes in the launcher's records, and
// that every call stops at missing credentials.
#include "client_cli/launcher/presentation_ports.h"

#include "service/hub_double/hub_double.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

namespace telvo::launcher {
namespace {

using testing::HubDouble;
using testing::HubUser;

constexpr const char* kAnnToken = "tokenann00000001";
constexpr const char* kBobToken = "tokenbob00000002";

class PresentationHubTest : public ::testing::Test {
protected:
  PresentationHubTest() : cert_("SSL_CERT_FILE", hub_.ca_file().string()), cert_dir_("SSL_CERT_DIR", std::nullopt) {
    hub_.add_user(kAnnToken, "session-ann", HubUser{"ann1", "Ann", "ann@example.test", "111111111"});
    hub_.add_user(kBobToken, "session-bob", HubUser{"bob1", "Bob", "bob@example.test", "222222222"});
  }
  ServicePresentationHub as(const char* token, const char* session) {
    signaling::PresentationCredentials c{hub_.base_url(), token, session};
    return ServicePresentationHub([c]() -> common::Result<signaling::PresentationCredentials> { return c; });
  }

  HubDouble hub_;
  testing::ScopedEnv cert_;
  testing::ScopedEnv cert_dir_;
};

TEST_F(PresentationHubTest, CreateInviteListLookupAndDeclineReachTheService) {
  auto ann = as(kAnnToken, "session-ann");
  auto bob = as(kBobToken, "session-bob");

  auto created = ann.create_presentation("Weekly review");
  ASSERT_TRUE(created) << created.error().chain_text();
  EXPECT_FALSE(created->id.empty());
  EXPECT_FALSE(created->code.empty());
  EXPECT_EQ(created->title, "Weekly review");
  EXPECT_GT(created->max_attendees, 0u);

  auto invited = ann.invite_attendees(created->id, {"222222222"}, {});
  ASSERT_TRUE(invited) << invited.error().chain_text();
  EXPECT_EQ(*invited, 1u);

  auto listed = bob.list_invitations();
  ASSERT_TRUE(listed) << listed.error().chain_text();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].id, created->id);
  EXPECT_EQ((*listed)[0].code, created->code);
  EXPECT_EQ((*listed)[0].title, "Weekly review");
  EXPECT_EQ((*listed)[0].presenter_name, "Ann");
  EXPECT_EQ((*listed)[0].presenter_email, "ann@example.test");

  auto found = bob.lookup_presentation(" " + created->code + " ");
  ASSERT_TRUE(found) << found.error().chain_text();
  EXPECT_EQ(found->id, created->id);
  EXPECT_EQ(found->title, "Weekly review");
  EXPECT_EQ(found->presenter_name, "Ann");
  EXPECT_FALSE(found->locked);

  // The decline runs in the background: the invitation goes once the
  // service has had it.
  bob.decline(created->id);
  ASSERT_TRUE(testing::wait_until([&] {
    auto again = bob.list_invitations();
    return again && again->empty();
  }));
  auto http = hub_.records().http;
  ASSERT_FALSE(http.empty());
  EXPECT_EQ(http.back().target, "/api/presentations/invitations");
  bool declined = false;
  for (const auto& r : http) declined = declined || r.target == "/api/presentations/decline";
  EXPECT_TRUE(declined);
}

TEST_F(PresentationHubTest, ServiceRefusalsComeBackAsTheirMessages) {
  auto bob = as(kBobToken, "session-bob");
  auto found = bob.lookup_presentation("ZZZZ9999");
  ASSERT_FALSE(found);
  EXPECT_FALSE(found.error().message().empty());
  auto empty = bob.lookup_presentation(" -- ");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "Enter a presentation code");
}

TEST_F(PresentationHubTest, MissingCredentialsStopEveryCallBeforeTheService) {
  ServicePresentationHub hub([]() -> common::Result<signaling::PresentationCredentials> {
    return common::fail("Sign in to use presentations");
  });
  const std::vector<std::function<std::string()>> calls = {
      [&] { return hub.credentials().error().message(); },
      [&] { return hub.create_presentation("T").error().message(); },
      [&] { return hub.lookup_presentation("ABC").error().message(); },
      [&] { return hub.list_invitations().error().message(); },
      [&] { return hub.invite_attendees("p", {"1"}, {}).error().message(); },
  };
  for (const auto& call : calls) EXPECT_EQ(call(), "Sign in to use presentations");
  hub.decline("p");
  EXPECT_TRUE(hub_.records().http.empty());
}

TEST(SignalingPresentationHub, WithoutAClientAsksToSignIn) {
  SignalingPresentationHub hub([] { return std::optional<signaling::SignalingClient>(); });
  auto created = hub.create_presentation("T");
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().message(), "Sign in to use presentations");
}

}  // namespace
}  // namespace telvo::launcher
