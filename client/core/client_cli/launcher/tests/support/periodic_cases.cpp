/*
 * Builds the scripted replies one pass at a time, five to a round, so two rounds give ten cases,
 * the second five repeating the first.
 */
#include "client_cli/launcher/tests/support/periodic_cases.h"

namespace telvo::launcher::testing_support {

std::vector<telvo::testing::SignalingCase> periodic_cases(int rounds) {
  std::vector<telvo::testing::SignalingCase> cases;
  // A count of zero or less gives an empty list.
  for (int i = 0; i < rounds; ++i) {
    cases.push_back({.method = "GET", .path = "/api/client/update", .reply = "{}"});
    cases.push_back({.method = "POST", .path = "/api/devices/register", .reply = R"({"id":"123456789"})"});
    cases.push_back({.method = "GET", .path = "/api/devices/account", .reply = R"({"devices":[]})"});
    cases.push_back({.method = "GET", .path = "/api/connections/pending", .reply = "[]"});
    cases.push_back({.method = "POST", .path = "/api/devices/presence", .reply = R"({"online":[]})"});
  }
  return cases;
}

}  // namespace telvo::launcher::testing_support
