// The presenter's hub messages: commands out, roster, notices, chat and
// "ended" in, the key deliveries after each roster and the key change after
// a removal.
#include "presentation/broadcast/connection.h"

#include "connections/records/text.h"
#include "presentation/crypto/chat.h"
#include "presentation/hub_client/messages.h"

namespace telvo::presentation::broadcast {

namespace asio = boost::asio;

namespace {

// The result is ignored, so an event that cannot be queued is lost and the session goes on.
void emit(TaskState& task, PresenterEvent event) { (void)task.in.events.try_send(std::move(event)); }

// Wraps the current key for one attendee and sends it. The epoch is noted before the send, so the
// mark stays even if the send fails; session_task sets it back to 0 on the next connection and
// deliver_keys then sends again.
asio::awaitable<std::optional<Outcome>> deliver(TaskState& task, Connection& c, const std::string& id,
                                                crypto::AttendeeWrap& wrap) {
  auto delivery = crypto::wrap_session_key(wrap, task.current);
  if (!delivery) co_return Outcome{Failed{delivery.error()}};
  wrap.delivered_epoch = task.current.epoch;
  co_return co_await send_text(c, hub_client::key_message(id, *delivery));
}

// The new key after a removal; the one it replaces opens what is still
// sealed with it.
asio::awaitable<std::optional<Outcome>> change_key(TaskState& task, Connection& c, const std::string& removed) {
  // The last roster may still list the removed attendee as watching, so its wrap goes here and the
  // loop below skips its id as well.
  task.wraps.erase(removed);
  auto fresh = crypto::new_session_key(crypto::next_epoch(task.current.epoch));
  if (!fresh) co_return Outcome{Failed{common::Error("No secure random source")}};
  // Only one older key is kept: after two removals in a row, chat sealed with the first of the
  // three keys no longer opens.
  task.previous = task.current;
  task.current = *fresh;
  for (const auto& entry : task.roster) {
    if (entry.state != "watching" || entry.id == removed) continue;
    auto it = task.wraps.find(entry.id);
    // A watching attendee without a wrap is left to deliver_keys, which makes wraps when a roster
    // arrives.
    if (it == task.wraps.end()) continue;
    if (auto out = co_await deliver(task, c, entry.id, it->second)) co_return out;
  }
  // Raised after the loop, so this request is made once the new key has gone out to the remaining
  // attendees.
  task.in.flags->key_frame_request.store(true);
  co_return std::nullopt;
}

// Seals and sends the same trimmed and cut text that the presenter's own view then shows. The own
// event follows the send, so a message that could not be sent is not shown. Text that is empty
// after trimming is dropped without an error.
asio::awaitable<std::optional<Outcome>> send_chat(TaskState& task, Connection& c, const Chat& chat) {
  std::string text = chat_text(chat.text);
  if (text.empty()) co_return std::nullopt;
  const std::string to = chat.to.empty() ? "all" : chat.to;
  auto sealed = crypto::seal_chat(task.current, text);
  if (!sealed) co_return Outcome{Failed{sealed.error()}};
  if (auto out = co_await send_text(c, hub_client::chat_message(to, task.current.epoch, *sealed))) co_return out;
  emit(task, ChatEvent{"you", "You", to, std::move(text), task.in.clock->unix_ms()});
  co_return std::nullopt;
}

}  // namespace

// Trimmed before it is cut, so leading blanks do not use up the permitted length.
std::string chat_text(std::string_view text) { return hub_client::cut_chat_text(connections::trim_unicode(text)); }

// Sends the current key to the watching attendees that have not had its epoch on this connection.
// A repeated roster sends nothing new: with epoch 3 current, a wrap marked 3 is skipped, one
// marked 0 or 2 gets the key.
asio::awaitable<std::optional<Outcome>> deliver_keys(TaskState& task, Connection& c) {
  bool delivered = false;
  for (const auto& entry : task.roster) {
    if (entry.state != "watching") continue;
    std::optional<crypto::AttendeeWrap> wrap;
    if (auto it = task.wraps.find(entry.id); it != task.wraps.end()) wrap = it->second;
    // An attendee that joined again with a new key pair gets a new wrap.
    if (!crypto::refresh_wrap(wrap, entry.public_key)) {
      // Without a usable wrap this attendee gets no key, but the others are still served.
      task.wraps.erase(entry.id);
      continue;
    }
    // A reference into the map, so the mark set by deliver lands in the stored wrap and not in the
    // local copy.
    auto& held = task.wraps.insert_or_assign(entry.id, std::move(*wrap)).first->second;
    if (held.delivered_epoch == task.current.epoch) continue;
    if (auto out = co_await deliver(task, c, entry.id, held)) co_return out;
    delivered = true;
  }
  const auto now = task.in.clock->now();
  // Several joins close together share one request: 0.4 s after the last one nothing is raised,
  // 1.2 s after it a new one is.
  if (delivered && now - c.last_key_request > kKeyFrameRequestGap) {
    c.last_key_request = now;
    task.in.flags->key_frame_request.store(true);
  }
  co_return std::nullopt;
}

asio::awaitable<std::optional<Outcome>> serve_command(TaskState& task, Connection& c, PresenterCommand command) {
  using hub_client::admit_message;
  if (auto* m = std::get_if<Admit>(&command)) co_return co_await send_text(c, admit_message(m->attendee));
  if (std::holds_alternative<AdmitAll>(command)) co_return co_await send_text(c, hub_client::admit_all_message());
  if (auto* m = std::get_if<Deny>(&command)) co_return co_await send_text(c, hub_client::deny_message(m->attendee));
  if (auto* m = std::get_if<Remove>(&command)) {
    // The removal is sent first; only then does change_key replace the key and hand it to the
    // others.
    if (auto out = co_await send_text(c, hub_client::remove_message(m->attendee))) co_return out;
    co_return co_await change_key(task, c, m->attendee);
  }
  if (auto* m = std::get_if<Lock>(&command)) co_return co_await send_text(c, hub_client::lock_message(m->locked));
  if (std::holds_alternative<End>(command)) {
    co_await send_end_and_close(c);
    emit(task, EndedEvent{"You ended the presentation"});
    std::optional<Outcome> finished(std::in_place, Finished{});
    co_return finished;
  }
  if (auto* m = std::get_if<Speak>(&command))
    co_return co_await send_text(c, hub_client::speak_message(m->attendee, m->allowed));
  if (auto* m = std::get_if<LowerHand>(&command))
    co_return co_await send_text(c, hub_client::lower_hand_message(m->attendee));
  if (std::holds_alternative<MuteAll>(command)) co_return co_await send_text(c, hub_client::mute_all_message());
  if (auto* m = std::get_if<Chat>(&command)) co_return co_await send_chat(task, c, *m);
  // ChatEnabled is the only alternative left here. std::get throws for any other, so a new command
  // type needs its own branch above.
  const auto& enabled = std::get<ChatEnabled>(command);
  co_return co_await send_text(c, hub_client::chat_enabled_message(enabled.enabled));
}

// Handles one message from the hub. Text that cannot be read and types not listed here are skipped
// without ending the session.
asio::awaitable<std::optional<Outcome>> serve_text(TaskState& task, Connection& c, std::string_view text) {
  auto message = hub_client::read_presenter_message(text);
  if (!message) co_return std::nullopt;
  if (message->type == "roster") {
    task.roster = std::move(message->attendees);
    // Matched by id in any state, so an attendee that is listed but not watching keeps its wrap.
    std::erase_if(task.wraps, [&](const auto& item) {
      return std::none_of(task.roster.begin(), task.roster.end(),
                          [&](const hub_client::RosterEntry& e) { return e.id == item.first; });
    });
    if (auto out = co_await deliver_keys(task, c)) co_return out;
    emit(task, RosterEvent{task.roster, message->locked, message->max_attendees});
  } else if (message->type == "notice") {
    if (!message->message.empty()) emit(task, NoticeEvent{std::move(message->message)});
  } else if (message->type == "chat") {
    std::optional<std::string> opened;
    // After a change from epoch 4 to 5, a message still marked 4 is tried with the previous key.
    // One that does not open is dropped without an event.
    if (message->epoch == task.current.epoch) {
      if (auto t = crypto::open_chat(task.current, message->sealed)) opened = std::move(*t);
    } else {
      opened = crypto::try_open_chat(task.previous, message->sealed);
    }
    // Cut as a sent text is, whatever the attendee sealed.
    if (opened)
      emit(task, ChatEvent{std::move(message->from), std::move(message->from_name), std::move(message->to),
                           hub_client::cut_chat_text(*opened), message->at});
  } else if (message->type == "ended") {
    // Finished rather than Lost, so session_task does not connect again.
    emit(task, EndedEvent{std::move(message->reason)});
    co_return Outcome{Finished{}};
  }
  co_return std::nullopt;
}

}  // namespace telvo::presentation::broadcast
