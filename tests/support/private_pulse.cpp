/*
 * Runs pulseaudio as a child process with its socket, state and FIFOs in a temporary folder.
 * start() builds the command line from the stored options, forks, and succeeds once the socket
 * accepts a connection; stop() ends and reaps the child. A positive pid_ marks a child that has
 * not been reaped, and the other methods rely on it. PULSE_SERVER is set after the first
 * successful start and stays valid across restart(), which uses the same socket path.
 */
#include "support/private_pulse.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string_view>

extern char** environ;

namespace telvo::testing {
namespace {

// True when the server's socket accepts a connection.
bool accepts(const std::filesystem::path& socket_path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // One byte less than the array, which was zeroed above, keeps the path terminated.
  std::strncpy(address.sun_path, socket_path.c_str(), sizeof(address.sun_path) - 1);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

PrivatePulse::PrivatePulse(PulseOptions options) : options_(std::move(options)) {
  server_ = "unix:" + (dir_ / "native").string();
  if (start()) env_ = std::make_unique<ScopedEnv>("PULSE_SERVER", server_);
}

PrivatePulse::~PrivatePulse() {
  // The variable is put back before the server goes. The folder is removed after this body, with
  // dir_, when the server no longer uses it.
  env_.reset();
  stop();
}

bool PrivatePulse::start() {
  const auto socket_path = dir_ / "native";
  std::filesystem::create_directories(dir_ / "runtime");
  std::filesystem::create_directories(dir_ / "state");
  std::vector<std::string> args = {"pulseaudio",
                                   "--daemonize=no",
                                   "-n",
                                   "--exit-idle-time=-1",
                                   "--use-pid-file=no",
                                   "--high-priority=no",
                                   "--realtime=no",
                                   "--log-target=file:" + (dir_ / "pulse.log").string(),
                                   "-L",
                                   "module-native-protocol-unix auth-anonymous=1 socket=" + socket_path.string()};
  for (const auto& sink : options_.sinks) {
    args.push_back("-L");
    args.push_back("module-null-sink sink_name=" + sink + " sink_properties=device.description=" + sink);
  }
  for (const auto& source : options_.sources) {
    args.push_back("-L");
    args.push_back("module-null-source source_name=" + source + " description=" + source);
  }
  if (options_.pipe_source) {
    const auto& pipe = *options_.pipe_source;
    args.push_back("-L");
    args.push_back("module-pipe-source source_name=" + pipe.name + " file=" + pipe_path().string() +
                   " format=s16le rate=" + std::to_string(pipe.rate) + " channels=" + std::to_string(pipe.channels) +
                   " source_properties=device.description=" + pipe.name);
  }
  for (const auto& sink : options_.pipe_sinks) {
    args.push_back("-L");
    args.push_back("module-pipe-sink sink_name=" + sink.name + " file=" + pipe_sink_path(sink.name).string() +
                   " format=" + sink.format + " rate=" + std::to_string(sink.rate) +
                   " channels=" + std::to_string(sink.channels) + " sink_properties=device.description=" + sink.name);
  }
  std::vector<std::string> env_entries = {"HOME=" + dir_.path().string(),
                                          "XDG_RUNTIME_DIR=" + (dir_ / "runtime").string(),
                                          "XDG_CONFIG_HOME=" + (dir_ / "state").string(),
                                          "PULSE_RUNTIME_PATH=" + (dir_ / "runtime").string(),
                                          "PULSE_STATE_PATH=" + (dir_ / "state").string()};
  // The server's environment, made before the fork: the test's own, less
  // what would lead it to another server or bus, plus its private folders.
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    // An entry without '=' counts as a name as a whole, since substr() takes npos as the full
    // length.
    const auto name = text.substr(0, text.find('='));
    if (name == "PULSE_SERVER" || name == "DBUS_SESSION_BUS_ADDRESS" || name == "HOME" ||
        name.starts_with("XDG_") || name.starts_with("PULSE_")) {
      continue;
    }
    env_entries.emplace_back(text);
  }
  // These pointers lead into args and env_entries, so neither vector may change from here on.
  // Building them before the fork spares the child allocations, which could deadlock if another
  // thread held the allocator's lock at that moment.
  std::vector<char*> argv, envp;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  for (auto& entry : env_entries) envp.push_back(entry.data());
  envp.push_back(nullptr);
  // The parent-death signal follows the thread that forks, not the whole program: a server started
  // from a short-lived thread would end with that thread.
  pid_ = fork();
  if (pid_ == 0) {
    // A test program that is killed takes its sound server with it.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    const int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 0);
    dup2(devnull, 1);
    dup2(devnull, 2);
    execvpe("pulseaudio", argv.data(), envp.data());
    // Reached when pulseaudio could not be executed. _exit() skips the exit handlers and stdio
    // buffers copied from the test program.
    _exit(127);
  }
  if (pid_ < 0) return false;
  const bool up = wait_until(
      [&] {
        int status = 0;
        // A server that ended early is reaped here, and returning true cuts the wait short instead
        // of using up the 20 seconds. The -1 in pid_ tells this case from success below.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
          pid_ = -1;
          return true;
        }
        return accepts(socket_path);
      },
      std::chrono::seconds(20));
  // After a timeout the child is still there and stop() ends it; after an early exit stop() finds
  // nothing to do.
  if (!up || pid_ < 0) {
    stop();
    return false;
  }
  return true;
}

void PrivatePulse::stop() {
  // Makes a second call harmless, and keeps -1 away from kill(), where it would address every
  // process the user may signal.
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
}

bool PrivatePulse::restart() {
  stop();
  std::error_code ignored;
  // Clears a socket file left by the old server; a missing one is no error.
  std::filesystem::remove(dir_ / "native", ignored);
  return start();
}

std::string PrivatePulse::pactl(const std::string& arguments) const {
  // The server is named in the command itself, so this does not depend on env_. The arguments pass
  // through a shell, which splits and expands them, and error messages are part of the result.
  return run_command("PULSE_SERVER='" + server_ + "' pactl " + arguments + " 2>&1");
}

}  // namespace telvo::testing
