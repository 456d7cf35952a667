// Desktop calls on Linux: xdg-open for web addresses and files, the file
// manager's FileManager1 D-Bus interface for showing a file, and logind
// (through loginctl) for locking the session.
#include "client_cli/launcher/desktop.h"

#include <gio/gio.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <system_error>
#include <thread>

extern char** environ;

namespace telvo::launcher {

namespace {

constexpr int kFileManagerTimeoutMs = 5000;

template <typename T, void (*Free)(T*)>
struct GFree {
  void operator()(T* p) const { Free(p); }
};
void free_chars(gchar* p) { g_free(p); }
void free_error(GError* e) { g_error_free(e); }
void unref_connection(GDBusConnection* c) { g_object_unref(c); }
void unref_variant(GVariant* v) { g_variant_unref(v); }
using GChars = std::unique_ptr<gchar, GFree<gchar, free_chars>>;
using GErrorPtr = std::unique_ptr<GError, GFree<GError, free_error>>;
using GConnection = std::unique_ptr<GDBusConnection, GFree<GDBusConnection, unref_connection>>;
using GVariantPtr = std::unique_ptr<GVariant, GFree<GVariant, unref_variant>>;

// Asks the session's file manager to show `file` selected. Uses a private
// connection to the session bus, so no process-wide bus state is kept.
common::Result<void> show_in_file_manager(const std::filesystem::path& file) {
  GError* raw = nullptr;
  GChars uri(g_filename_to_uri(file.c_str(), nullptr, &raw));
  GErrorPtr uri_error(raw);
  if (!uri) return common::fail("Cannot name the file for the file manager");

  raw = nullptr;
  GChars address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
  GErrorPtr address_error(raw);
  if (!address) return common::fail("No session bus", common::Error(address_error ? address_error->message : ""));

  raw = nullptr;
  GConnection bus(g_dbus_connection_new_for_address_sync(
      address.get(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &raw));
  GErrorPtr bus_error(raw);
  if (!bus) return common::fail("No session bus", common::Error(bus_error ? bus_error->message : ""));

  const gchar* uris[] = {uri.get(), nullptr};
  raw = nullptr;
  GVariantPtr reply(g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
      "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, kFileManagerTimeoutMs,
      nullptr, &raw));
  GErrorPtr call_error(raw);
  g_dbus_connection_close_sync(bus.get(), nullptr, nullptr);
  if (!reply) return common::fail("The file manager did not answer", common::Error(call_error ? call_error->message : ""));
  return {};
}

// Starts a program found on PATH; its process id, or why it could not start.
common::Result<pid_t> spawn(const std::vector<std::string>& args) {
  if (args.empty()) return common::fail("No program to run");
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
  if (rc != 0) return common::fail("Cannot start " + args[0], common::Error(common::errno_text(rc)));
  return pid;
}

}  // namespace

common::Result<int> run_program(const std::vector<std::string>& args) {
  auto started = spawn(args);
  if (!started) return std::unexpected(started.error());
  const pid_t pid = *started;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return common::fail("Cannot wait for " + args[0], common::Error(common::errno_text(errno)));
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 128;
}

common::Result<void> start_program(const std::vector<std::string>& args) {
  auto pid = spawn(args);
  if (!pid) return std::unexpected(pid.error());
  // Nobody waits for its result; a thread of its own collects its exit so
  // that it leaves no zombie behind.
  std::thread([child = *pid] {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

common::Result<void> open_url(std::string_view url) {
  auto checked = check_web_address(url);
  if (!checked) return checked;
  return start_program({"xdg-open", std::string(url)});
}

common::Result<void> shell_open(const std::filesystem::path& path) {
  std::error_code ec;
  const auto absolute = std::filesystem::absolute(path, ec);
  if (ec) return common::fail(ec.message());
  const auto canonical = std::filesystem::canonical(absolute, ec);
  if (ec) return common::fail(ec.message());
  return start_program({"xdg-open", canonical.string()});
}

common::Result<void> reveal_file(const std::filesystem::path& path) {
  std::error_code ec;
  const auto absolute = std::filesystem::absolute(path, ec);
  if (ec) return common::fail(ec.message());
  if (show_in_file_manager(absolute)) return {};
  // No file manager speaks the interface: open the folder instead.
  return shell_open(absolute.parent_path());
}

common::Result<void> lock_workstation() {
  auto status = run_program({"loginctl", "lock-session"});
  if (!status) return common::fail("The session could not be locked", status.error());
  if (*status != 0) return common::fail("The session could not be locked");
  return {};
}

}  // namespace telvo::launcher
