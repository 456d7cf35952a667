// The file engine of one session side, seen from the session: its handle
// (FileSession), the commands it takes (FileCommand) and the status record it
// keeps (FileState).
//
//   auto session = files::start_file_session(config, outgoing_sender, /*is_host=*/true);
//   if (!session) return std::unexpected(session.error());
//   files::post_command(*session, files::FileCommand::Peer{std::move(message)});
//   auto listing = files::take_shared_files(*session);
//
// The engine runs on its own thread "file-transfer" and sends its messages to
// the peer through `outgoing` without ever waiting. Every handle operation is
// non-blocking except remote_operation, which waits at most 65 seconds for
// the peer's answer. Handle operations may be called from any thread.
// A chunk or an acknowledgement of the running transfer posted while the
// engine is free is handled on the posting thread, so the answer leaves
// without a detour through the engine thread: the poster then writes one
// chunk (64 KiB) to its file or hands the prepared next chunk to `outgoing`.
#pragma once

#include "auxiliary/files/config.h"
#include "common/error.h"
#include "proto/session.pb.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

namespace telvo::common {
template <typename T>
class Sender;
}

namespace telvo::files {

// The latest folder listing received from the host.
struct RemoteListing {
  std::string path;
  std::vector<FileEntry> entries;
  std::string error;
  bool truncated = false;
};

// The engine's status record. The engine writes it; the viewer and the file
// manager's API read it (state_json, state_snapshot).
struct FileState {
  std::string status;
  // "", "active", "completed", "failed", "cancelled" or "disconnected".
  std::string outcome;
  // The newest shared-file list from the host, waiting to be taken.
  std::optional<std::vector<FileEntry>> shared_files;
  std::optional<RemoteListing> remote;
  // Moves after every handled command and every local cancel.
  std::uint64_t revision = 0;
  // Moves each time a listing is stored in `remote`.
  std::uint64_t browser_generation = 0;
  std::uint64_t bytes = 0;
  std::uint64_t total = 0;
  bool busy = false;
  // The latest failure was a conflict with an existing destination file.
  bool conflict = false;
  bool closed = false;
  bool start_pending = false;
  bool paused = false;
};

// The answer to one remote file operation: the host's response, or a text.
using OperationReply = std::expected<FileOperationResponse, std::string>;

struct FileCommand {
  // Sends `request` to the host and answers through `reply`.
  struct RemoteOperation {
    FileOperationRequest request;
    std::promise<OperationReply> reply;
  };
  // A file-manager copy of `name` to `target`: from `local_folder` to the
  // peer's `remote_folder` when `upload`, else the other way round.
  struct BrowserCopy {
    std::filesystem::path local_folder;
    std::string remote_folder;
    std::string name;
    std::string target;
    bool upload = false;
    bool replace = false;
  };
  // A local file to the peer's receive folder.
  struct SendFile {
    std::filesystem::path path;
  };
  struct SendToFolder {
    std::filesystem::path path;
    std::string remote_folder;
    bool replace = false;
  };
  struct Download {
    std::string name;
    std::string remote_folder;
    std::filesystem::path local_folder;
    bool replace = false;
  };
  struct Browse {
    std::string directory;
    std::vector<std::string> reveal;
  };
  // A file of the host's share folder into this side's receive folder.
  struct RequestSharedFile {
    std::string name;
  };
  struct RefreshSharedFiles {};
  // One message received from the peer.
  struct Peer {
    FileTransferMessage message;
  };
  struct SetReceiveFolder {
    std::filesystem::path path;
  };
  // Never queued: posting it cancels whatever runs and discards what waits.
  struct Cancel {};

  using Kind = std::variant<RemoteOperation, BrowserCopy, SendFile, SendToFolder, Download, Browse,
                            RequestSharedFile, RefreshSharedFiles, Peer, SetReceiveFolder, Cancel>;

  template <typename K>
    requires std::is_constructible_v<Kind, K&&> && (!std::is_same_v<std::remove_cvref_t<K>, FileCommand>)
  FileCommand(K&& kind_value) : kind(std::forward<K>(kind_value)) {}

  Kind kind;
};

// The handle of one running engine. Move-only; destroying it runs
// close_session. Where several holders need it (viewer, file-manager API),
// they share one std::shared_ptr<FileSession>.
class FileSession {
public:
  struct Link;  // what the handle shares with the engine thread

  FileSession(FileSession&& other) noexcept = default;
  FileSession& operator=(FileSession&& other) noexcept;
  FileSession(const FileSession&) = delete;
  FileSession& operator=(const FileSession&) = delete;
  ~FileSession();

  const std::shared_ptr<Link>& link() const { return link_; }
  explicit FileSession(std::shared_ptr<Link> link) : link_(std::move(link)) {}

private:
  std::shared_ptr<Link> link_;
};

// Starts the engine thread. Fails only when the thread cannot be started.
common::Result<FileSession> start_file_session(FileTransferConfig config,
                                               common::Sender<SessionMessage> outgoing,
                                               bool is_host);

// Never waits for the engine, reports nothing: a Cancel moves the cancel
// generation; a chunk or an acknowledgement may be handled at once (see
// above); any other command is queued, or dropped with the status "File queue busy;
// retry the action" when the queue is full or the engine has gone. Messages
// from the peer (Peer) have room of their own, so local commands can never
// crowd them out.
void post_command(const FileSession& session, FileCommand command);

// post_command of a message from the peer, for a caller on an event loop
// that has a turn to spare once the answer has left: a chunk handled in
// place leaves the hashing of what it wrote (into the whole-file check) to
// prepare_next_step instead of waking the engine thread for it. True when
// that call is due; the engine's own next pass does the work otherwise.
bool post_peer_message(const FileSession& session, FileTransferMessage message);

// The engine's preparation of its next step on the calling thread; nothing
// when the engine is busy (its pass then prepares it) or has ended.
void prepare_next_step(FileSession::Link& link);

// Starts one file-manager transfer (BrowserCopy, SendToFolder or Download).
// Returns the revision read at the call: the command has been handled once
// `revision` has moved past it. Fails with "File session has closed", "A
// transfer is already active" or "File queue busy; retry".
common::Result<std::uint64_t> start_browser_transfer(const FileSession& session,
                                                     FileCommand command);

// Pauses or resumes the current transfer; the engine tells the peer.
common::Result<void> set_paused(const FileSession& session, bool paused);

// Moves the newest shared-file list out of the state.
std::optional<std::vector<FileEntry>> take_shared_files(const FileSession& session);

// A copy of the status record.
FileState state_snapshot(const FileSession& session);

// Runs one file operation on the host and waits up to 65 seconds for it.
common::Result<FileOperationResponse> remote_operation(const FileSession& session,
                                                       FileOperationRequest request);

// Ends the engine: the current transfer is abandoned (partial files are
// removed) and every later operation fails with "File session has closed".
void close_session(const FileSession& session);

// "file-" followed by 32 lowercase hexadecimal digits of fresh randomness.
std::string new_transfer_id();

}  // namespace telvo::files
