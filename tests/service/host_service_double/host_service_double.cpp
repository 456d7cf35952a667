#include "service/host_service_double/host_service_double.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <stdexcept>

namespace telvo::testing {

using windows_host::PipeStream;
using windows_host::ServiceOperation;

HostServiceDouble::HostServiceDouble() : handler_(&HostServiceDouble::default_reply) {
  std::string pattern = (std::filesystem::temp_directory_path() / "telvo-service-XXXXXX").string();
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  dir_ = buffer.data();
  setenv("TELVO_HOST_SERVICE_DIR", dir_.c_str(), 1);
  {
    std::ofstream pid(dir_ / "service.pid");
    pid << getpid() << "\n";
  }
  listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string path = (dir_ / windows_host::kServicePipeName).string();
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 8) != 0) {
    throw std::runtime_error("cannot listen on " + path);
  }
  if (::pipe(wake_) != 0) throw std::runtime_error("pipe failed");
  thread_ = std::thread([this] { serve(); });
}

HostServiceDouble::~HostServiceDouble() {
  stop_ = true;
  char b = 1;
  (void)!::write(wake_[1], &b, 1);
  thread_.join();
  ::close(listener_);
  ::close(wake_[0]);
  ::close(wake_[1]);
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
  unsetenv("TELVO_HOST_SERVICE_DIR");
}

void HostServiceDouble::set_handler(Handler handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

std::vector<std::uint8_t> HostServiceDouble::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::string HostServiceDouble::frame_body(std::uint32_t width, std::uint32_t height, std::uint8_t r, std::uint8_t g,
                                          std::uint8_t b) {
  std::string body(8, '\0');
  for (int i = 0; i < 4; ++i) {
    body[static_cast<size_t>(i)] = static_cast<char>(width >> (8 * i));
    body[static_cast<size_t>(4 + i)] = static_cast<char>(height >> (8 * i));
  }
  for (std::uint64_t p = 0; p < std::uint64_t{width} * height; ++p) {
    body.push_back(static_cast<char>(r));
    body.push_back(static_cast<char>(g));
    body.push_back(static_cast<char>(b));
    body.push_back(static_cast<char>(255));
  }
  return body;
}

HostServiceDouble::Reply HostServiceDouble::failure(windows_host::StartupStage stage, std::optional<std::int32_t> win32) {
  windows_host::StartupReport report{stage, win32, std::nullopt};
  auto bytes = report.encode();
  return {255, std::string(bytes.begin(), bytes.end())};
}

std::optional<HostServiceDouble::Reply> HostServiceDouble::default_reply(std::uint8_t kind, const std::string&) {
  switch (static_cast<ServiceOperation>(kind)) {
    case ServiceOperation::Status:
      return Reply{kind, std::string("\x01\x02", 2)};
    case ServiceOperation::Frame:
      return Reply{kind, frame_body(4, 2)};
    case ServiceOperation::ConsoleTransfer:
    case ServiceOperation::ConsoleTakeover:
      return Reply{kind, std::string("\x01", 1)};
    default:
      return Reply{kind, {}};
  }
}

void HostServiceDouble::serve() {
  while (!stop_) {
    pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) <= 0) continue;
    if (fds[1].revents != 0) break;
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) continue;
    ++connections_;
    serve_connection(fd);
  }
}

void HostServiceDouble::serve_connection(int fd) {
  PipeStream stream(fd);
  for (;;) {
    // Wait for the next request, at most the idle time, or the end.
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    int rc = ::poll(fds, 2, static_cast<int>(idle_close_ms_.load()));
    if (rc <= 0 || fds[1].revents != 0) return;
    auto request = windows_host::read_frame(stream, windows_host::kMaxRequestBody,
                                            std::chrono::steady_clock::now() + std::chrono::seconds(4));
    if (!request) return;
    if (!windows_host::validate_request(request->kind, request->body)) return;
    Handler handler;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request->kind);
      handler = handler_;
    }
    auto reply = handler(request->kind, request->body);
    if (!reply) return;
    if (reply_delay_ms_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(reply_delay_ms_.load()));
    if (!windows_host::write_frame(stream, reply->kind, reply->body,
                                   std::chrono::steady_clock::now() + std::chrono::seconds(4))) {
      return;
    }
  }
}

}  // namespace telvo::testing
