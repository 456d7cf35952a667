#include "client_cli/launcher/presentation_events.h"

#include "client_cli/launcher/text.h"
#include "connections/records/text.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace telvo::launcher {

namespace {

std::string text_member(const nlohmann::json& v, const char* key) {
  const auto it = v.find(key);
  return it != v.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string first_characters(std::string_view text, std::size_t count) {
  std::size_t pos = 0;
  for (std::size_t n = 0; n < count && pos < text.size(); ++n) {
    std::size_t len = 1;
    (void)decode_utf8_at(text, pos, len);
    pos += len;
  }
  return std::string(text.substr(0, pos));
}

std::string local_time_text(std::int64_t unix_seconds) {
  const std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  if (::localtime_r(&t, &tm) == nullptr) return std::to_string(unix_seconds);
  char buffer[80];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buffer;
}

// A CSV field, quoted when it holds a comma, a quote or a line break.
std::string csv_field(const std::string& value) {
  if (value.find_first_of(",\"\r\n") == std::string::npos) return value;
  std::string out = "\"";
  for (char c : value) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace

nlohmann::json read_event_line(std::string_view line) {
  if (line.size() > kMaxEventLineBytes) return nullptr;
  auto value = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return nullptr;
  return value;
}

std::optional<Action> child_ui_action(const nlohmann::json& event, std::span<const std::string_view> allowed) {
  if (!event.is_object() || text_member(event, "event") != "ui") return std::nullopt;
  const auto name = event.find("action");
  if (name == event.end() || !name->is_string()) return std::nullopt;
  const std::string action = name->get<std::string>();
  if (std::find(allowed.begin(), allowed.end(), action) == allowed.end()) return std::nullopt;
  Action a;
  a.action = action;
  a.notes = first_characters(text_member(event, "notes"), kMaxUiNotesCharacters);
  return a;
}

void push_chat_message(std::vector<ChatLine>& chat, const nlohmann::json& event) {
  if (!event.is_object()) return;
  ChatLine line;
  std::string* texts[] = {&line.from, &line.from_name, &line.to, &line.text};
  const char* keys[] = {"from", "fromName", "to", "text"};
  for (std::size_t i = 0; i < 4; ++i) {
    const auto it = event.find(keys[i]);
    if (it == event.end() || !it->is_string()) return;
    *texts[i] = it->get<std::string>();
  }
  const auto at = event.find("at");
  if (at == event.end() || !at->is_number_integer()) return;
  line.at = at->get<std::int64_t>();
  chat.push_back(std::move(line));
  if (chat.size() > kMaxChatLines) chat.erase(chat.begin(), chat.begin() + (chat.size() - kMaxChatLines));
}

std::string attendee_key(const nlohmann::json& attendee) {
  for (const char* key : {"deviceId", "email", "name"}) {
    std::string value = text_member(attendee, key);
    if (!value.empty()) return std::string(key) + ":" + value;
  }
  return {};
}

namespace {

std::string row_key(const AttendanceRow& row) {
  if (!row.device_id.empty()) return "deviceId:" + row.device_id;
  if (!row.email.empty()) return "email:" + row.email;
  if (!row.name.empty()) return "name:" + row.name;
  return {};
}

}  // namespace

void track_attendance(std::vector<AttendanceRow>& rows, const nlohmann::json& attendees, std::int64_t now) {
  std::vector<std::string> present;
  if (attendees.is_array()) {
    for (const auto& attendee : attendees) {
      if (!attendee.is_object()) continue;
      const std::string key = attendee_key(attendee);
      if (key.empty()) continue;
      present.push_back(key);
      const bool open = std::any_of(rows.begin(), rows.end(), [&](const AttendanceRow& r) {
        return !r.left && row_key(r) == key;
      });
      if (!open) {
        rows.push_back({text_member(attendee, "name"), text_member(attendee, "email"),
                        text_member(attendee, "deviceId"), now, std::nullopt});
      }
    }
  }
  for (AttendanceRow& row : rows) {
    if (!row.left && std::find(present.begin(), present.end(), row_key(row)) == present.end()) row.left = now;
  }
}

void drain_map(std::vector<AttendanceRow>& rows, std::int64_t now) {
  for (AttendanceRow& row : rows) {
    if (!row.left) row.left = now;
  }
}

std::string attendance_csv(const std::vector<AttendanceRow>& rows, std::int64_t now) {
  std::string csv = "Name,Email,Device ID,Joined,Left,Minutes\r\n";
  for (const AttendanceRow& row : rows) {
    const std::int64_t end = row.left.value_or(now);
    const std::int64_t minutes = std::max<std::int64_t>(0, (end - row.joined) / 60);
    csv += csv_field(row.name) + "," + csv_field(row.email) + "," + csv_field(row.device_id) + "," +
           local_time_text(row.joined) + "," + (row.left ? local_time_text(*row.left) : "still watching") + "," +
           std::to_string(minutes) + "\r\n";
  }
  return csv;
}

Invitees parse_invitees(std::string_view text) {
  Invitees out;
  std::size_t start = 0;
  const auto take = [&](std::size_t end) {
    if (end > start) {
      const std::string_view piece = text.substr(start, end - start);
      if (piece.find('@') != std::string_view::npos) {
        out.emails.push_back(connections::ascii_lower(piece));
      } else {
        std::string id;
        for (char c : piece) {
          if (c != '-') id += c;
        }
        out.device_ids.push_back(std::move(id));
      }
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

std::optional<Finished> read_finished(std::string_view line) {
  const nlohmann::json v = read_event_line(line);
  if (!v.is_object()) return std::nullopt;
  Finished f;
  const auto state = v.find("state");
  if (state != v.end()) {
    if (!state->is_string()) return std::nullopt;
    f.state = state->get<std::string>();
  }
  const auto error = v.find("error");
  if (error != v.end() && !error->is_null()) {
    if (!error->is_string()) return std::nullopt;
    f.error = error->get<std::string>();
  }
  return f;
}

std::vector<InvitationView> read_invitation_list(std::string_view json) {
  const nlohmann::json v = read_event_line(json);
  std::vector<InvitationView> list;
  if (!v.is_array()) return list;
  for (const auto& item : v) {
    if (!item.is_object()) return {};
    InvitationView view;
    std::string* fields[] = {&view.id, &view.code, &view.title, &view.presenter_name, &view.presenter_email};
    const char* keys[] = {"id", "code", "title", "presenterName", "presenterEmail"};
    for (std::size_t i = 0; i < 5; ++i) {
      const auto it = item.find(keys[i]);
      if (it == item.end() || !it->is_string()) return {};
      *fields[i] = it->get<std::string>();
    }
    list.push_back(std::move(view));
  }
  return list;
}

}  // namespace telvo::launcher
