// Transfers between the two engines: offers, accepts, chunks, acks,
// completion, cancel and pause.
#include "auxiliary/files/folders.h"
#include "auxiliary/files/names.h"
#include "common/log.h"
#include "runtime/files/engine.h"

#include <spdlog/logger.h>

#include <fmt/format.h>

namespace telvo::files {

namespace {

FileTransferMessage under(const std::string& id) {
  FileTransferMessage m;
  m.set_transfer_id(id);
  return m;
}

FileTransferMessage file_accept(const std::string& id, bool accepted, std::string reason) {
  FileTransferMessage m = under(id);
  m.mutable_file_accept()->set_accepted(accepted);
  m.mutable_file_accept()->set_reason(std::move(reason));
  return m;
}

// Both paths of on_offer end here with the receiver already opened, or its error. The error is
// checked first, so a failed open leaves the status, pending_download and transfer as they were.
// On success the Receiving state takes over from the pending download, and the accept that lets
// the peer send its first chunk is returned.
Handled start_receiving(EngineState& engine, const std::string& id, const FileOffer& offer,
                        FileResult<Receiver> receiver) {
  if (!receiver) return failure(receiver.error());
  with_state(engine, [&](FileState& s) { s.total = offer.file_size(); });
  set_status(engine, fmt::format("Receiving {} ({} bytes)", offer.file_name(), offer.file_size()));
  engine.pending_download.reset();
  engine.transfer = Receiving{id, std::move(*receiver)};
  engine.last_progress = Clock::now();
  return Messages{file_accept(id, true, {})};
}

Handled on_offer(EngineState& engine, const FileTransferMessage& message) {
  const std::string& id = message.transfer_id();
  // A busy engine answers with a refusal rather than a failure, so the running transfer is left
  // alone. A pending download does not count as busy here, because its offer is just what this
  // side waits for.
  if (!std::holds_alternative<std::monostate>(engine.transfer)) {
    return Messages{file_accept(id, false, "A transfer is already active")};
  }
  // A copy, because the client branch below overwrites fields of the offer before the receiver is
  // opened with it.
  FileOffer offer = message.file_offer();
  std::filesystem::path folder;
  if (engine.is_host) {
    if (offer.browser_transfer()) {
      // The folder is held open from the checks on, so the receive stays in
      // it even when its path is swapped meanwhile.
      auto resolved = open_remote_directory(engine.settings, true, offer.directory());
      if (!resolved) return failure(resolved.error());
      return start_receiving(engine, id, offer, open_receiver(std::move(*resolved), offer));
    } else {
      folder = engine.settings.receive_dir;
    }
  } else {
    const auto& download = engine.pending_download;
    // The offer must carry the id of the request and the file name that was asked for. The name is
    // compared before save_as replaces it: a request for a.txt to be saved as b.txt must still be
    // offered as a.txt.
    if (!download || download->id != id || download->name != offer.file_name()) {
      return failure("Unrequested incoming file");
    }
    if (download->save_as) offer.set_file_name(*download->save_as);
    // The peer's replace and browser flags are overwritten on both branches, so the local request
    // decides them. A download with a chosen folder uses its own replace choice; one without goes
    // to receive_dir with replacing off.
    if (download->folder) {
      folder = *download->folder;
      offer.set_replace_existing(download->replace);
      offer.set_browser_transfer(true);
    } else {
      folder = engine.settings.receive_dir;
      offer.set_replace_existing(false);
      offer.set_browser_transfer(false);
    }
  }
  return start_receiving(engine, id, offer, open_receiver(folder, offer));
}

// Takes the state by value after on_transfer_message has emptied engine.transfer. Only a chunk
// that is not the last puts it back, so each failure and the finished file leave no transfer
// behind. Such a chunk is answered with an ack, the last one with a file_complete instead.
Handled on_receiving(EngineState& engine, Receiving receiving, const FileTransferMessage& message) {
  if (message.message_case() != FileTransferMessage::kFileChunk) {
    return failure("Unexpected message for transfer phase");
  }
  auto last = write_chunk(receiving.receiver, message.file_chunk());
  if (!last) return failure(last.error());
  const FileOffer& offer = receiving.receiver.offer();
  report_progress(*engine.link, "Receiving", offer.file_name(), receiving.receiver.bytes_written(),
                  offer.file_size());
  FileTransferMessage answer = under(receiving.id);
  if (!*last) {
    answer.mutable_file_ack()->set_chunk_index(message.file_chunk().chunk_index());
    answer.mutable_file_ack()->set_success(true);
    engine.transfer = std::move(receiving);
    return Messages{std::move(answer)};
  }
  // The offer is a reference obtained from the receiver, so the hash is copied out before the
  // receiver is moved away; offer must not be used after the next line.
  std::string hash = offer.sha256_hash();
  auto saved = finish_receive(std::move(receiving.receiver));
  if (!saved) return failure(saved.error());
  set_status_with(engine, fmt::format("Saved {} — SHA-256 verified", saved->string()),
                  [](FileState& s) { s.outcome = "completed"; });
  answer.mutable_file_complete()->set_sha256_hash(std::move(hash));
  answer.mutable_file_complete()->set_verified(true);
  return Messages{std::move(answer)};
}

// Each phase accepts one kind of message, and any other pairing fails the transfer.
// engine.transfer is empty on entry: send_next_chunk stores the state again, while a rejection or
// a verified completion leaves it empty.
Handled on_sending(EngineState& engine, Sending sending, const FileTransferMessage& message) {
  auto kind = message.message_case();
  if (sending.phase == SendPhase::AwaitAccept && kind == FileTransferMessage::kFileAccept) {
    if (!message.file_accept().accepted()) {
      set_status_with(engine, fmt::format("Transfer rejected: {}", message.file_accept().reason()),
                      [](FileState& s) { s.outcome = "failed"; });
      return Messages{};
    }
    return send_next_chunk(engine, std::move(sending));
  }
  if (sending.phase == SendPhase::AwaitAck && kind == FileTransferMessage::kFileAck) {
    const FileAck& ack = message.file_ack();
    // One chunk is in flight at a time, so the ack must name exactly that one. With chunk 5 in
    // flight, a repeated ack for chunk 4 fails the transfer.
    if (ack.chunk_index() != sending.in_flight || !ack.success()) {
      return failure("Unexpected chunk acknowledgement");
    }
    // Indexes start at 0, so an ack for chunk 2 means three chunks have arrived. The last chunk,
    // which may be shorter, is answered by file_complete and is not counted here.
    report_progress(*engine.link, "Sending", sending.source.file_name, (sending.in_flight + 1) * kChunkSize,
                    sending.source.file_size);
    return send_next_chunk(engine, std::move(sending));
  }
  if (sending.phase == SendPhase::AwaitComplete && kind == FileTransferMessage::kFileComplete) {
    const FileComplete& complete = message.file_complete();
    // The verified flag alone is not enough: the hash sent back must also equal the one computed
    // for the source.
    if (!complete.verified() || complete.sha256_hash() != sending.source.sha256_hex) {
      return failure("Peer did not verify completed file");
    }
    set_status_with(engine, fmt::format("Sent {} — SHA-256 verified", sending.source.file_name), [&](FileState& s) {
      // The last chunk brings no ack and so no progress report; the byte count is brought up to
      // the full size here.
      s.bytes = sending.source.file_size;
      s.outcome = "completed";
    });
    return Messages{};
  }
  return failure("Unexpected message for transfer phase");
}

// Finds the running transfer for an accept, chunk, ack or complete and hands it over by value. The
// id may also match a pending download whose offer has not come yet; engine.transfer is empty
// then, and the message ends in the last failure.
Handled on_transfer_message(EngineState& engine, const FileTransferMessage& message) {
  auto current = current_id(engine);
  if (!current || *current != message.transfer_id()) return failure("No matching active transfer");
  engine.last_progress = Clock::now();
  // Taking the state out first makes ending the transfer the default: a handler that wants it to
  // go on must store it again.
  TransferState taken = std::exchange(engine.transfer, std::monostate{});
  if (auto* receiving = std::get_if<Receiving>(&taken)) {
    return on_receiving(engine, std::move(*receiving), message);
  }
  if (auto* sending = std::get_if<Sending>(&taken)) return on_sending(engine, std::move(*sending), message);
  return failure("Transfer not yet accepted");
}

// The id is looked up among the pending operations and then against the current transfer or
// download. An id that matches neither is ignored, and no cancel is sent back.
void on_cancel(EngineState& engine, const FileTransferMessage& message) {
  const std::string& id = message.transfer_id();
  const FileCancel& cancel = message.file_cancel();
  if (auto op = engine.pending_operations.find(id); op != engine.pending_operations.end()) {
    op->second.reply.set_value(std::unexpected(fmt::format(
        "Host file service: {}. Rebuild both peers if this operation is unsupported.", cancel.reason())));
    engine.pending_operations.erase(op);
  }
  auto current = current_id(engine);
  if (current && *current == id) {
    engine.peer_paused = false;
    drop_transfer(engine);
    set_status_with(engine, fmt::format("Peer cancelled: {}", cancel.reason()), [&](FileState& s) {
      s.conflict = cancel.destination_exists();
      s.outcome = "failed";
    });
  }
}

}  // namespace

Handled handle_peer_message(EngineState& engine, FileTransferMessage message, const CancelContext& cancel) {
  const std::string& id = message.transfer_id();
  // Checked before the kind, so it holds for the service messages too. An id of exactly
  // kMaxTransferIdBytes passes.
  if (id.empty() || id.size() > kMaxTransferIdBytes) return failure("Invalid transfer ID");
  switch (message.message_case()) {
    case FileTransferMessage::MESSAGE_NOT_SET:
      return failure("Empty transfer message");
    case FileTransferMessage::kFileOffer:
      return on_offer(engine, message);
    case FileTransferMessage::kFileAccept:
    case FileTransferMessage::kFileChunk:
    case FileTransferMessage::kFileAck:
    case FileTransferMessage::kFileComplete:
      return on_transfer_message(engine, message);
    case FileTransferMessage::kFileCancel:
      on_cancel(engine, message);
      return Messages{};
    case FileTransferMessage::kFilePause:
      // A pause for another id is ignored without failing anything. A matching one also counts as
      // progress, whether it pauses or resumes.
      if (auto current = current_id(engine); current && *current == id) {
        engine.peer_paused = message.file_pause().paused();
        engine.last_progress = Clock::now();
      }
      return Messages{};
    default:
      return handle_services_message(engine, message, cancel);
  }
}

// Tells messages of the current work from leftovers. While t2 runs, a chunk for t1 gives false;
// with nothing running, a chunk gives false but an offer gives true. A pending download counts as
// current, so its own offer passes.
bool concerns_current_work(const EngineState& engine, const std::string& id, FileTransferMessage::MessageCase kind) {
  auto current = current_id(engine);
  switch (kind) {
    case FileTransferMessage::kFileAccept:
    case FileTransferMessage::kFileChunk:
    case FileTransferMessage::kFileAck:
    case FileTransferMessage::kFileComplete:
      return current && *current == id;
    case FileTransferMessage::kFileOffer:
    case FileTransferMessage::kFileRequest:
      // A new transfer may start only when nothing runs; while something
      // runs, only the current one's own messages concern it.
      return !current || *current == id;
    default:
      return true;
  }
}

// Builds the offer and parks the source in AwaitAccept; no chunk is read until on_sending sees the
// accept. The caller must send the returned message. Its fields are copied before id and source
// are moved into the Sending state, so that move has to stay last.
FileTransferMessage begin_offer(EngineState& engine, std::string id, SourceFile source) {
  engine.peer_paused = false;
  set_status(engine, fmt::format("Offering {} ({} bytes)", source.file_name, source.file_size));
  with_state(engine, [&](FileState& s) { s.total = source.file_size; });
  FileTransferMessage m = under(id);
  FileOffer* offer = m.mutable_file_offer();
  offer->set_file_name(source.file_name);
  offer->set_file_size(source.file_size);
  offer->set_sha256_hash(source.sha256_hex);
  offer->set_chunk_size(kChunkSize);
  offer->set_total_chunks(static_cast<std::uint32_t>(source.total_chunks));
  offer->set_directory(source.directory);
  offer->set_replace_existing(source.replace_existing);
  offer->set_browser_transfer(source.browser_transfer);
  engine.transfer = Sending{std::move(id), std::move(source), SendPhase::AwaitAccept, 0, std::nullopt};
  engine.last_progress = Clock::now();
  return m;
}

// Sends the chunk that work_ahead has read, or reads one now. The state goes back into
// engine.transfer only after the read and the size check succeed, so an error ends the transfer.
Handled send_next_chunk(EngineState& engine, Sending sending) {
  FileResult<Chunk> chunk = sending.ahead ? FileResult<Chunk>(std::move(*sending.ahead)) : read_chunk(sending.source);
  // Moving from the value leaves the optional engaged. Without the reset the next call would send
  // the emptied chunk again, and work_ahead would think that a chunk is ready.
  sending.ahead.reset();
  if (!chunk) return failure(chunk.error());
  if (auto unchanged = check_source_size(sending.source); !unchanged) return failure(unchanged.error());
  sending.in_flight = chunk->index;
  // next_index already points past the chunk being sent. With 3 chunks, sending chunk 2 finds it
  // at 3, so the next answer must be file_complete instead of an ack.
  sending.phase = sending.source.next_index == sending.source.total_chunks ? SendPhase::AwaitComplete
                                                                           : SendPhase::AwaitAck;
  FileTransferMessage m = under(sending.id);
  FileChunk* out = m.mutable_file_chunk();
  out->set_chunk_index(chunk->index);
  out->set_data(std::move(chunk->data));
  // These are the raw checksum bytes, not hex text. The length is passed because a zero byte would
  // otherwise end the string early.
  out->set_checksum(std::string(reinterpret_cast<const char*>(chunk->checksum.data()), chunk->checksum.size()));
  engine.transfer = std::move(sending);
  // Moved in, not listed: a braced list would copy the chunk's bytes.
  Messages messages;
  messages.push_back(std::move(m));
  return messages;
}

// Uses the time between messages. At most one chunk is held ahead, and nothing is read before the
// peer has accepted or once the last chunk has been read.
void work_ahead(EngineState& engine) {
  if (auto* sending = std::get_if<Sending>(&engine.transfer)) {
    if (sending->phase != SendPhase::AwaitAck || sending->ahead) return;
    if (sending->source.next_index >= sending->source.total_chunks) return;
    // A failed read is left for send_next_chunk, which reads again and
    // reports it when the ack comes.
    if (auto chunk = read_chunk(sending->source)) sending->ahead = std::move(*chunk);
  } else if (auto* receiving = std::get_if<Receiving>(&engine.transfer)) {
    hash_written(receiving->receiver);
  }
}

std::optional<FileTransferMessage> cancel_transfer(EngineState& engine, const std::string& reason) {
  engine.peer_paused = false;
  // The id has to be read before drop_transfer clears what it comes from. With nothing running
  // there is no message to send, but the status, revision and outcome still change.
  auto id = current_id(engine);
  drop_transfer(engine);
  set_status_with(engine, reason, [](FileState& s) {
    s.busy = false;
    s.revision += 1;
    s.start_pending = false;
    s.outcome = "cancelled";
  });
  if (!id) return std::nullopt;
  return file_cancel(*id, reason, false);
}

void log_status(const std::string& text) { common::log::logger("telvo_runtime::files")->info("{}", text); }

void set_status(EngineState& engine, std::string text) {
  set_status_with(engine, std::move(text), [](FileState&) {});
}

// Takes link.mutex itself, so the caller must not hold it. The percentage is rounded down, 3 of 8
// bytes giving 37, and a total of 0 is shown as 100 to avoid a division by zero.
void report_progress(FileSession::Link& link, const std::string& verb, const std::string& name,
                     std::uint64_t bytes, std::uint64_t total) {
  // Sizes are at most 2^40, so bytes * 100 cannot overflow.
  std::uint64_t percent = total == 0 ? 100 : bytes * 100 / total;
  std::lock_guard lock(link.mutex);
  link.state.bytes = bytes;
  link.state.total = total;
  link.state.status = fmt::format("{} {}: {}% ({}/{} bytes)", verb, name, percent, bytes, total);
}

// destination_exists becomes the conflict flag in the other side's status when its on_cancel
// handles the message.
FileTransferMessage file_cancel(const std::string& id, std::string reason, bool destination_exists) {
  FileTransferMessage m = under(id);
  m.mutable_file_cancel()->set_reason(std::move(reason));
  m.mutable_file_cancel()->set_destination_exists(destination_exists);
  return m;
}

FileTransferMessage file_pause(const std::string& id, bool paused) {
  FileTransferMessage m = under(id);
  m.mutable_file_pause()->set_paused(paused);
  return m;
}

EngineState new_engine_state(FileTransferConfig settings, bool is_host, std::shared_ptr<FileSession::Link> link) {
  EngineState engine;
  engine.settings = std::move(settings);
  engine.is_host = is_host;
  engine.link = std::move(link);
  engine.last_progress = Clock::now();
  return engine;
}

// A pending download counts as the current work, so a peer's cancel or pause can reach it before
// the offer arrives. A running transfer comes first. is_active must give true in exactly the cases
// where this returns an id.
std::optional<std::string> current_id(const EngineState& engine) {
  if (auto* s = std::get_if<Sending>(&engine.transfer)) return s->id;
  if (auto* r = std::get_if<Receiving>(&engine.transfer)) return r->id;
  if (engine.pending_download) return engine.pending_download->id;
  return std::nullopt;
}

bool is_active(const EngineState& engine) {
  return !std::holds_alternative<std::monostate>(engine.transfer) || engine.pending_download.has_value();
}

bool is_free(const EngineState& engine) { return !is_active(engine); }

// Clears both forms of current work but not peer_paused; on_cancel and cancel_transfer reset that
// flag themselves.
void drop_transfer(EngineState& engine) {
  engine.transfer = std::monostate{};
  engine.pending_download.reset();
}

}  // namespace telvo::files
