// The fixture of the client's tests against the service double: the double
// on HTTPS with its test CA as the only trust root, and a client opened on
// a fresh data folder with the double's origin installed.
#pragma once

#include "connections/signaling/client.h"
#include "service/signaling_double/signaling_double.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace telvo::signaling::testing {

using telvo::testing::ScopedEnv;

class ServiceTest : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;

  // A client of the double; signed in when `signed_in`.
  SignalingClient client(bool signed_in = false);
  // The double's requests, and a check that nothing mismatched.
  void expect_clean();

  std::unique_ptr<telvo::testing::SignalingDouble> service;
  std::unique_ptr<telvo::testing::TempDir> data;
  std::unique_ptr<ScopedEnv> cert_file, cert_dir, url, bus, direct, reports, presentation;
};

inline const AccountUser kUser{"u-1", "Ann Lee", "ann@example.com", "otp"};

}  // namespace telvo::signaling::testing
