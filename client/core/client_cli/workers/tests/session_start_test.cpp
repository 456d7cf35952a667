#include "client_cli/workers/session_start.h"

#include <gtest/gtest.h>

namespace {

using namespace telvo::launcher;

telvo::library::SavedDevice device(const char* id, const char* name) {
  telvo::library::SavedDevice d{};
  d.device_id = *telvo::connections::parse_device_id(id);
  d.display_name = name;
  return d;
}

TEST(SessionStart, ViewerLabelUsesTheTrimmedSavedName) {
  const std::vector<telvo::library::SavedDevice> devices = {device("987654321", "Other"),
                                                            device("123456789", "  Office PC \t"),
                                                            device("555555555", "   ")};
  const struct {
    const char* id;
    const char* label;
  } cases[] = {{"123456789", "Office PC (123-456-789)"},
               {"111222333", "Remote computer (111-222-333)"},
               {"555555555", "Remote computer (555-555-555)"}};
  for (const auto& c : cases) EXPECT_EQ(viewer_label(devices, c.id), c.label) << c.id;
}

TEST(SessionStart, RequestCarriesTheTicketOnlyWithTheRelayFlag) {
  telvo::signaling::ConnectionStatus status;
  status.certificate = "0a";
  status.session_id = "s1";
  status.endpoint = "1.2.3.4:5";
  status.access_key = "key";
  status.direct = telvo::signaling::DirectOffer{{"10.0.0.1:4"}, "p"};
  const telvo::signaling::RelayCredentials ticket{"wss://x/t", "tok", "s1", "controller"};

  WorkerRequest plain = session_worker_request("/data", "123456789", status, ticket, "Ann", "a@b");
  EXPECT_FALSE(plain.secure);
  EXPECT_FALSE(plain.relay);
  EXPECT_EQ(plain.password, "key");
  EXPECT_EQ(plain.endpoint, "1.2.3.4:5");
  EXPECT_EQ(plain.session_id, "s1");
  EXPECT_EQ(plain.root, "/data");
  EXPECT_EQ(plain.account_email, "a@b");
  EXPECT_TRUE(plain.direct);

  status.relay = true;
  WorkerRequest relayed = session_worker_request("/data", "123456789", status, ticket, "", "");
  EXPECT_TRUE(relayed.secure);
  ASSERT_TRUE(relayed.relay);
  EXPECT_EQ(*relayed.relay, ticket);
  EXPECT_EQ(relayed.certificate, "0a");
}

}  // namespace
