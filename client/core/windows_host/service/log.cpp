#include "windows_host/service/log.h"
#include "common/unique_fd.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

namespace telvo::windows_host {

PipeResult<std::filesystem::path> data_dir() {
  const char* base = std::getenv("ProgramData");
  std::filesystem::path root = base != nullptr && *base != '\0' ? std::filesystem::path(base) : "/var/lib";
  return root / "OVRATelvoHost";
}

}  // namespace telvo::windows_host

namespace telvo::windows_host::service {
namespace {

using Fd = common::UniqueFd;

}  // namespace

std::string log_line(std::string_view event, std::uint32_t session, std::int64_t unix_seconds) {
  std::string line = "timestamp=";
  line += std::to_string(unix_seconds < 0 ? 0 : unix_seconds);
  line += " component=windows_host event=";
  line += event;
  line += " session=";
  line += std::to_string(session);
  line += '\n';
  return line;
}

void log_event(std::string_view event, std::uint32_t session) {
  auto dir = data_dir();
  if (!dir) return;
  const std::filesystem::path log = *dir / "service.log";
  Fd lock(::open((*dir / "service.log.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (lock.get() < 0) return;
  while (::flock(lock.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return;
  }
  struct stat st {};
  if (::lstat(log.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
      static_cast<std::uintmax_t>(st.st_size) > kLogRotateBytes) {
    (void)::rename(log.c_str(), (*dir / "service.previous.log").c_str());
  }
  Fd out(::open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (out.get() < 0) return;
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const std::string line = log_line(event, session, std::chrono::duration_cast<std::chrono::seconds>(now).count());
  (void)!::write(out.get(), line.data(), line.size());
}

}  // namespace telvo::windows_host::service
