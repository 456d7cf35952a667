// A stand-in for systemd-logind's sleep inhibitors on a private D-Bus bus of
// the test's own: a bus daemon and, on a thread, the Manager's Inhibit
// method, which records its arguments and hands out one end of a pipe whose
// other end tells when the caller let go.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace telvo::lib::testing {

class LogindDouble {
public:
  struct Call {
    std::string what, who, why, mode;
  };

  // Starts the bus in `folder`; ready() tells whether it came up.
  explicit LogindDouble(const std::string& folder);
  ~LogindDouble();
  LogindDouble(const LogindDouble&) = delete;
  LogindDouble& operator=(const LogindDouble&) = delete;

  bool ready() const { return ready_; }
  // The address to put in DBUS_SYSTEM_BUS_ADDRESS.
  const std::string& address() const { return address_; }
  std::vector<Call> calls();
  // Whether the inhibitor of call `index` is still held by its caller.
  bool held(std::size_t index);

private:
  void serve();

  pid_t daemon_ = -1;
  std::string address_;
  bool ready_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<bool> serving_{false};
  std::mutex mutex_;
  std::vector<Call> calls_;
  std::vector<int> watched_;  // our ends of the handed-out pipes
  std::thread thread_;
};

}  // namespace telvo::lib::testing
