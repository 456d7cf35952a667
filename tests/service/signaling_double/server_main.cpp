// The stateful service double as a program for scripts: serves on
// 127.0.0.1 with a port of its own until it is killed (SIGTERM, SIGINT or
// SIGHUP), and prints, one line each and flushed at once:
//
//   service https://127.0.0.1:PORT      the origin (TELVO_SIGNALING_URL)
//   ca /tmp/.../test-ca.pem             its test CA (SSL_CERT_FILE)
//   code ann@example.com 123456         each one-time code it then accepts
//   session ID FROM TO STATE            each change of a session's state
//                                       (FROM and TO the two Remote IDs)
//
// The relay is on the same origin, so relayed sessions work too.
#include "service/signaling_double/brokering_double.h"
#include "service/stop_signals.h"

#include <cstdio>
#include <iostream>
#include <mutex>

int main(int argc, char**) {
  if (argc != 1) {
    std::fprintf(stderr, "usage: telvo_signaling_double_server\n");
    return 2;
  }
  const telvo::testing::StopSignals stop;

  std::mutex out;
  telvo::testing::BrokeringDouble service;
  service.on_code([&out](const std::string& email, const std::string& code) {
    std::lock_guard lock(out);
    std::cout << "code " << email << " " << code << std::endl;
  });
  service.on_session([&out](const telvo::testing::BrokeringDouble::Session& s) {
    std::lock_guard lock(out);
    std::cout << "session " << s.id << " " << s.source_id << " " << s.target_id << " " << s.state << std::endl;
  });
  {
    std::lock_guard lock(out);
    std::cout << "service " << service.origin() << "\n" << "ca " << service.ca_file().string() << std::endl;
  }
  stop.wait();
  return 0;
}
