// The built present-watch child: its exit without secrets, and a watch that
// the presentation service refuses ending by itself with the error on its
// output, under a private X server against the hub double.
#include "client_cli/presentation/lines.h"
#include "service/hub_double/hub_double.h"
#include "support/private_xvfb.h"
#include "support/test_support.h"

#include "client_cli/presentation/tests/support/piped_child.h"

#include <gtest/gtest.h>

#include <string>

namespace telvo::presentation {
namespace {

using namespace std::chrono_literals;
using testing::Child;

TEST(PresentWatchChild, WithoutSecretsItEndsWithStatusOneAndNoWindow) {
  for (const char* input : {"", "not json\n", "{\"id\":\"p1\"}\n"}) {
    Child child({TELVO_CLI_PATH, "present-watch"}, {});
    child.write(input);
    child.close_input();
    EXPECT_EQ(child.wait(30s), 1) << input;
    EXPECT_NE(child.output().find("Missing presentation details"), std::string::npos) << child.output();
    EXPECT_EQ(child.output().find("\"event\""), std::string::npos) << child.output();
  }
}

TEST(PresentWatchChild, ARefusedWatchEndsTheChildByItselfWithTheError) {
  telvo::testing::PrivateXvfb xvfb;
  ASSERT_FALSE(xvfb.display().empty());
  telvo::testing::HubDouble hub;
  hub.add_user("tokenbob00000002", "session-bob", {"bob1", "Bob", "bob@example.test", "222222222"});
  const auto created = hub.create_presentation("tokenann00000001", "Weekly review");
  hub.set_misbehaviour(telvo::testing::HubMisbehaviour::RefuseUpgrade);
  hub.set_refusal(403, R"({"error":"You are not invited"})");

  ChildSecrets secrets{{hub.base_url(), "tokenbob00000002", "session-bob"}, created.id, std::nullopt};
  Child child({TELVO_CLI_PATH, "present-watch"},
              {"DISPLAY=" + xvfb.display(), "SSL_CERT_FILE=" + hub.ca_file().string(), "NO_AT_BRIDGE=1"});
  child.write(*child_secrets_line(secrets) + "\n");
  // The launcher keeps the input open; the child must end all the same.
  const int code = child.wait(60s);
  ASSERT_NE(code, -1) << child.output();
  EXPECT_TRUE(hub.records().upgrades.size() >= 1u);
  EXPECT_NE(child.output().find("\"event\":\"error\""), std::string::npos) << child.output();
}

TEST(PresentWatchChild, WatchesRaisesAHandAndClosesAfterTheEnd) {
  telvo::testing::PrivateXvfb xvfb;
  ASSERT_FALSE(xvfb.display().empty());
  telvo::testing::HubDouble hub;
  hub.add_user("tokenann00000001", "session-ann", {"ann1", "Ann", "ann@example.test", "111111111"});
  hub.add_user("tokenbob00000002", "session-bob", {"bob1", "Bob", "bob@example.test", "222222222"});
  const auto created = hub.create_presentation("tokenann00000001", "Weekly review");

  ChildSecrets secrets{{hub.base_url(), "tokenbob00000002", "session-bob"}, created.id, std::nullopt};
  Child child({TELVO_CLI_PATH, "present-watch"},
              {"DISPLAY=" + xvfb.display(), "SSL_CERT_FILE=" + hub.ca_file().string(), "NO_AT_BRIDGE=1"});
  child.write(*child_secrets_line(secrets) + "\n");
  ASSERT_TRUE(hub.wait_for([](const telvo::testing::HubRecords& r) { return r.connections == 1; }, 30s));

  // A hand raised on the child's input reaches the service as the
  // attendee's message.
  child.write("{\"command\":\"hand\",\"raised\":true}\n");
  ASSERT_TRUE(hub.wait_for([](const telvo::testing::HubRecords& r) {
    for (const auto& m : r.received) {
      if (m.attendee == "bob1" && m.data.find("\"hand\"") != std::string::npos) return true;
    }
    return false;
  }, 30s));

  hub.send_to("bob1", true, R"({"type":"state","state":"watching","title":"Weekly review","presenterName":"Ann"})");
  hub.send_to("bob1", true, R"({"type":"state","state":"ended"})");
  // The window closes by itself after the end; the input stays open.
  EXPECT_EQ(child.wait(60s), 0) << child.output();
  const std::string watching = *watch_event_line(StateEvent{"watching", "Weekly review", "Ann"});
  const std::string ended = *watch_event_line(StateEvent{"ended", "Weekly review", "Ann"});
  EXPECT_NE(child.output().find(watching), std::string::npos) << child.output();
  EXPECT_NE(child.output().find(ended), std::string::npos) << child.output();
  EXPECT_LT(child.output().find(watching), child.output().find(ended));
}

}  // namespace
}  // namespace telvo::presentation
