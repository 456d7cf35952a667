// Writers of the hub's outgoing text messages: compact, members in ascending
// byte order of their names.
#include "connections/records/json_writer.h"
#include "presentation/crypto/base64.h"
#include "presentation/hub_client/messages.h"

namespace telvo::presentation::hub_client {
namespace {

using connections::ObjectWriter;

std::string type_only(std::string_view type) {
  std::string out;
  ObjectWriter w(out);
  w.text("type", type);
  w.close();
  return out;
}

std::string for_attendee(std::string_view type, std::string_view attendee) {
  std::string out;
  ObjectWriter w(out);
  w.text("attendee", attendee);
  w.text("type", type);
  w.close();
  return out;
}

std::string with_flag(std::string_view type, std::string_view name, bool value) {
  std::string out;
  ObjectWriter w(out);
  w.flag(name, value);  // every flag name sorts before "type"
  w.text("type", type);
  w.close();
  return out;
}

}  // namespace

std::string admit_message(std::string_view attendee) { return for_attendee("admit", attendee); }
std::string admit_all_message() { return type_only("admitAll"); }
std::string deny_message(std::string_view attendee) { return for_attendee("deny", attendee); }
std::string remove_message(std::string_view attendee) { return for_attendee("remove", attendee); }
std::string lock_message(bool locked) { return with_flag("lock", "locked", locked); }
std::string end_message() { return R"({"type":"end"})"; }
std::string lower_hand_message(std::string_view attendee) { return for_attendee("lowerHand", attendee); }
std::string mute_all_message() { return type_only("muteAll"); }
std::string chat_enabled_message(bool enabled) { return with_flag("chatEnabled", "enabled", enabled); }
std::string notice_message(bool paused) { return with_flag("notice", "paused", paused); }
std::string hand_message(bool raised) { return with_flag("hand", "raised", raised); }

std::string speak_message(std::string_view attendee, bool allowed) {
  std::string out;
  ObjectWriter w(out);
  w.flag("allowed", allowed);
  w.text("attendee", attendee);
  w.text("type", "speak");
  w.close();
  return out;
}

std::string key_message(std::string_view attendee, const crypto::KeyDelivery& delivery) {
  std::string out;
  ObjectWriter w(out);
  w.text("attendee", attendee);
  w.text("ephemeral", delivery.ephemeral);
  w.count("epoch", delivery.epoch);
  w.text("sealed", delivery.sealed);
  w.text("type", "key");
  w.close();
  return out;
}

std::string chat_message(std::string_view to, std::uint32_t epoch, std::string_view sealed) {
  std::string out;
  ObjectWriter w(out);
  w.count("epoch", epoch);
  w.text("sealed", sealed);
  w.text("to", to);
  w.text("type", "chat");
  w.close();
  return out;
}

std::string stream_config_json(std::uint32_t width, std::uint32_t height, std::uint32_t fps,
                               std::span<const std::uint8_t> audio) {
  std::string out;
  ObjectWriter w(out);
  w.count("width", width);
  w.count("height", height);
  w.count("fps", fps);
  if (audio.empty()) {
    w.null("audio");
  } else {
    w.text("audio", crypto::encode_base64(audio));
  }
  w.close();
  return out;
}

std::string cut_chat_text(std::string_view text) {
  std::size_t points = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Every byte that does not continue a sequence starts a code point.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (points == kMaxChatCodePoints) return std::string(text.substr(0, i));
      ++points;
    }
  }
  return std::string(text);
}

}  // namespace telvo::presentation::hub_client
