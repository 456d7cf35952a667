// telvo_cli against the online-service double: a Remote ID resolved through
// the service to a Host's endpoint, and the registered Remote ID shown by
// `identity`.
#include "connections/signaling/client.h"
#include "connections/signaling/devices.h"
#include "service/signaling_double/signaling_double.h"
#include "support/child_process.h"
#include "support/test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;
using telvo::testing::LoggedProcess;
using telvo::testing::SignalingDouble;
using telvo::testing::TempDir;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// GoogleTest builds a new fixture for each test, so no test sees the requests, data folders or
// logs of another.
class OnlineCli : public ::testing::Test {
protected:
  SignalingDouble service;
  TempDir dir;

  // Extra variables for the child: the first directs it to the double, the second names the CA
  // file with which the double's TLS certificate can be verified.
  std::vector<std::string> environment() const {
    return {"TELVO_SIGNALING_URL=" + service.origin(), "SSL_CERT_FILE=" + service.ca_file().string()};
  }
  // Runs telvo_cli to its end; its exit code, with the output in `log`.
  int cli(std::vector<std::string> args, const std::string& name, std::string& log) {
    // The program path becomes the first element of the child's argument list. `args` is a
    // by-value copy, so the caller's list stays unchanged.
    args.insert(args.begin(), TELVO_CLI_PATH);
    LoggedProcess child(args, (dir / (name + ".log")).string(), environment());
    // Waiting first means the output is read when the child has finished writing it.
    const int code = child.wait();
    log = child.output();
    return code;
  }
};

TEST_F(OnlineCli, ControllerResolvesARemoteIdAndStreamsFromTheHostThere) {
  // The port is picked at run time, so the endpoint in the service's reply and in the expected log
  // line is built from this same string.
  const std::string bind = "127.0.0.1:" + std::to_string(telvo::testing::free_loopback_port());
  LoggedProcess host({TELVO_CLI_PATH, "--data-dir", (dir / "host").string(), "host", "--synthetic", "--tls",
                      "--password", "pw", "--bind", bind},
                     (dir / "host.log").string());
  // The controller must not be started before the Host listens, or its connection could be
  // refused.
  ASSERT_TRUE(host.wait_for_output("Host listening on")) << host.output();
  std::string log;
  const fs::path cert = dir / "host.der";
  // Uses the Host's own data folder, so the exported certificate belongs to the identity of the
  // running Host. The controller, which has a separate folder, gets it through --trust-cert.
  ASSERT_EQ(cli({"--data-dir", (dir / "host").string(), "export-certificate", cert.string()}, "export", log), 0) << log;

  // The expected query has digits only, although the command below passes 123-456-789: the dashes
  // must be dropped before the request is sent.
  service.set_cases({{.method = "GET",
                      .path = "/api/devices/resolve",
                      .query = "id=123456789",
                      .authorization = "",
                      .reply = R"({"endpoint":")" + bind + "\"}"}});
  // A limit of 30 frames lets the headless controller end by itself, so that cli() can return its
  // exit code.
  const int code = cli({"--data-dir", (dir / "controller").string(), "controller", "--device-id", "123-456-789", "-p",
                        "pw", "--trust-cert", cert.string(), "--headless", "--max-frames", "30"},
                       "controller", log);
  EXPECT_EQ(code, 0) << log;
  EXPECT_THAT(log, HasSubstr("Starting remote desktop Controller connecting to " + bind));
  EXPECT_THAT(log, HasSubstr("Session history saved: "));
  // The two lists complement each other: no request differed from the scripted one, and the
  // scripted one was really made.
  EXPECT_THAT(service.mismatches(), IsEmpty());
  EXPECT_THAT(service.unused_cases(), IsEmpty());
}

TEST_F(OnlineCli, ControllerRefusesAnUnusableEndpoint) {
  // Neither endpoint can serve as a destination: the first has port 0, the second the wildcard
  // address, which is meaningful for listening only.
  for (const char* endpoint : {"10.0.0.5:0", "0.0.0.0:7000"}) {
    service.set_cases({{.method = "GET", .path = "/api/devices/resolve", .reply = R"({"endpoint":")" +
                                                                              std::string(endpoint) + "\"}"}});
    std::string log;
    const int code = cli({"--data-dir", (dir / "controller").string(), "controller", "--device-id", "123456789", "-p",
                          "pw", "--headless", "--max-frames", "1"},
                         "refused", log);
    EXPECT_EQ(code, 1) << log;
    EXPECT_THAT(log, HasSubstr("Invalid host endpoint")) << endpoint;
    // The start line must be missing, which shows that the endpoint is rejected before a
    // connection is announced.
    EXPECT_THAT(log, ::testing::Not(HasSubstr("Starting remote desktop Controller"))) << endpoint;
  }
}

TEST_F(OnlineCli, IdentityPrintsTheRegisteredRemoteId) {
  // One data folder serves both `identity` runs and the registration between them, so the second
  // run can find what the registration stored.
  const fs::path data = dir / "registered";
  std::string log;
  ASSERT_EQ(cli({"--data-dir", data.string(), "identity"}, "before", log), 0) << log;
  // MatchesRegex has to match the whole output: five groups of five characters, each followed by a
  // dash, then two characters, 32 in all before the newline. Any further log line would fail the
  // test.
  EXPECT_THAT(log, ::testing::MatchesRegex("([0-9A-Z]{5}-){5}[0-9A-Z*~$=]{2}\n"));

  // Register through the client as the launcher does, then ask the program.
  ::setenv("TELVO_SIGNALING_URL", service.origin().c_str(), 1);
  ::setenv("SSL_CERT_FILE", service.ca_file().c_str(), 1);
  // This client runs inside the test process, where environment() has no effect, so it depends on
  // the variables set above. They stay set until register_device has returned.
  auto client = telvo::signaling::open_client(data);
  ASSERT_TRUE(client) << client.error().chain_text();
  service.set_cases({{.method = "POST", .path = "/api/devices/register", .reply = R"({"id":"987654321"})"}});
  auto id = telvo::signaling::register_device(*client, 0);
  ::unsetenv("TELVO_SIGNALING_URL");
  ::unsetenv("SSL_CERT_FILE");
  // Checked only after the variables are removed, because a failing ASSERT leaves the test at once
  // and would otherwise leave them set for later tests.
  ASSERT_TRUE(id) << id.error().chain_text();

  ASSERT_EQ(cli({"--data-dir", data.string(), "identity"}, "after", log), 0) << log;
  // The registered ID now takes the place of the long local form, and the nine digits 987654321
  // are printed in groups of three.
  EXPECT_EQ(log, "987-654-321\n");
  EXPECT_THAT(service.mismatches(), IsEmpty());
}

}  // namespace
