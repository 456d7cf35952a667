// The presentation service double as a program for scripts and the demo:
// serves on 127.0.0.1 with a port of its own until it is killed (SIGTERM,
// SIGINT or SIGHUP), and prints, one line each and flushed at once:
//
//   service https://127.0.0.1:PORT      the base address (TELVO_PRESENTATION_URL)
//   ca /tmp/.../hub-ca.pem              its test CA (SSL_CERT_FILE)
//
// Any device token is a user of its own (see hub_double.h).
#include "service/hub_double/hub_double.h"

#include <csignal>
#include <cstdio>
#include <iostream>

#include <signal.h>

int main(int argc, char**) {
  if (argc != 1) {
    std::fprintf(stderr, "usage: telvo_hub_double_server\n");
    return 2;
  }
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  telvo::testing::HubDouble hub;
  std::cout << "service " << hub.base_url() << "\n" << "ca " << hub.ca_file().string() << std::endl;
  int signal = 0;
  sigwait(&stop, &signal);
  return 0;
}
