#include "client_cli/reporting/settings.h"

#include "connections/records/text.h"
#include "connections/signaling/computer_name.h"
#include "connections/store/settings.h"

#include <charconv>

namespace telvo::reporting {
namespace {

constexpr std::string_view kEmailKey = "reporting.email";
constexpr std::string_view kNotesKey = "reporting.include_notes";
constexpr std::string_view kConfirmedKey = "reporting.confirmed_at";

}  // namespace

std::optional<std::int64_t> parse_confirmed_at(std::string_view text) {
  text = connections::trim_ascii(text);
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) return std::nullopt;
  }
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

common::Result<ReportingSettings> read_settings(const sqlite::LocalStore& store) {
  ReportingSettings s;
  auto email = sqlite::get_setting(store, kEmailKey);
  if (!email) return std::unexpected(email.error());
  if (*email) s.email = **email;
  auto notes = sqlite::get_setting(store, kNotesKey);
  if (!notes) return std::unexpected(notes.error());
  s.include_notes = !(*notes && **notes == "false");
  auto confirmed = sqlite::get_setting(store, kConfirmedKey);
  if (!confirmed) return std::unexpected(confirmed.error());
  if (*confirmed) s.confirmed_at = parse_confirmed_at(**confirmed);
  return s;
}

ReportingSettings load_settings(const sqlite::LocalStore& store) {
  auto s = read_settings(store);
  return s ? *s : ReportingSettings{};
}

common::Result<void> store_settings(const sqlite::LocalStore& store, std::string_view email, bool include_notes) {
  return sqlite::put_settings(store, {{std::string(kEmailKey), std::string(email)},
                                      {std::string(kNotesKey), include_notes ? "true" : "false"}});
}

common::Result<void> store_confirmed_at(const sqlite::LocalStore& store,
                                        const std::optional<library::Timestamp>& at) {
  std::string text = at ? std::to_string(library::unix_seconds(*at)) : std::string();
  return sqlite::put_settings(store, {{std::string(kConfirmedKey), text}});
}

std::string device_name() { return signaling::computer_name(kMaxDeviceNameChars).value_or(""); }

}  // namespace telvo::reporting
