// The built program in the role host-worker, driven as the launcher drives
// it: one request line on standard input, the readiness line on standard
// output, closing standard input as the stop request.
#include "client_cli/routes/local_address.h"
#include "client_cli/workers/records.h"
#include "connections/signaling/direct_offer.h"
#include "support/child_process.h"
#include "support/test_support.h"
#include "client_cli/workers/tests/support/worker_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;
using telvo::testing::WorkerProcess;

std::string request(const std::string& members) { return "{" + members + "}\n"; }

TEST(HostWorker, WithoutOfferAnnouncesItsListenerAndStopsOnEndOfInput) {
  telvo::testing::TempDir dir;
  WorkerProcess worker(TELVO_CLI_PATH, "host-worker", {"DISPLAY="});
  ASSERT_TRUE(worker.started());
  worker.write(request(R"("bind":"127.0.0.1:0","password":"pw","tls_directory":")" + (dir.path() / "tls").string() +
                       "\""));
  ASSERT_TRUE(worker.wait_for_output("\n")) << worker.output();
  const std::string out = worker.output();
  EXPECT_TRUE(out.starts_with("Hosting on 127.0.0.1:")) << out;
  EXPECT_NE(out.substr(21, out.size() - 22), "0") << out;
  EXPECT_TRUE(fs::exists(dir.path() / "tls" / "host-tls.json"));
  worker.close_input();
  EXPECT_EQ(worker.wait(), 0);
  EXPECT_EQ(worker.output(), out);
}

// Whether this machine can offer a direct route at all (an IPv4 address on
// its default route that the offer check accepts).
bool machine_can_offer(const std::string& proof) {
  auto address = telvo::direct::local_ipv4(40000);
  if (!address) return false;
  telvo::signaling::DirectOffer offer{{address->address().to_string() + ":40000"}, proof};
  return telvo::signaling::validate_direct_offer(offer).has_value();
}

TEST(HostWorker, DirectProofOnAnyPortOffersTheSecondListener) {
  telvo::testing::TempDir dir;
  const std::string proof(64, 'a');
  WorkerProcess worker(TELVO_CLI_PATH, "host-worker", {"DISPLAY="});
  worker.write(request(R"("direct_proof":")" + proof + R"(","bind":"0.0.0.0:0","password":"pw","tls_directory":")" +
                       (dir.path() / "tls").string() + "\""));
  ASSERT_TRUE(worker.wait_for_output("\n")) << worker.output();
  const std::string out = worker.output();
  if (machine_can_offer(proof)) {
    ASSERT_TRUE(out.starts_with("Host ready {")) << out;
    auto ready = telvo::launcher::parse_host_ready(out.substr(11));
    ASSERT_TRUE(ready) << ready.error().message();
    EXPECT_TRUE(ready->endpoint.starts_with("127.0.0.1:")) << out;
    ASSERT_TRUE(ready->direct);
    ASSERT_EQ(ready->direct->endpoints.size(), 1u);
    EXPECT_EQ(ready->direct->proof, proof);
    EXPECT_EQ(ready->direct->endpoints[0].find("127."), std::string::npos) << out;
  } else {
    EXPECT_TRUE(out.starts_with("Hosting on 0.0.0.0:")) << out;
  }
  worker.close_input();
  EXPECT_EQ(worker.wait(), 0);
  EXPECT_EQ(worker.output(), out);
}

TEST(HostWorker, DirectProofOnAFixedPortMakesNoOffer) {
  telvo::testing::TempDir dir;
  const std::string port = std::to_string(telvo::testing::free_loopback_port());
  WorkerProcess worker(TELVO_CLI_PATH, "host-worker", {"DISPLAY="});
  worker.write(request(R"("direct_proof":")" + std::string(64, 'b') + R"(","bind":"0.0.0.0:)" + port +
                       R"(","password":"pw","tls_directory":")" + (dir.path() / "tls").string() + "\""));
  ASSERT_TRUE(worker.wait_for_output("\n")) << worker.output();
  EXPECT_EQ(worker.output(), "Hosting on 0.0.0.0:" + port + "\n");
  worker.close_input();
  EXPECT_EQ(worker.wait(), 0);
}

struct StartFailure {
  const char* name;
  std::string line;
  std::string expected;
};

TEST(HostWorker, StartFailuresSayWhyInOneLineWithExitOne) {
  const StartFailure cases[] = {
      {"empty password", request(R"("bind":"127.0.0.1:0","password":"")"),
       "Cannot start host: Host password is required\n"},
      {"too long", request(R"("bind":"127.0.0.1:0","password":"p","pad":")" + std::string(65536, 'x') + "\""),
       "Cannot start host: Host configuration is too large\n"},
      {"not a request", "[1]\n", "Cannot start host: "},
      {"bad bind", request(R"("bind":"nowhere","password":"p")"), "Cannot start host: invalid socket address"},
  };
  for (const auto& c : cases) {
    WorkerProcess worker(TELVO_CLI_PATH, "host-worker");
    ASSERT_TRUE(worker.started());
    worker.write(c.line);
    EXPECT_EQ(worker.wait(), 1) << c.name;
    const std::string out = worker.output();
    EXPECT_TRUE(out.starts_with(c.expected)) << c.name << ": " << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << c.name << ": " << out;
  }
}

}  // namespace
