#include "client_cli/reporting/launcher_store.h"

#include "client_cli/activity/activity.h"
#include "client_cli/reporting/analysis_page.h"
#include "client_cli/reporting/settings.h"

namespace telvo::reporting {

common::Result<void> MonitoredReporting::store_settings(std::string_view email, bool include_notes) {
  return reporting::store_settings(store_, email, include_notes);
}

common::Result<void> MonitoredReporting::store_confirmed_at(std::optional<std::int64_t> unix_seconds) {
  if (!unix_seconds) return reporting::store_confirmed_at(store_, std::nullopt);
  return reporting::store_confirmed_at(store_, library::Timestamp{*unix_seconds, 0});
}

common::Result<void> MonitoredReporting::set_activity_enabled(bool enabled) {
  return activity::set_enabled(store_, enabled);
}

common::Result<void> MonitoredReporting::set_activity_mode(bool own_pc) { return activity::set_mode(store_, own_pc); }

common::Result<void> MonitoredReporting::clear_report_queue() { return library_.clear_report_queue(); }

launcher::ReportingInputs MonitoredReporting::load(std::optional<std::string> service_address) {
  return library_.load(std::move(service_address));
}

std::string MonitoredReporting::device_name() { return reporting::device_name(); }

std::function<common::Result<std::filesystem::path>(std::string_view, std::string_view)> analysis_page_writer(
    std::filesystem::path data_dir) {
  return [data_dir = std::move(data_dir)](std::string_view name, std::string_view email) {
    return write_analysis_page(data_dir, name, email);
  };
}

}  // namespace telvo::reporting
