// The private state of one file engine and the operations that work on it.
// Everything here runs under the engine's step lock, on the engine thread
// "file-transfer" or on a thread that handles a chunk or an acknowledgement
// in place; the shared FileState is touched only in short lock sections.
#pragma once

#include "auxiliary/files/config.h"
#include "auxiliary/files/receiver.h"
#include "auxiliary/files/source.h"
#include "runtime/files/files.h"
#include "runtime/files/link.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace telvo::files {

using Clock = std::chrono::steady_clock;

inline constexpr std::size_t kMaxTransferIdBytes = 100;
inline constexpr std::size_t kMaxPendingOperations = 32;
inline constexpr auto kPendingOperationMaxAge = std::chrono::seconds(64);

enum class SendPhase { AwaitAccept, AwaitAck, AwaitComplete };

struct Sending {
  std::string id;
  SourceFile source;
  SendPhase phase = SendPhase::AwaitAccept;
  std::uint64_t in_flight = 0;
  // The next chunk, read and hashed while the one in flight awaits its ack.
  std::optional<Chunk> ahead;
};

struct Receiving {
  std::string id;
  Receiver receiver;
};

// Idle, or one transfer. Dropping a Receiving deletes its temporary file;
// dropping a Sending closes its source.
using TransferState = std::variant<std::monostate, Sending, Receiving>;

struct PendingDownload {
  std::string id;
  std::string name;
  std::optional<std::filesystem::path> folder;  // absent: receive_dir
  bool replace = false;
  std::optional<std::string> save_as;           // absent: the offered name
};

struct PendingOperation {
  Clock::time_point started;
  std::promise<OperationReply> reply;
};

struct EngineState {
  FileTransferConfig settings;
  bool is_host = false;
  TransferState transfer;
  std::optional<PendingDownload> pending_download;
  std::optional<std::string> pending_list;
  std::optional<std::string> pending_browse;
  std::map<std::string, PendingOperation> pending_operations;
  bool peer_paused = false;
  Clock::time_point last_progress = Clock::now();
  std::shared_ptr<FileSession::Link> link;
};

// What hashing asks before each block: has the generation moved past the
// command's stamp, or has the session closed?
struct CancelContext {
  const std::atomic<std::uint64_t>* generation = nullptr;
  std::uint64_t stamp = 0;
  const std::atomic<bool>* closed = nullptr;

  bool cancelled() const {
    return (generation != nullptr && generation->load() != stamp) || (closed != nullptr && closed->load());
  }
  CancelCheck check() const {
    return [*this] { return cancelled(); };
  }
};

struct Failure {
  std::string text;
  bool destination_exists = false;

  static Failure of(const FileError& error) { return {error.text(), error.is_destination_exists()}; }
};

using Messages = std::vector<FileTransferMessage>;
using Handled = std::expected<Messages, Failure>;

inline std::unexpected<Failure> failure(std::string text) { return std::unexpected(Failure{std::move(text)}); }
inline std::unexpected<Failure> failure(const FileError& error) { return std::unexpected(Failure::of(error)); }

EngineState new_engine_state(FileTransferConfig settings, bool is_host, std::shared_ptr<FileSession::Link> link);

// The id of the transfer, or of the pending download while Idle.
std::optional<std::string> current_id(const EngineState& engine);
// A transfer runs or a download is pending.
bool is_active(const EngineState& engine);
bool is_free(const EngineState& engine);
// Drops the transfer and the pending download (with its folder and name).
void drop_transfer(EngineState& engine);

// Runs one command (its stamp already checked).
Handled handle_command(EngineState& engine, FileCommand command, const CancelContext& cancel);
Handled handle_peer_message(EngineState& engine, FileTransferMessage message, const CancelContext& cancel);
// The shared-list, download-request, browse and operation messages.
Handled handle_services_message(EngineState& engine, FileTransferMessage& message, const CancelContext& cancel);

// Whether a failed peer message belongs to what this engine is doing (or
// starts something new), as opposed to a stray one about a transfer that is
// not the current one. Only the former may change the status and outcome.
bool concerns_current_work(const EngineState& engine, const std::string& id, FileTransferMessage::MessageCase kind);

FileTransferMessage begin_offer(EngineState& engine, std::string id, SourceFile source);
Handled send_next_chunk(EngineState& engine, Sending sending);
// Work the running transfer can do while its peer answers: a sender reads
// and hashes its next chunk, a receiver hashes the chunk it wrote last.
void work_ahead(EngineState& engine);
std::optional<FileTransferMessage> cancel_transfer(EngineState& engine, const std::string& reason);

// Replaces the status and logs it (informational, target telvo_runtime::files).
void set_status(EngineState& engine, std::string text);
// Progress of the current transfer: "{verb} {name}: {pct}% ({bytes}/{total} bytes)".
void report_progress(FileSession::Link& link, const std::string& verb, const std::string& name,
                     std::uint64_t bytes, std::uint64_t total);

template <typename F>
void with_state(EngineState& engine, F&& update) {
  std::lock_guard lock(engine.link->mutex);
  update(engine.link->state);
}

// Logs a status line.
void log_status(const std::string& text);
// Sets the status text together with the rest of an outcome under one lock,
// so that a reader never sees an outcome without its text.
template <typename F>
void set_status_with(EngineState& engine, std::string text, F&& update) {
  log_status(text);
  with_state(engine, [&](FileState& s) {
    update(s);
    s.status = std::move(text);
  });
}

// Builders of single messages under an id.
FileTransferMessage file_cancel(const std::string& id, std::string reason, bool destination_exists);
FileTransferMessage file_pause(const std::string& id, bool paused);

// Handles a chunk or an acknowledgement of the running transfer on the
// calling thread when the engine is free for it; false, with `message`
// untouched, when it has to be posted instead.
// Given `deferred`, a chunk handled in place may leave the preparation of
// the next step to the caller instead of waking the engine thread for it:
// `deferred` tells whether it did, and the caller then calls
// prepare_in_place later.
bool step_in_place(FileSession::Link& link, FileTransferMessage& message, bool* deferred = nullptr);
void prepare_in_place(FileSession::Link& link);

// The worker thread's body.
void run_worker(FileTransferConfig settings, bool is_host, common::Sender<SessionMessage> outgoing,
                std::shared_ptr<FileSession::Link> link);

}  // namespace telvo::files
