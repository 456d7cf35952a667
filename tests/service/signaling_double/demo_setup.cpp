// Prepares launcher data folders for a demo against the service double,
// with the same client code the launcher uses (TELVO_SIGNALING_URL and
// SSL_CERT_FILE name the double):
//
//   telvo_demo_setup request-code DATA_DIR NAME EMAIL   asks for a one-time code
//   telvo_demo_setup sign-in DATA_DIR EMAIL CODE        signs in and registers; prints "remote-id N"
//   telvo_demo_setup accept-from DATA_DIR REMOTE_ID PORT
//       the access settings: requests from REMOTE_ID are accepted without
//       asking, the Host listens on PORT
#include "client_cli/launcher/access.h"
#include "connections/signaling/account.h"
#include "connections/signaling/client.h"
#include "connections/signaling/devices.h"

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

namespace {

using namespace telvo;

int fail(const std::string& text) {
  std::cerr << "telvo_demo_setup: " << text << "\n";
  return 1;
}

int usage() {
  return fail("usage: request-code DATA_DIR NAME EMAIL | sign-in DATA_DIR EMAIL CODE | "
              "accept-from DATA_DIR REMOTE_ID PORT");
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() != 4) return usage();
  const std::filesystem::path data_dir = args[1];
  if (args[0] == "accept-from") {
    launcher::AccessConfig config = launcher::load_access_settings(data_dir).config;
    auto listed = launcher::set_controller_ids(config, "ask", args[2]);
    if (!listed) return fail(listed.error().message());
    unsigned long port = 0;
    try {
      port = std::stoul(args[3]);
    } catch (const std::exception&) {
      return usage();
    }
    if (port > 65535) return usage();
    auto next = launcher::set_network_permissions(*listed, static_cast<std::uint16_t>(port), true, true, true, false);
    if (!next) return fail(next.error().message());
    if (auto saved = launcher::save_access_settings(*next, data_dir); !saved) return fail(saved.error().message());
    return 0;
  }
  auto client = signaling::open_client(data_dir);
  if (!client) return fail(client.error().message());
  if (args[0] == "request-code") {
    if (auto sent = signaling::request_otp(*client, args[2], args[3]); !sent) return fail(sent.error().message());
    return 0;
  }
  if (args[0] == "sign-in") {
    auto user = signaling::verify_otp(*client, args[2], args[3]);
    if (!user) return fail(user.error().message());
    auto id = signaling::register_device(*client, 0);
    if (!id) return fail(id.error().message());
    std::cout << "remote-id " << id->text() << std::endl;
    return 0;
  }
  return usage();
}
