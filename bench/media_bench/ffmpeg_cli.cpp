/*
 * Forks a child with its standard input on a pipe, lets the caller's callback fill that pipe, then
 * waits and turns the child's exit status and resource usage into the result.
 */
#include "ffmpeg_cli.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace media_bench {

CliRun run_ffmpeg(const std::vector<std::string>& argv,
                  const std::function<void(const std::function<bool(const void*, std::size_t)>&)>& feed) {
  CliRun run;
  int fds[2];
  if (::pipe(fds) != 0) return run;
  auto start = std::chrono::steady_clock::now();
  pid_t pid = ::fork();
  if (pid < 0) return run;
  if (pid == 0) {
    ::dup2(fds[0], 0);
    ::close(fds[0]);
    ::close(fds[1]);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    // execvp finds the end of the arguments by this null pointer.
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(fds[0]);
  ::signal(SIGPIPE, SIG_IGN);
  if (feed) {
    feed([&](const void* data, std::size_t size) {
      const auto* p = static_cast<const char*>(data);
      while (size > 0) {
        // A pipe may take fewer bytes than offered, so the loop advances by what was written.
        ssize_t n = ::write(fds[1], p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
      }
      return true;
    });
  }
  ::close(fds[1]);
  int status = 0;
  struct rusage usage {};
  // The write end is closed before this wait; otherwise a child reading to end of input would
  // never exit. wait4 reports this child's usage, not a running total over earlier runs.
  if (::wait4(pid, &status, 0, &usage) != pid) return run;
  run.wall_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                    static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

}  // namespace media_bench
