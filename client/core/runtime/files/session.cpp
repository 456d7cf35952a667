// The handle side of the file engine: start, post, pause, take, close.
#include "common/channel.h"
#include "runtime/files/engine.h"
#include "runtime/files/link.h"

#include <openssl/rand.h>

#include <random>
#include <system_error>
#include <thread>

namespace telvo::files {
namespace {

constexpr auto kRemoteOperationWait = std::chrono::seconds(65);

bool is_transfer(const FileCommand& command) {
  return std::holds_alternative<FileCommand::BrowserCopy>(command.kind) ||
         std::holds_alternative<FileCommand::SendToFolder>(command.kind) ||
         std::holds_alternative<FileCommand::Download>(command.kind) ||
         std::holds_alternative<FileCommand::SendFile>(command.kind);
}

}  // namespace

FileSession& FileSession::operator=(FileSession&& other) noexcept {
  if (this != &other) {
    if (link_) close_session(*this);
    link_ = std::move(other.link_);
  }
  return *this;
}

FileSession::~FileSession() {
  if (link_) close_session(*this);
}

common::Result<FileSession> start_file_session(FileTransferConfig config, common::Sender<SessionMessage> outgoing,
                                               bool is_host) {
  auto link = std::make_shared<FileSession::Link>();
  link->state.status = "Receive folder: " + config.receive_dir.string();
  try {
    std::thread(run_worker, std::move(config), is_host, std::move(outgoing), link).detach();
  } catch (const std::system_error& e) {
    return common::fail(e.code().message());
  }
  return FileSession(std::move(link));
}

void post_command(const FileSession& session, FileCommand command) {
  auto& link = *session.link();
  if (std::holds_alternative<FileCommand::Cancel>(command.kind)) {
    link.generation.fetch_add(1);
    link.inbox.kick();
    return;
  }
  // A chunk or an acknowledgement of the running transfer is often handled
  // right here, so its answer leaves without a turn of the engine thread.
  auto* peer = std::get_if<FileCommand::Peer>(&command.kind);
  if (peer != nullptr && step_in_place(link, peer->message)) return;
  if (link.inbox.post(std::move(command), link.generation.load()) != CommandInbox::Post::Ok) {
    std::lock_guard lock(link.mutex);
    link.state.status = "File queue busy; retry the action";
  }
}

bool post_peer_message(const FileSession& session, FileTransferMessage message) {
  auto& link = *session.link();
  bool deferred = false;
  if (step_in_place(link, message, &deferred)) return deferred;
  post_command(session, FileCommand::Peer{std::move(message)});
  return false;
}

void prepare_next_step(FileSession::Link& link) { prepare_in_place(link); }

common::Result<std::uint64_t> start_browser_transfer(const FileSession& session, FileCommand command) {
  auto& link = *session.link();
  if (link.closed.load()) return common::fail("File session has closed");
  if (!is_transfer(command)) return common::fail("Only file transfers can be started here");
  std::lock_guard lock(link.mutex);
  FileState& s = link.state;
  if (s.busy) return common::fail("A transfer is already active");
  std::uint64_t revision = s.revision;
  s.busy = true;
  s.conflict = false;
  s.start_pending = true;
  s.outcome = "active";
  s.bytes = 0;
  s.total = 0;
  link.paused.store(false);
  if (link.inbox.post(std::move(command), link.generation.load()) != CommandInbox::Post::Ok) {
    s.busy = false;
    s.start_pending = false;
    return common::fail("File queue busy; retry");
  }
  return revision;
}

common::Result<void> set_paused(const FileSession& session, bool paused) {
  auto& link = *session.link();
  if (link.closed.load()) return common::fail("File session has closed");
  link.paused.store(paused);
  link.inbox.kick();
  return {};
}

std::optional<std::vector<FileEntry>> take_shared_files(const FileSession& session) {
  auto& link = *session.link();
  std::lock_guard lock(link.mutex);
  return std::exchange(link.state.shared_files, std::nullopt);
}

FileState state_snapshot(const FileSession& session) {
  auto& link = *session.link();
  std::lock_guard lock(link.mutex);
  return link.state;
}

common::Result<FileOperationResponse> remote_operation(const FileSession& session, FileOperationRequest request) {
  auto& link = *session.link();
  if (link.closed.load()) return common::fail("File session has closed");
  std::promise<OperationReply> reply;
  std::future<OperationReply> answer = reply.get_future();
  FileCommand command = FileCommand::RemoteOperation{std::move(request), std::move(reply)};
  if (link.inbox.post(std::move(command), link.generation.load()) != CommandInbox::Post::Ok) {
    return common::fail("File service busy; retry");
  }
  // A reply channel dropped unanswered (the engine refused the command or
  // ended) makes the future ready at once with a broken promise.
  if (answer.wait_for(kRemoteOperationWait) != std::future_status::ready) {
    return common::fail("Remote file operation timed out or session closed");
  }
  try {
    OperationReply result = answer.get();
    if (!result) return common::fail(std::move(result.error()));
    return std::move(*result);
  } catch (const std::future_error&) {
    return common::fail("Remote file operation timed out or session closed");
  }
}

void close_session(const FileSession& session) {
  auto& link = *session.link();
  link.closed.store(true);
  link.generation.fetch_add(1);
  link.inbox.kick();
}

std::string new_transfer_id() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    thread_local std::mt19937_64 fallback{std::random_device{}()};
    for (auto& b : bytes) b = static_cast<unsigned char>(fallback());
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string id = "file-";
  for (unsigned char b : bytes) {
    id.push_back(digits[b >> 4]);
    id.push_back(digits[b & 0xF]);
  }
  return id;
}

}  // namespace telvo::files
