// The local pipe protocol between the Host and the host service (and between
// the service and its sign-in agents): frames of the magic "OVW1", a kind
// byte, a 32-bit little-endian body length and the body; one request, then
// exactly one reply.
//
// On Linux a pipe is a Unix-domain stream socket in the service folder
// (/run/OVRATelvoHost, or TELVO_HOST_SERVICE_DIR in tests). Every operation
// here is blocking with a deadline, for a caller's own thread.
#pragma once

#include "common/error.h"
#include "windows_host/pipe/startup_report.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace telvo::windows_host {

// Request kinds; a successful reply carries the kind of its request.
enum class ServiceOperation : std::uint8_t {
  Status = 1,
  StartSignIn = 2,
  Frame = 3,
  Input = 4,
  StopSignIn = 5,
  SecureAttention = 6,
  ConsoleTransfer = 7,
  ConsoleTakeover = 8,
  Failure = 255,
};

inline constexpr std::uint64_t kMaxFrameBody = 0x4000000;     // 64 MiB
inline constexpr std::uint64_t kMaxReplyBody = 128;           // every reply but frames
inline constexpr std::uint64_t kMaxRequestBody = 512;         // read by the service and agents
inline constexpr std::uint64_t kMaxPixelBytes = 0x3FFFFF8;    // 8 + this = kMaxFrameBody

// The error of a pipe operation: its text, the operating-system error code
// when the system refused, and the service's failure report when the service
// answered with one (recognised by startup_report()).
class PipeError {
public:
  static PipeError message(std::string text) { return PipeError(std::move(text), std::nullopt, std::nullopt); }
  static PipeError system(int code);
  static PipeError report(const StartupReport& r) { return PipeError(r.text(), std::nullopt, r); }
  // The end of the stream before a frame was complete.
  static PipeError end_of_file();

  const std::string& text() const { return text_; }
  std::optional<int> os_code() const { return os_code_; }
  const std::optional<StartupReport>& startup_report() const { return report_; }
  common::Error to_error() const { return common::Error(text_); }

private:
  PipeError(std::string text, std::optional<int> code, std::optional<StartupReport> report)
      : text_(std::move(text)), os_code_(code), report_(std::move(report)) {}
  std::string text_;
  std::optional<int> os_code_;
  std::optional<StartupReport> report_;
};

template <typename T>
using PipeResult = std::expected<T, PipeError>;

// The report itself when the error is one; otherwise `default_stage` with the
// error's operating-system code (when it has one other than 0).
StartupReport report_of_error(const PipeError& error, StartupStage default_stage);

using Deadline = std::chrono::steady_clock::time_point;

// One end of a pipe connection; owns the socket.
class PipeStream {
public:
  PipeStream() = default;
  explicit PipeStream(int fd) : fd_(fd) {}
  PipeStream(PipeStream&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  PipeStream& operator=(PipeStream&& o) noexcept;
  PipeStream(const PipeStream&) = delete;
  PipeStream& operator=(const PipeStream&) = delete;
  ~PipeStream() { close(); }
  int fd() const { return fd_; }
  bool is_open() const { return fd_ >= 0; }
  void close();

private:
  int fd_ = -1;
};

struct Frame {
  std::uint8_t kind = 0;
  std::string body;
};

PipeResult<void> write_frame(PipeStream& stream, std::uint8_t kind, std::string_view body,
                             Deadline deadline = Deadline::max());
PipeResult<Frame> read_frame(PipeStream& stream, std::uint64_t body_limit, Deadline deadline = Deadline::max());

// The request check applied by both sides to every request.
PipeResult<void> validate_request(std::uint8_t kind, std::string_view body);

// One request and its reply within the kind's time limit (25 s for console
// transfers, 4 s for every other kind); returns the reply body.
PipeResult<std::string> exchange_request(PipeStream& stream, std::uint8_t kind, std::string_view body);
// The same with explicit time limit, for tests.
PipeResult<std::string> exchange_request(PipeStream& stream, std::uint8_t kind, std::string_view body,
                                         std::chrono::milliseconds limit);

// The folder that stands for the service manager and the pipe namespace.
std::filesystem::path service_dir();
inline constexpr const char* kServicePipeName = "OVRATelvoHost.v1";

// One connect attempt to the pipe `name` in the service folder.
PipeResult<PipeStream> open_pipe_client(const std::string& name);
// Connects (retrying a busy pipe every 50 ms for 4 s) and checks that the
// server end is the running host service.
PipeResult<PipeStream> connect_pipe(const std::string& name);
// The server process of `stream` must be the running host service: the one
// whose process id the service folder's service.pid names.
PipeResult<void> verify_service_server(const PipeStream& stream);

}  // namespace telvo::windows_host
