#include "client_cli/host/client_log.h"

#include "common/private_files.h"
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
  if (!connections::open_data_dir(data_dir) || !common::create_private_folder(folder)) return;
  auto opened = common::open_private_file(folder / "client.log", O_WRONLY | O_APPEND);
  if (!opened) return;
  const int fd = *opened;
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
