#include "connections/signaling/tests/support/service.h"

#include <gmock/gmock.h>

#include <cstdlib>

namespace telvo::signaling::testing {

void ServiceTest::SetUp() {
  service = std::make_unique<telvo::testing::SignalingDouble>();
  data = std::make_unique<telvo::testing::TempDir>();
  cert_file = std::make_unique<ScopedEnv>("SSL_CERT_FILE", service->ca_file().string());
  cert_dir = std::make_unique<ScopedEnv>("SSL_CERT_DIR", std::nullopt);
  url = std::make_unique<ScopedEnv>("TELVO_SIGNALING_URL", service->origin());
  // The credential key goes to a key file in the private test home, never
  // to a keyring of the session.
  bus = std::make_unique<ScopedEnv>("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
  direct = std::make_unique<ScopedEnv>("TELVO_DIRECT_TCP", std::nullopt);
  reports = std::make_unique<ScopedEnv>("TELVO_REPORTS_URL", std::nullopt);
  presentation = std::make_unique<ScopedEnv>("TELVO_PRESENTATION_URL", std::nullopt);
}

void ServiceTest::TearDown() {
  service.reset();
  presentation.reset();
  reports.reset();
  direct.reset();
  bus.reset();
  url.reset();
  cert_dir.reset();
  cert_file.reset();
  data.reset();
}

SignalingClient ServiceTest::client(bool signed_in) {
  auto opened = open_client(data->path());
  if (!opened) {
    ADD_FAILURE() << "open_client: " << opened.error().chain_text();
    return {};
  }
  // Signed in or out as asked, whatever earlier calls saved.
  opened->auth_session = signed_in ? "session-1" : "";
  opened->user = signed_in ? std::optional<AccountUser>(kUser) : std::nullopt;
  return std::move(*opened);
}

void ServiceTest::expect_clean() {
  EXPECT_THAT(service->mismatches(), ::testing::IsEmpty());
  EXPECT_THAT(service->unused_cases(), ::testing::IsEmpty());
}

}  // namespace telvo::signaling::testing
