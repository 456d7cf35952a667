// One connection to the sound server for one thread: its own pa_mainloop
// (iterated by that thread, no extra thread) and context, with the few
// queries the sources and device lists need. The server is found the way
// every client finds it (PULSE_SERVER, then the user's runtime folder).
#pragma once

#include "common/error.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct pa_mainloop;
struct pa_context;

namespace telvo::presentation::audio::pulse {

struct ServerDefaults {
  std::string sink;
  std::string source;
};

struct SourceEntry {
  std::string name;
  std::string description;
  bool is_monitor = false;
};

struct SinkEntry {
  std::uint32_t index = 0;
  std::string name;
  std::string description;
  std::string monitor_source;
};

class Connection {
public:
  // Connects and waits (at most `limit`) until the server accepts us.
  static common::Result<std::unique_ptr<Connection>> open(const std::string& client_name,
                                                          std::chrono::milliseconds limit = std::chrono::seconds(5));
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  pa_mainloop* loop() const { return loop_; }
  pa_context* context() const { return context_; }
  // The context is connected and ready.
  bool good() const;
  // The server's last error as text.
  std::string error_text() const;

  // One loop iteration that waits at most `limit` for an event.
  void iterate(std::chrono::milliseconds limit);
  // Iterates until `done` holds; false when the connection fails or `limit`
  // passes first.
  bool iterate_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(5));

  common::Result<ServerDefaults> defaults();
  common::Result<std::vector<SourceEntry>> sources();
  common::Result<SourceEntry> source(const std::string& name);
  common::Result<SinkEntry> sink(const std::string& name);
  common::Result<SinkEntry> sink(std::uint32_t index);

private:
  Connection() = default;
  pa_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
};

}  // namespace telvo::presentation::audio::pulse
