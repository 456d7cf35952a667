// A private sound server for tests: a pulseaudio of its own on a socket in
// a temporary folder, with null sinks (outputs whose monitors can be
// recorded), optionally null sources, a pipe source (a microphone the test
// feeds through a FIFO) and pipe sinks (outputs with a fixed latency, played
// into a FIFO that the test drains, see PipeSpeaker). The user's sound server is never touched:
// PULSE_SERVER points at the private one while the object lives, and every
// client of the test program (and its children) finds it there.
//
//   PrivatePulse pulse({.sinks = {"one", "two"}});
//   ASSERT_TRUE(pulse.running());
//   pulse.pactl("set-default-sink two");
#pragma once

#include "support/test_support.h"

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <ostream>
#include <optional>
#include <string>
#include <vector>

namespace telvo::testing {

struct PulsePipeSource {
  std::string name = "pipe_mic";
  std::uint32_t rate = 16000;
  std::uint32_t channels = 1;  // signed 16-bit little-endian samples
};

// An output written into a FIFO: the server's sink then has a fixed latency
// (the pipe's size) and plays only as fast as the FIFO is read.
struct PulsePipeSink {
  std::string name = "pipe_out";
  std::string format = "s16le";  // or "float32le"
  std::uint32_t rate = 48000;
  std::uint32_t channels = 2;
};

// How a test parameter of that kind is named in test reports.
inline void PrintTo(const PulsePipeSink& sink, std::ostream* out) {
  *out << sink.name << " (" << sink.format << ", " << sink.rate << " Hz, " << sink.channels << " channels)";
}

struct PulseOptions {
  // Null sinks by name (the description is the name too); the first is the
  // default output.
  std::vector<std::string> sinks = {"telvo_sink"};
  // Null sources by name (description = name).
  std::vector<std::string> sources{};
  std::optional<PulsePipeSource> pipe_source{};
  // Loaded after the null sinks (so a null sink stays the default when
  // there is one).
  std::vector<PulsePipeSink> pipe_sinks{};
};

class PrivatePulse {
public:
  explicit PrivatePulse(PulseOptions options = {});
  ~PrivatePulse();
  PrivatePulse(const PrivatePulse&) = delete;
  PrivatePulse& operator=(const PrivatePulse&) = delete;

  bool running() const { return pid_ > 0; }
  // "unix:" + the socket's path.
  const std::string& server() const { return server_; }
  // The FIFO of the pipe source (write its samples there).
  std::filesystem::path pipe_path() const { return dir_ / "pipe_source"; }
  // The FIFO of the pipe sink `name` (read its sound there).
  std::filesystem::path pipe_sink_path(const std::string& name) const { return dir_ / ("pipe_sink_" + name); }
  // Runs pactl against this server; its standard output.
  std::string pactl(const std::string& arguments) const;

  // Stops the server now; restart() starts it again with the same modules
  // on the same socket.
  void stop();
  bool restart();

private:
  bool start();

  PulseOptions options_;
  TempDir dir_;
  std::string server_;
  pid_t pid_ = -1;
  std::unique_ptr<ScopedEnv> env_;
};

}  // namespace telvo::testing
