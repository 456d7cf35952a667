// Chat in the attendee session: the hub's chat texts opened with their
// epoch's key, and the attendee's own texts trimmed, cut, sealed with the
// newest key, sent and echoed back to the child.
#include "presentation/watch/session_link.h"

#include "connections/records/text.h"
#include "presentation/crypto/chat.h"

#include <chrono>

namespace telvo::presentation::watch {

namespace {

std::int64_t unix_ms() {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return ms < 0 ? 0 : ms;
}

}  // namespace

std::string chat_text(std::string_view text) {
  // ASCII white space only: the launcher's command check trimmed the
  // Unicode white space before the text reached this child.
  return hub_client::cut_chat_text(connections::trim_ascii(text));
}

std::string chat_recipient(std::string_view to) { return to == "presenter" ? "presenter" : "all"; }

namespace detail {

void on_chat_message(SessionLink& link, const hub_client::AttendeeHubMessage& m) {
  const auto* key = link.router.key_of(m.epoch);
  if (!key) return;
  auto opened = crypto::open_chat(*key, m.sealed);
  if (!opened) return;
  // Cut as a sent text is, whatever the sender sealed.
  link.event(ChatEvent{m.from, m.from_name, m.to, hub_client::cut_chat_text(*opened), m.at});
}

asio::awaitable<void> send_chat(SessionLink& link, const ChatCommand& chat) {
  std::string text = chat_text(chat.text);
  std::string to = chat_recipient(chat.to);
  const auto* key = link.router.newest_key();
  if (!key || text.empty()) co_return;
  auto sealed = crypto::seal_chat(*key, text);
  if (!sealed) co_return;
  co_await link.send(true, hub_client::chat_message(to, key->epoch, *sealed));
  if (!link.done) link.event(ChatEvent{"you", "You", to, std::move(text), unix_ms()});
}

}  // namespace detail

}  // namespace telvo::presentation::watch
