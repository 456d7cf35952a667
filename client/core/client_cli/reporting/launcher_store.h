// The launcher's reporting and activity settings wired to the running
// activity monitor and this module: switching sharing off also throws the
// monitor's measured data away at once, switching own-PC mode applies to
// the monitor, and the analysis page is written by write_analysis_page.
//
//   reporting::MonitoredReporting reporting(store);
//   account.reporting = &reporting;
//   account.write_analysis_page = reporting::analysis_page_writer(data_dir);
#pragma once

#include "client_cli/launcher/account_actions.h"

#include <filesystem>
#include <functional>

namespace telvo::reporting {

class MonitoredReporting final : public launcher::ReportingStore {
public:
  explicit MonitoredReporting(sqlite::LocalStore store) : store_(store), library_(std::move(store)) {}
  common::Result<void> store_settings(std::string_view email, bool include_notes) override;
  common::Result<void> store_confirmed_at(std::optional<std::int64_t> unix_seconds) override;
  common::Result<void> set_activity_enabled(bool enabled) override;
  common::Result<void> set_activity_mode(bool own_pc) override;
  common::Result<void> clear_report_queue() override;
  launcher::ReportingInputs load(std::optional<std::string> service_address) override;
  std::string device_name() override;

private:
  sqlite::LocalStore store_;
  launcher::LibraryReporting library_;
};

// write_analysis_page on `data_dir`, in the form the account handlers take.
std::function<common::Result<std::filesystem::path>(std::string_view name, std::string_view email)>
analysis_page_writer(std::filesystem::path data_dir);

}  // namespace telvo::reporting
