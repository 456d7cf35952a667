// Text clipboard exchange between the two ends of a session.
//
// Each end runs one clipboard worker: the thread "text-clipboard" watches the
// local clipboard every 250 ms, sends new text to the peer as a
// ClipboardMessage on the session's outgoing channel, and puts the peer's
// text on the local clipboard, marked so that it is not sent back.
//
//   auto worker = clipboard::spawn_worker(outgoing, /*in_memory=*/false, gate);
//   clipboard::send_request(*worker, clipboard::SetActive{true});
//   clipboard::send_request(*worker, clipboard::Remote{message});
//
// The Controller passes a gate (its clipboard flag; text flows only while the
// flag is set and one of this process's windows is in front); the Host
// passes none and switches the exchange on and off with SetActive.
#pragma once

#include "common/channel.h"
#include "common/error.h"
#include "proto/session.pb.h"

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

namespace telvo::clipboard {

inline constexpr std::size_t kMaxTextBytes = 1048576;  // 1 MiB
inline constexpr std::size_t kRequestQueueSize = 16;
// The private target that marks text this system put on the clipboard.
inline constexpr std::string_view kRemoteTextFormat = "OVRA Telvo remote text v1";

struct SetActive {
  bool on = false;
};
struct SendNow {};
struct Remote {
  ClipboardMessage message;
};
using ClipboardRequest = std::variant<SetActive, SendNow, Remote>;

// The Controller's clipboard flag, written by the viewer, read by the worker.
using Gate = std::shared_ptr<std::atomic<bool>>;

// The session's handle: the sending end of the worker's request queue.
// Copies share the queue; when the last one is gone the worker ends within
// 250 ms.
struct ClipboardWorker {
  common::Sender<ClipboardRequest> requests;
};

// Starts the detached worker thread. `in_memory`: keep the text in memory
// and never touch the system clipboard (synthetic Hosts). Fails only when
// the thread cannot be started.
common::Result<ClipboardWorker> spawn_worker(common::Sender<SessionMessage> outgoing, bool in_memory,
                                             Gate gate = nullptr);

// Never waits: when the queue is full or the worker has ended, logs
// "Clipboard operation unavailable: ..." and drops the request.
void send_request(const ClipboardWorker& worker, ClipboardRequest request);

// Puts `text` on the system clipboard without the private marker (the
// launcher's copy action). The process keeps serving it until another
// program takes the clipboard.
common::Result<void> copy_text(std::string_view text);

// "Clipboard text exceeds 1 MiB", "Clipboard text contains NUL".
common::Result<void> validate_text(std::string_view text);
// The text of a peer's message: format 0, at most 1 MiB, UTF-8, no NUL.
common::Result<std::string> validate_remote(const ClipboardMessage& message);

}  // namespace telvo::clipboard
