#include "client_cli/host/tests/support/logind_double.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

namespace telvo::lib::testing {
namespace {

int on_inhibit(sd_bus_message* message, void* userdata, sd_bus_error*);

const sd_bus_vtable kManager[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Inhibit", "ssss", "h", on_inhibit, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

struct Recorder {
  std::mutex* mutex;
  std::vector<LogindDouble::Call>* calls;
  std::vector<int>* watched;
};

int on_inhibit(sd_bus_message* message, void* userdata, sd_bus_error*) {
  auto* recorder = static_cast<Recorder*>(userdata);
  const char *what = nullptr, *who = nullptr, *why = nullptr, *mode = nullptr;
  int r = sd_bus_message_read(message, "ssss", &what, &who, &why, &mode);
  if (r < 0) return r;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return -errno;
  {
    std::lock_guard lock(*recorder->mutex);
    recorder->calls->push_back({what, who, why, mode});
    recorder->watched->push_back(fds[0]);
  }
  r = sd_bus_reply_method_return(message, "h", fds[1]);
  close(fds[1]);
  return r;
}

}  // namespace

LogindDouble::LogindDouble(const std::string& folder) {
  const std::string socket = folder + "/system_bus";
  const std::string config = folder + "/bus.conf";
  std::ofstream(config) << "<busconfig><type>system</type><listen>unix:path=" << socket
                        << "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow user=\"*\"/>"
                           "<allow own=\"*\"/><allow send_destination=\"*\"/><allow receive_sender=\"*\"/>"
                           "</policy></busconfig>\n";
  daemon_ = fork();
  if (daemon_ == 0) {
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 1);
    dup2(devnull, 2);
    const std::string arg = "--config-file=" + config;
    execlp("dbus-daemon", "dbus-daemon", arg.c_str(), "--nofork", static_cast<char*>(nullptr));
    _exit(127);
  }
  if (daemon_ < 0) return;
  address_ = "unix:path=" + socket;
  thread_ = std::thread([this] { serve(); });
  // Ready once the Manager answers on the bus (10 s at most).
  for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
       !serving_ && !stop_ && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ready_ = serving_;
}

void LogindDouble::serve() {
  sd_bus* bus = nullptr;
  // The daemon makes its socket shortly after it starts.
  for (int attempt = 0; attempt < 500 && !stop_; ++attempt) {
    if (sd_bus_new(&bus) >= 0 && sd_bus_set_address(bus, address_.c_str()) >= 0 &&
        sd_bus_set_bus_client(bus, 1) >= 0 && sd_bus_start(bus) >= 0) {
      break;
    }
    sd_bus_unref(bus);
    bus = nullptr;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (bus == nullptr) {
    stop_ = true;
    return;
  }
  Recorder recorder{&mutex_, &calls_, &watched_};
  if (sd_bus_add_object_vtable(bus, nullptr, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", kManager,
                               &recorder) < 0 ||
      sd_bus_request_name(bus, "org.freedesktop.login1", 0) < 0) {
    sd_bus_flush_close_unref(bus);
    stop_ = true;
    return;
  }
  serving_ = true;
  while (!stop_) {
    const int r = sd_bus_process(bus, nullptr);
    if (r > 0) continue;
    if (r < 0) break;
    sd_bus_wait(bus, 50000);
  }
  sd_bus_flush_close_unref(bus);
}

std::vector<LogindDouble::Call> LogindDouble::calls() {
  std::lock_guard lock(mutex_);
  return calls_;
}

bool LogindDouble::held(std::size_t index) {
  int fd = -1;
  {
    std::lock_guard lock(mutex_);
    if (index >= watched_.size()) return false;
    fd = watched_[index];
  }
  pollfd p{fd, POLLIN, 0};
  // The caller's end closed: the read end reports the hang-up.
  return poll(&p, 1, 0) == 0;
}

LogindDouble::~LogindDouble() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  for (int fd : watched_) close(fd);
  if (daemon_ > 0) {
    kill(daemon_, SIGTERM);
    waitpid(daemon_, nullptr, 0);
  }
}

}  // namespace telvo::lib::testing
