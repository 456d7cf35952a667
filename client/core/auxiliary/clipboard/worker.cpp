#include "auxiliary/clipboard/sync.h"

#include "common/log.h"
#include "common/thread_name.h"
#include "common/utf8.h"
#include "proto/session.h"

#include <spdlog/logger.h>

#include <algorithm>
#include <system_error>
#include <thread>

namespace telvo::clipboard {
namespace {

std::shared_ptr<spdlog::logger> log() { return common::log::logger("telvo_cli::clipboard"); }

// How often the worker serves the backend while it waits for a request.
constexpr std::chrono::milliseconds kServeSlice{10};

}  // namespace

common::Result<void> validate_text(std::string_view text) {
  if (text.size() > kMaxTextBytes) return common::fail("Clipboard text exceeds 1 MiB");
  if (text.find('\0') != std::string_view::npos) return common::fail("Clipboard text contains NUL");
  return {};
}

common::Result<std::string> validate_remote(const ClipboardMessage& message) {
  if (message.format() != 0) return common::fail("Only text clipboard transfer is supported");
  if (message.content().size() > kMaxTextBytes) return common::fail("Clipboard text exceeds 1 MiB");
  if (!common::is_valid_utf8(message.content())) return common::fail("Clipboard is not valid UTF-8");
  if (auto ok = validate_text(message.content()); !ok) return std::unexpected(ok.error());
  return message.content();
}

ClipboardSync::ClipboardSync(std::unique_ptr<ClipboardBackend> backend, common::Sender<SessionMessage> outgoing,
                             Gate gate)
    : backend_(std::move(backend)), outgoing_(std::move(outgoing)), gate_(std::move(gate)), was_foreground_(!gate_) {}

// Without a gate: always open. With one: open while the viewer's flag is set
// and our window is in front; on opening, marked text (our own, from the
// peer) is adopted so that it is not sent back.
bool ClipboardSync::gate_open() {
  if (!gate_) return true;
  bool open = gate_->load();
  if (open) {
    auto ours = backend_->foreground_is_ours();
    open = ours && *ours;
  }
  if (!open) {
    was_foreground_ = false;
    return false;
  }
  if (!was_foreground_) {
    adopt_marked_text();
    was_foreground_ = true;
  }
  return true;
}

void ClipboardSync::adopt_marked_text() {
  auto marked = backend_->read_marked_text();
  if (!marked) {
    log()->warn("Clipboard focus inspection failed: {}", marked.error());
    return;
  }
  if (*marked && validate_text(**marked)) last_seen_ = std::move(**marked);
}

void ClipboardSync::adopt_current_text() {
  auto text = backend_->read_text();
  if (text && text->size() <= kMaxTextBytes) last_seen_ = std::move(*text);
  else last_seen_.reset();
}

void ClipboardSync::send_status(const std::string& text) {
  ControlMessage status;
  status.set_command(proto::to_wire(proto::ControlCommand::ClipboardStatus));
  status.set_message(text);
  // Status reports are dropped when the channel has no room.
  (void)outgoing_.try_send(proto::new_session_message(std::move(status)));
}

void ClipboardSync::read_failed(const std::string& error, bool forced) {
  // Each distinct failure is logged once, not at every poll.
  if (error != last_read_error_ || forced) {
    log()->warn("Clipboard read failed: {}", error);
    if (forced) send_status(error);
  }
  last_read_error_ = error;
}

bool ClipboardSync::poll(bool forced) {
  if (!gate_open()) return true;
  auto text = backend_->read_text();
  if (!text) {
    read_failed(text.error(), forced);
    return true;
  }
  if (auto valid = validate_text(*text); !valid) {
    read_failed(valid.error().message(), forced);
    return true;
  }
  if (!forced && last_seen_ && *last_seen_ == *text) return true;

  counter_ += 1;
  ClipboardMessage message;
  message.set_format(0);
  message.set_sequence(counter_);
  message.set_content(*text);
  SessionMessage envelope = proto::new_session_message(std::move(message));
  envelope.set_sequence(counter_);
  switch (outgoing_.try_send_keep(envelope)) {
    case common::TrySend::Ok:
      log()->info("Clipboard text sent ({} bytes)", text->size());
      last_seen_ = std::move(*text);
      last_read_error_.clear();
      return true;
    case common::TrySend::Full:
      // last_seen stays, so the next poll tries again.
      log()->warn("Clipboard queue full; retry transfer");
      return true;
    case common::TrySend::Closed: return false;
  }
  return true;
}

void ClipboardSync::apply(const ClipboardMessage& message) {
  if (!gate_open()) return;
  auto text = validate_remote(message);
  std::string error;
  if (!text) {
    error = text.error().message();
  } else if (auto written = backend_->write_text(*text); !written) {
    error = written.error();
  } else {
    last_seen_ = std::move(*text);
    log()->info("Remote clipboard text applied");
    return;
  }
  log()->warn("Clipboard apply failed: {}", error);
  send_status("Clipboard apply failed: " + error);
}

bool ClipboardSync::handle(const ClipboardRequest& request) {
  if (const auto* set = std::get_if<SetActive>(&request)) {
    if (!set->on) {
      if (gate_) gate_open();
      active_ = false;
      return true;
    }
    if (gate_) gate_open();
    else adopt_current_text();
    active_ = true;
    return poll(false);
  }
  if (std::holds_alternative<SendNow>(request)) return poll(true);
  apply(std::get<Remote>(request).message);
  return true;
}

bool ClipboardSync::tick() { return active_ ? poll(false) : true; }

void run_worker(ClipboardSync& sync, common::Receiver<ClipboardRequest>& requests) {
  auto next_poll = std::chrono::steady_clock::now() + kPollInterval;
  for (;;) {
    sync.backend().serve_pending();
    // Short slices only while other programs may ask for our text.
    const auto until_poll = std::chrono::ceil<std::chrono::milliseconds>(next_poll - std::chrono::steady_clock::now());
    const auto slice = sync.backend().serving() ? kServeSlice
                                                : std::clamp(until_poll, std::chrono::milliseconds(1), kPollInterval);
    if (auto request = requests.recv_for(slice)) {
      if (!sync.handle(*request)) return;
      continue;
    }
    if (requests.is_closed()) return;
    if (std::chrono::steady_clock::now() >= next_poll) {
      if (!sync.tick()) return;
      next_poll = std::chrono::steady_clock::now() + kPollInterval;
    }
  }
}

common::Result<ClipboardWorker> spawn_worker(common::Sender<SessionMessage> outgoing, bool in_memory, Gate gate) {
  auto [tx, rx] = common::make_channel<ClipboardRequest>(kRequestQueueSize);
  try {
    std::thread([outgoing = std::move(outgoing), in_memory, gate = std::move(gate),
                 rx = std::move(rx)]() mutable {
      common::set_current_thread_name("text-clipboard");
      // The backend is made on this thread: an X connection belongs to it.
      std::unique_ptr<ClipboardBackend> backend;
      if (in_memory) backend = std::make_unique<MemoryClipboard>();
      else backend = system_clipboard();
      ClipboardSync sync(std::move(backend), std::move(outgoing), std::move(gate));
      run_worker(sync, rx);
    }).detach();
  } catch (const std::system_error& e) {
    return common::fail(std::string("Cannot start the clipboard thread: ") + e.what());
  }
  return ClipboardWorker{std::move(tx)};
}

void send_request(const ClipboardWorker& worker, ClipboardRequest request) {
  switch (worker.requests.try_send(std::move(request))) {
    case common::TrySend::Ok: return;
    case common::TrySend::Full: log()->warn("Clipboard operation unavailable: no available capacity"); return;
    case common::TrySend::Closed: log()->warn("Clipboard operation unavailable: channel closed"); return;
  }
}

}  // namespace telvo::clipboard
