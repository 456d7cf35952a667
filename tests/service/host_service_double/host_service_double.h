// A test double of the host service: listens on the service pipe in a fresh
// folder (TELVO_HOST_SERVICE_DIR is pointed at it), writes service.pid with
// this process's id so that the client's server check passes, and answers
// requests as scripted. Requests are served one connection at a time, each
// on the double's own thread, with the service's pacing: a connection that
// sends nothing for `idle_close` is closed; a request that fails the request
// check closes the connection without a reply.
#pragma once

#include "windows_host/pipe/protocol.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace telvo::testing {

class HostServiceDouble {
public:
  struct Reply {
    std::uint8_t kind;
    std::string body;
  };
  // Builds the reply to one checked request; nullopt closes the connection.
  using Handler = std::function<std::optional<Reply>(std::uint8_t kind, const std::string& body)>;

  HostServiceDouble();
  ~HostServiceDouble();

  const std::filesystem::path& dir() const { return dir_; }
  void set_handler(Handler handler);
  // Delay before each reply (the double's thread sleeps).
  void set_reply_delay(std::chrono::milliseconds delay) { reply_delay_ms_ = delay.count(); }
  void set_idle_close(std::chrono::milliseconds idle) { idle_close_ms_ = idle.count(); }

  // Kinds of the requests received, in order (only checked requests).
  std::vector<std::uint8_t> requests() const;
  int connections() const { return connections_; }

  // A frame reply body: width, height, RGBA pixels of one colour.
  static std::string frame_body(std::uint32_t width, std::uint32_t height, std::uint8_t r = 10, std::uint8_t g = 20,
                                std::uint8_t b = 30);
  static Reply failure(windows_host::StartupStage stage, std::optional<std::int32_t> win32 = std::nullopt);

  // The default script: status {1, 2}, sign-in success, 4x2 frames, input,
  // stop and Ctrl+Alt+Del success, console transfers answer 1.
  static std::optional<Reply> default_reply(std::uint8_t kind, const std::string& body);

private:
  void serve();
  void serve_connection(int fd);

  std::filesystem::path dir_;
  int listener_ = -1;
  int wake_[2] = {-1, -1};
  std::thread thread_;
  mutable std::mutex mutex_;
  Handler handler_;
  std::vector<std::uint8_t> requests_;
  std::atomic<long long> reply_delay_ms_{0};
  std::atomic<long long> idle_close_ms_{6000};
  std::atomic<int> connections_{0};
  std::atomic<bool> stop_{false};
};

}  // namespace telvo::testing
