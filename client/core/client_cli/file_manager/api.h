// The file manager's local API as the Controller session sees it: the
// server on 127.0.0.1 that the file-window child talks to, and the child
// process itself.
//
//   auto server = file_browser::start_api(files, file_browser::local_start_folder(config));
//   if (!server) show("Cannot open file manager", server.error());
//   if (auto opened = file_browser::open_file_window(**server); !opened) ...
//   every viewer pass:   file_browser::reap_file_window(**server);
//   at the session end:  file_browser::close_file_manager(**server);
//
// The server runs on a runtime of its own that lives as long as the process:
// calls in progress own what they use (the state and the FileSession), so the
// session never waits for the server when it ends.
//
// The session URL holds the token that guards the port: it is never logged.
#pragma once

#include "auxiliary/files/config.h"
#include "client_cli/file_manager/peer_owner.h"
#include "common/error.h"

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace telvo::files {
class FileSession;
}

namespace telvo::file_browser {

// The running file-window process and the writing end of its input pipe
// (-1 when there is none).
struct FileWindowChild {
  pid_t pid = -1;
  int input = -1;
};

class ShutdownSignal;

struct FileApiServer {
  FileApiServer() = default;
  FileApiServer(const FileApiServer&) = delete;
  FileApiServer& operator=(const FileApiServer&) = delete;
  // Runs close_file_manager.
  ~FileApiServer();

  std::shared_ptr<ShutdownSignal> shutdown;
  // "http://127.0.0.1:<port>/#<token>".
  std::string url;
  std::shared_ptr<files::FileSession> files;
  std::mutex child_mutex;
  std::optional<FileWindowChild> child;
  // The program started as the window and its arguments; by default the
  // running executable with the single argument "file-window".
  std::vector<std::string> window_command;
};

// The receive folder when it is an existing folder, else HOME, else the
// current folder.
std::filesystem::path local_start_folder(const files::FileTransferConfig& config);

// How the server judges its callers. Only the owner's programs are served:
// a connection from another user's socket is closed when it is accepted,
// and a connection that has made no authorised call within
// `first_request_limit` of its accept is closed, so no one can hold the
// server's connections.
struct ApiOptions {
  // The uid owning a connection's client socket; the system's socket
  // table by default.
  PeerOwnerLookup peer_owner;
  std::chrono::milliseconds first_request_limit{5000};
};

// Binds 127.0.0.1 on a free port, draws the token and starts serving.
// Fails with the system's text.
common::Result<std::unique_ptr<FileApiServer>> start_api(std::shared_ptr<files::FileSession> files,
                                                         std::filesystem::path local_home, ApiOptions options = {});

// Reaps; then raises the running window ("focus") or starts a new one and
// hands it the session URL.
common::Result<void> open_file_window(FileApiServer& server);

// Notices a window that has exited: the running transfer is cancelled once
// and the slot is emptied. Never waits.
void reap_file_window(FileApiServer& server);

// Kills the window and waits for it to end. Nothing is cancelled.
void kill_file_window(FileApiServer& server);

// Kills and waits for the window, closes the FileSession and stops the
// server. Idempotent.
void close_file_manager(FileApiServer& server);

// Writing to a pipe whose reader has gone must be an error, never the end
// of the process.
void ignore_broken_pipes();

}  // namespace telvo::file_browser
