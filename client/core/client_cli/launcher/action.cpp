#include "client_cli/launcher/action.h"

#include "client_cli/launcher/state.h"
#include "client_cli/workers/records.h"
#include "connections/records/json_reader.h"

#include <array>
#include <mutex>

namespace telvo::launcher {

namespace {

using connections::JsonValue;
using connections::RecordFields;

constexpr std::array<std::string_view, 17> kActionKeys = {
    "policy",  "action",    "id",         "name",      "notes",       "password",
    "session_id", "history_id", "comment", "enabled", "fps",         "automatic",
    "port",    "allow_input", "allow_clipboard", "allow_files", "lock_after_session"};

common::Result<std::uint64_t> ranged(const RecordFields& fields, std::size_t i, std::uint64_t max) {
  auto n = fields.count(i);
  if (!n) return n;
  if (*n > max) {
    return common::fail("invalid value: integer out of range for `" + std::string(kActionKeys[i]) + "`" +
                        fields.get(i)->where());
  }
  return n;
}

// true, false, or null for not given.
common::Result<std::optional<bool>> optional_flag(const RecordFields& fields, std::size_t i) {
  const JsonValue* v = fields.get(i);
  if (v == nullptr || v->is_null()) return std::optional<bool>{};
  auto flag = fields.flag_or(i, false);
  if (!flag) return std::unexpected(flag.error());
  return std::optional<bool>(*flag);
}

}  // namespace

std::pair<ActionSender, ActionReceiver> make_action_channel() {
  return common::make_channel<Action>(kActionChannelCapacity);
}

common::Result<Action> parse_action(std::string_view text) {
  if (text.size() > kMaxActionBytes) return common::fail("Action message is too large");
  auto doc = connections::parse_json(text);
  if (!doc) return std::unexpected(doc.error());
  if (doc->kind != JsonValue::Kind::Object) return std::unexpected(connections::invalid_type(*doc, "struct Action"));
  auto fields = RecordFields::gather(*doc, "Action", kActionKeys);
  if (!fields) return std::unexpected(fields.error());

  Action a;
  if (fields->get(0) != nullptr) TELVO_TAKE(a.policy, fields->field<lib::HostPolicy>(0, read_host_policy_object));
  std::string* texts[] = {&a.action, &a.id, &a.name, &a.notes, &a.password, &a.session_id, &a.history_id, &a.comment};
  for (std::size_t i = 0; i < std::size(texts); ++i) TELVO_TAKE(*texts[i], fields->text_or(i + 1, ""));
  TELVO_TAKE(a.enabled, fields->flag_or(9, false));
  if (fields->get(10) != nullptr) {
    std::uint64_t fps = 0;
    TELVO_TAKE(fps, ranged(*fields, 10, 255));
    a.fps = static_cast<std::uint8_t>(fps);
  }
  TELVO_TAKE(a.automatic, fields->flag_or(11, false));
  if (fields->get(12) != nullptr) {
    std::uint64_t port = 0;
    TELVO_TAKE(port, ranged(*fields, 12, 65535));
    a.port = static_cast<std::uint16_t>(port);
  }
  TELVO_TAKE(a.allow_input, optional_flag(*fields, 13));
  TELVO_TAKE(a.allow_clipboard, optional_flag(*fields, 14));
  TELVO_TAKE(a.allow_files, optional_flag(*fields, 15));
  TELVO_TAKE(a.lock_after_session, optional_flag(*fields, 16));
  return a;
}

void send_action(const ActionSender& sender, SharedState& shared, Action action) {
  if (sender.try_send(std::move(action)) == common::TrySend::Ok) return;
  std::lock_guard lock(shared.mutex);
  shared.state.status = kBusyStatus;
}

}  // namespace telvo::launcher
