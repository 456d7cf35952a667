// The presentation service double as a program for scripts and the demo:
// serves on 127.0.0.1 with a port of its own until it is killed (SIGTERM,
// SIGINT or SIGHUP), and prints, one line each and flushed at once:
//
//   service https://127.0.0.1:PORT      the base address (TELVO_PRESENTATION_URL)
//   ca /tmp/.../hub-ca.pem              its test CA (SSL_CERT_FILE)
//
// Any device token is a user of its own (see hub_double.h).
#include "service/hub_double/hub_double.h"
#include "service/stop_signals.h"

#include <cstdio>
#include <iostream>

int main(int argc, char**) {
  if (argc != 1) {
    std::fprintf(stderr, "usage: telvo_hub_double_server\n");
    return 2;
  }
  const telvo::testing::StopSignals stop;

  telvo::testing::HubDouble hub;
  std::cout << "service " << hub.base_url() << "\n" << "ca " << hub.ca_file().string() << std::endl;
  stop.wait();
  return 0;
}
