#include "terminal/linux/signals.h"

#include <fcntl.h>
#include <semaphore.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "common/thread_name.h"
#include "terminal/console.h"

namespace telvo::terminal::signals {
namespace {

int g_pipe[2] = {-1, -1};
sem_t g_close_signal;
std::atomic<int> g_close_signo{0};

constexpr auto kCleanupWindow = std::chrono::nanoseconds(4'500'000'000);
constexpr auto kCleanupPoll = std::chrono::milliseconds(20);

void on_resize(int) {
  const int saved = errno;
  const char byte = 'W';
  [[maybe_unused]] auto n = ::write(g_pipe[1], &byte, 1);
  errno = saved;
}

void on_close(int signo) {
  const int saved = errno;
  console::request_close();
  int expected = 0;
  if (g_close_signo.compare_exchange_strong(expected, signo)) ::sem_post(&g_close_signal);
  const char byte = 'C';
  [[maybe_unused]] auto n = ::write(g_pipe[1], &byte, 1);
  errno = saved;
}

// Holds the process for the session's clean-up after a close request, then
// lets the signal end it as it would have without our handler.
void cleanup_watcher() {
  common::set_current_thread_name("terminal-close");
  while (::sem_wait(&g_close_signal) != 0) {
  }
  const auto start = std::chrono::steady_clock::now();
  while (!console::cleanup_done() && std::chrono::steady_clock::now() - start < kCleanupWindow) {
    std::this_thread::sleep_for(kCleanupPoll);
  }
  const int signo = g_close_signo.load();
  ::signal(signo, SIG_DFL);
  ::raise(signo);
}

// Once per process; a forked child makes its own pipe and watcher, since
// neither the watcher thread nor a shared pipe would serve it.
common::Result<void> create_once() {
  static std::mutex mutex;
  static pid_t created_for = 0;
  std::lock_guard lock(mutex);
  if (created_for == ::getpid()) return {};
  if (g_pipe[0] >= 0) {
    ::close(g_pipe[0]);
    ::close(g_pipe[1]);
  }
  if (::pipe2(g_pipe, O_NONBLOCK | O_CLOEXEC) != 0) {
    return common::fail("Cannot open the console: " + common::errno_text(errno));
  }
  ::sem_init(&g_close_signal, 0, 0);
  g_close_signo.store(0);
  try {
    std::thread(cleanup_watcher).detach();
  } catch (const std::system_error& e) {
    return common::fail(e.what());
  }
  created_for = ::getpid();
  return {};
}

// The SIGINT and SIGQUIT handling in force before the console opened.
std::mutex g_interrupt_mutex;
bool g_interrupts_saved = false;
struct sigaction g_saved_int {};
struct sigaction g_saved_quit {};

}  // namespace

common::Result<void> install() {
  if (auto created = create_once(); !created) return created;
  {
    std::lock_guard lock(g_interrupt_mutex);
    if (!g_interrupts_saved) {
      struct sigaction ignore {};
      ignore.sa_handler = SIG_IGN;
      sigemptyset(&ignore.sa_mask);
      ::sigaction(SIGINT, &ignore, &g_saved_int);
      ::sigaction(SIGQUIT, &ignore, &g_saved_quit);
      g_interrupts_saved = true;
    }
  }
  struct sigaction resize {};
  resize.sa_handler = on_resize;
  resize.sa_flags = SA_RESTART;
  sigemptyset(&resize.sa_mask);
  struct sigaction close {};
  close.sa_handler = on_close;
  close.sa_flags = SA_RESTART;
  sigemptyset(&close.sa_mask);
  ::sigaction(SIGWINCH, &resize, nullptr);
  ::sigaction(SIGHUP, &close, nullptr);
  ::sigaction(SIGTERM, &close, nullptr);
  return {};
}

void release() {
  std::lock_guard lock(g_interrupt_mutex);
  if (!g_interrupts_saved) return;
  ::sigaction(SIGINT, &g_saved_int, nullptr);
  ::sigaction(SIGQUIT, &g_saved_quit, nullptr);
  g_interrupts_saved = false;
}

int wake_fd() { return g_pipe[0]; }

bool drain_wake() {
  bool resized = false;
  char buffer[64];
  for (;;) {
    const ssize_t n = ::read(g_pipe[0], buffer, sizeof buffer);
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) resized = resized || buffer[i] == 'W';
  }
  return resized;
}

}  // namespace telvo::terminal::signals
