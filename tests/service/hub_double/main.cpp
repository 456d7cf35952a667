// The presentation service double as a program for scripts and the demo:
// serves on 127.0.0.1 with a port of its own until it is killed (SIGTERM,
// SIGINT or SIGHUP), and prints, one line each and flushed at once:
//
//   service https://127.0.0.1:PORT      the base address (TELVO_PRESENTATION_URL)
//   ca /tmp/.../hub-ca.pem              its test CA (SSL_CERT_FILE)
//
// Any device token is a user of its own (see hub_double.h); each
// "--user TOKEN SESSION ID NAME EMAIL DEVICE_ID" names a user instead, whose
// name, e-mail address and Remote ID the rosters then carry.
#include "service/hub_double/hub_double.h"
#include "service/stop_signals.h"

#include <cstdio>
#include <iostream>
#include <string_view>

int main(int argc, char** argv) {
  bool usable = (argc - 1) % 7 == 0;
  for (int i = 1; usable && i < argc; i += 7) usable = std::string_view(argv[i]) == "--user";
  if (!usable) {
    std::fprintf(stderr, "usage: telvo_hub_double_server [--user TOKEN SESSION ID NAME EMAIL DEVICE_ID]...\n");
    return 2;
  }
  const telvo::testing::StopSignals stop;

  telvo::testing::HubDouble hub;
  hub.use_wall_clock();  // a person reads these times
  for (int i = 1; i < argc; i += 7) {
    hub.add_user(argv[i + 1], argv[i + 2], {argv[i + 3], argv[i + 4], argv[i + 5], argv[i + 6]});
  }
  std::cout << "service " << hub.base_url() << "\n" << "ca " << hub.ca_file().string() << std::endl;
  stop.wait();
  return 0;
}
