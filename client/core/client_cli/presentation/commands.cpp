#include "client_cli/presentation/commands.h"

#include "client_cli/launcher/text.h"
#include "connections/records/text.h"

#include <algorithm>

namespace telvo::presentation {

namespace {

using common::Result;
using nlohmann::json;

constexpr std::string_view kPresenterCommands[] = {"admit", "admitAll", "deny",      "remove", "lock",
                                                   "end",   "speak",    "lowerHand", "muteAll", "chat",
                                                   "chatEnabled", "camera", "record"};

const json* member(const json& v, const char* key) {
  if (!v.is_object()) return nullptr;
  const auto it = v.find(key);
  return it == v.end() ? nullptr : &*it;
}

bool flag_or(const json& v, const char* key, bool fallback) {
  const json* m = member(v, key);
  return m != nullptr && m->is_boolean() ? m->get<bool>() : fallback;
}

std::optional<std::string> text_of(const json& v, const char* key) {
  const json* m = member(v, key);
  if (m == nullptr || !m->is_string()) return std::nullopt;
  return m->get<std::string>();
}

Result<json> parse_notes(std::string_view notes) {
  json v = json::parse(notes, nullptr, /*allow_exceptions=*/false);
  if (v.is_discarded()) return common::fail("The command is not valid JSON");
  return v;
}

Result<std::string> attendee(const json& v) {
  auto id = text_of(v, "attendee");
  if (!id || !is_attendee_id(*id)) return common::fail("Unknown attendee");
  return std::move(*id);
}

Result<std::string> recipient(const json& v) {
  auto to = text_of(v, "to");
  if (!to || *to == "all") return std::string("all");
  if (!is_attendee_id(*to)) return common::fail("Unknown recipient");
  return std::move(*to);
}

}  // namespace

bool is_attendee_id(std::string_view id) {
  return !id.empty() && id.size() <= kMaxAttendeeIdLength && std::all_of(id.begin(), id.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
         });
}

std::string first_characters(std::string_view text, std::size_t count) {
  std::size_t pos = 0;
  for (std::size_t n = 0; n < count && pos < text.size(); ++n) {
    std::size_t length = 1;
    (void)launcher::decode_utf8_at(text, pos, length);
    pos += length;
  }
  return std::string(text.substr(0, pos));
}

Result<std::string> check_chat_text(const json& notes) {
  const std::string text = text_of(notes, "text").value_or("");
  std::string cut = first_characters(launcher::trim_space(text), kMaxChatCharacters);
  if (cut.empty()) return common::fail("Type a message");
  return cut;
}

Result<std::string> presenter_command_line(std::string_view notes) {
  auto v = parse_notes(notes);
  if (!v) return std::unexpected(v.error());
  const auto name = text_of(*v, "command");
  if (!name || std::find(std::begin(kPresenterCommands), std::end(kPresenterCommands), *name) ==
                   std::end(kPresenterCommands)) {
    return common::fail("Unknown presentation command");
  }
  json out = {{"command", *name}};
  if (*name == "admit" || *name == "deny" || *name == "remove" || *name == "lowerHand") {
    auto id = attendee(*v);
    if (!id) return std::unexpected(id.error());
    out["attendee"] = std::move(*id);
  } else if (*name == "lock") {
    out["locked"] = flag_or(*v, "locked", false);
  } else if (*name == "speak") {
    out["allowed"] = flag_or(*v, "allowed", false);
    auto id = attendee(*v);
    if (!id) return std::unexpected(id.error());
    out["attendee"] = std::move(*id);
  } else if (*name == "chat") {
    auto text = check_chat_text(*v);
    if (!text) return std::unexpected(text.error());
    auto to = recipient(*v);
    if (!to) return std::unexpected(to.error());
    out["text"] = std::move(*text);
    out["to"] = std::move(*to);
  } else if (*name == "chatEnabled") {
    out["enabled"] = flag_or(*v, "enabled", true);
  } else if (*name == "camera") {
    out["visible"] = flag_or(*v, "visible", false);
  }
  // The cut keeps whole characters of valid text; what is not valid UTF-8
  // is replaced rather than refused.
  return out.dump(-1, ' ', false, json::error_handler_t::replace);
}

Result<std::string> watch_command_line(std::string_view notes) {
  auto v = parse_notes(notes);
  if (!v) return std::unexpected(v.error());
  const auto name = text_of(*v, "command");
  json out;
  if (name == "mic") {
    out = {{"command", "mic"}, {"muted", flag_or(*v, "muted", false)}};
  } else if (name == "hand") {
    out = {{"command", "hand"}, {"raised", flag_or(*v, "raised", false)}};
  } else if (name == "chat") {
    auto text = check_chat_text(*v);
    if (!text) return std::unexpected(text.error());
    out = {{"command", "chat"}, {"text", std::move(*text)}, {"to", text_of(*v, "to") == "presenter" ? "presenter" : "all"}};
  } else {
    return common::fail("Unknown attendee command");
  }
  return out.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::optional<launcher::Action> child_ui_action(const json& line, std::span<const std::string_view> accepted) {
  if (text_of(line, "event") != "ui") return std::nullopt;
  const auto name = text_of(line, "action");
  if (!name || std::find(accepted.begin(), accepted.end(), *name) == accepted.end()) return std::nullopt;
  launcher::Action a;
  a.action = *name;
  a.notes = first_characters(text_of(line, "notes").value_or(""), kMaxUiNotesCharacters);
  return a;
}

Invitees parse_invitees(std::string_view text) {
  Invitees out;
  std::size_t start = 0;
  const auto take = [&](std::size_t end) {
    const std::string_view piece = launcher::trim_space(text.substr(start, end - start));
    if (piece.empty()) return;
    if (piece.find('@') != std::string_view::npos) {
      out.emails.push_back(connections::ascii_lower(piece));
    } else {
      std::string id;
      for (char c : piece) {
        if (c != '-') id += c;
      }
      out.device_ids.push_back(std::move(id));
    }
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == ',' || c == ';') {
      take(i);
      start = i + 1;
    }
  }
  take(text.size());
  return out;
}

}  // namespace telvo::presentation
