#include "client_cli/launcher/client_log.h"

#include "common/atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>

namespace telvo::launcher {

namespace {

void append_line(const std::filesystem::path& data_dir, const std::string& line) {
  const auto folder = data_dir / "logs";
  if (!common::create_directories(folder, 0700)) return;
  const int fd = ::open(client_log_path(data_dir).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  // One write per line, so that appends of several processes never
  // interleave inside a line; a short or failed write is not reported.
  (void)!::write(fd, line.data(), line.size());
  ::close(fd);
}

std::int64_t now_unix_seconds() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
}

}  // namespace

std::filesystem::path client_log_path(const std::filesystem::path& data_dir) {
  return data_dir / "logs" / "client.log";
}

std::string error_log_line(std::int64_t unix_seconds, std::string_view context, const common::Error& error) {
  std::string line = std::to_string(unix_seconds < 0 ? 0 : unix_seconds);
  line += ' ';
  line += context;
  line += ": ";
  line += error.chain_text();
  line += '\n';
  return line;
}

void log_error(const std::filesystem::path& data_dir, std::string_view context, const common::Error& error) {
  append_line(data_dir, error_log_line(now_unix_seconds(), context, error));
}

void log_route_selection(const std::filesystem::path& data_dir, std::string_view session_id,
                         std::string_view route) {
  std::string line = "session ";
  line += session_id;
  line += ": selected ";
  line += route;
  line += '\n';
  append_line(data_dir, line);
}

}  // namespace telvo::launcher
