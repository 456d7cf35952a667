#include "client_cli/host/client_log.h"

#include "common/atomic_file.h"
#include "connections/identity/data_dir.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>

namespace telvo::lib {

std::string client_log_line(std::int64_t unix_seconds, std::string_view message) {
  std::string line = std::to_string(unix_seconds < 0 ? 0 : unix_seconds);
  line += " host: ";
  line += message;
  line += '\n';
  return line;
}

void append_client_log_in(const std::filesystem::path& data_dir, std::string_view message) {
  const auto folder = data_dir / "logs";
  if (!common::create_directories(folder)) return;
  int fd = ::open((folder / "client.log").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const std::string line = client_log_line(std::chrono::duration_cast<std::chrono::seconds>(now).count(), message);
  // One write per line: appends from several processes never interleave
  // inside a line. A short or failed write is not reported.
  (void)!::write(fd, line.data(), line.size());
  ::close(fd);
}

void append_client_log(std::string_view message) {
  auto data_dir = connections::default_data_dir();
  if (!data_dir) return;
  append_client_log_in(*data_dir, message);
}

}  // namespace telvo::lib
