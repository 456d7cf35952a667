#include "client_cli/launcher/presentation_events.h"

namespace telvo::launcher {

nlohmann::json read_event_line(std::string_view line) {
  if (line.size() > kMaxEventLineBytes) return nullptr;
  auto value = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return nullptr;
  return value;
}

std::optional<Finished> read_finished(std::string_view line) {
  if (line.size() > kMaxEventLineBytes) return std::nullopt;
  auto finished = parse_finished(line);
  if (!finished) return std::nullopt;
  return std::move(*finished);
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
