// Two file engines joined as Host and Controller the way two session
// processes join them, with the file manager's API started on the
// Controller's engine, and curl as the API's caller.
#pragma once

#include "support/test_support.h"

#include "client_cli/file_manager/api.h"
#include "common/channel.h"
#include "runtime/files/files.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace telvo::file_browser::testing {

class JoinedEngines {
public:
  // The Host serves `host_root` (its receive folder); the Controller
  // receives into `controller_root`, which is also the API's start folder.
  JoinedEngines(const std::filesystem::path& host_root, const std::filesystem::path& controller_root,
                ApiOptions options = {});
  ~JoinedEngines();

  FileApiServer& server() { return *server_; }
  std::unique_ptr<FileApiServer>& server_slot() { return server_; }
  const std::shared_ptr<files::FileSession>& controller() const { return controller_; }
  // "http://127.0.0.1:<port>" and the token of the server's URL.
  std::string origin() const;
  std::string token() const;
  // Stops carrying messages (a lost network).
  void cut() { cut_ = true; }
  // File operations the Controller asked of the Host after the cut.
  int operations_lost() const { return operations_lost_.load(); }

private:
  void pump(common::Receiver<SessionMessage>& from, const files::FileSession& to);

  common::Receiver<SessionMessage> host_out_;
  common::Receiver<SessionMessage> controller_out_;
  std::shared_ptr<files::FileSession> host_;
  std::shared_ptr<files::FileSession> controller_;
  std::unique_ptr<FileApiServer> server_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> cut_{false};
  std::atomic<int> operations_lost_{0};
  std::thread host_pump_;
  std::thread controller_pump_;
};

struct HttpReply {
  int status = 0;
  // Header names in lower case; the last value of each.
  std::map<std::string, std::string> headers;
  std::string body;
};

// POSTs `body` to `url` with curl; `headers` are "Name: value" lines.
HttpReply curl_post(const std::string& url, const std::string& body, const std::vector<std::string>& headers,
                    const std::string& method = "POST");

using telvo::testing::wait_until;

// The SHA-256 of a file as lower-case hexadecimal digits (sha256sum).
std::string sha256sum(const std::filesystem::path& file);

}  // namespace telvo::file_browser::testing
