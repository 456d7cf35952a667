// The launcher's handlers for signing in and out, the account's devices,
// the update download, the connection-analysis page, coordinator reports
// and activity sharing.
//
// They reach the online service through AccountService and the reporting
// settings through ReportingStore, so that the controller hands in the
// real ones (SignalingAccount, LibraryReporting) and tests hand in fakes.
#pragma once

#include "client_cli/launcher/actions.h"
#include "client_cli/launcher/messages.h"
#include "connections/records/account.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace telvo::signaling {
struct SignalingClient;
}

namespace telvo::launcher {

// The online calls of these handlers.
class AccountService {
public:
  virtual ~AccountService() = default;
  virtual common::Result<void> request_otp(std::string_view name, std::string_view email) = 0;
  virtual common::Result<signaling::AccountUser> verify_otp(std::string_view email, std::string_view code) = 0;
  virtual common::Result<void> unregister_device() = 0;
  // Signs this device out, or every device of the account.
  virtual common::Result<void> logout(bool all_devices) = 0;
  virtual common::Result<std::vector<signaling::RegisteredDevice>> list_account_devices() = 0;
  virtual common::Result<void> request_report_code(std::string_view email) = 0;
  // The confirmed address.
  virtual common::Result<std::string> verify_report_code(std::string_view email, std::string_view code,
                                                         std::string_view device_name) = 0;
  // The number of records the coordinator's reports lost.
  virtual common::Result<std::uint64_t> forget_reports(bool delete_records) = 0;
  // The online service's address in use.
  virtual std::string service_address() = 0;
  // The installation's download page.
  virtual std::string download_page() = 0;
  // Makes `text` the service address (the Remote ID is forgotten).
  virtual common::Result<void> set_address(std::string_view text) = 0;
  // Starts a social sign-in: the flow id and the address to open.
  virtual common::Result<signaling::SocialStart> start_social_login(std::string_view provider) = 0;
};

// AccountService over the launcher's signaling client (borrowed; it must
// outlive this object).
class SignalingAccount final : public AccountService {
public:
  explicit SignalingAccount(signaling::SignalingClient& client) : client_(client) {}
  common::Result<void> request_otp(std::string_view name, std::string_view email) override;
  common::Result<signaling::AccountUser> verify_otp(std::string_view email, std::string_view code) override;
  common::Result<void> unregister_device() override;
  common::Result<void> logout(bool all_devices) override;
  common::Result<std::vector<signaling::RegisteredDevice>> list_account_devices() override;
  common::Result<void> request_report_code(std::string_view email) override;
  common::Result<std::string> verify_report_code(std::string_view email, std::string_view code,
                                                 std::string_view device_name) override;
  common::Result<std::uint64_t> forget_reports(bool delete_records) override;
  std::string service_address() override;
  std::string download_page() override;
  common::Result<void> set_address(std::string_view text) override;
  common::Result<signaling::SocialStart> start_social_login(std::string_view provider) override;

private:
  signaling::SignalingClient& client_;
};

// The reporting and activity settings of the connection library.
class ReportingStore {
public:
  virtual ~ReportingStore() = default;
  // "reporting.email" and "reporting.include_notes", in one transaction.
  virtual common::Result<void> store_settings(std::string_view email, bool include_notes) = 0;
  // "reporting.confirmed_at": Unix seconds, or empty for none.
  virtual common::Result<void> store_confirmed_at(std::optional<std::int64_t> unix_seconds) = 0;
  virtual common::Result<void> set_activity_enabled(bool enabled) = 0;
  virtual common::Result<void> set_activity_mode(bool own_pc) = 0;
  virtual common::Result<void> clear_report_queue() = 0;
  // What the page's reporting and activity fields are filled from.
  virtual ReportingInputs load(std::optional<std::string> service_address) = 0;
  // This computer's name for reports.
  virtual std::string device_name() = 0;
};

// ReportingStore on the settings and report queue of a connection library.
class LibraryReporting final : public ReportingStore {
public:
  explicit LibraryReporting(sqlite::LocalStore store) : store_(std::move(store)) {}
  common::Result<void> store_settings(std::string_view email, bool include_notes) override;
  common::Result<void> store_confirmed_at(std::optional<std::int64_t> unix_seconds) override;
  common::Result<void> set_activity_enabled(bool enabled) override;
  common::Result<void> set_activity_mode(bool own_pc) override;
  common::Result<void> clear_report_queue() override;
  ReportingInputs load(std::optional<std::string> service_address) override;
  std::string device_name() override;

private:
  sqlite::LocalStore store_;
};

// What the account handlers use besides the ActionContext.
struct AccountContext {
  // Null when the service client could not be opened; `client_error` is
  // then the opening error's text, which every online handler fails with.
  AccountService* service = nullptr;
  std::string client_error;
  ReportingStore* reporting = nullptr;
  // A host worker runs or an outgoing session is open.
  bool session_open = false;
  // Consecutive failed report uploads.
  std::uint32_t report_failures = 0;
  // Makes the device registration due on one of the next passes.
  std::function<void()> registration_due;
  // Forgets the accepted incoming request (after signing out).
  std::function<void()> signed_out;
  // Writes the connection-analysis page for the user; its path.
  std::function<common::Result<std::filesystem::path>(std::string_view name, std::string_view email)>
      write_analysis_page;
  // Opens a web address; empty for the desktop's browser.
  std::function<common::Result<void>(std::string_view url)> open_web;
  // Starts the poll of a social sign-in flow on a thread of its own.
  std::function<void(std::string flow_id)> poll_social_login;
  // Opens the service client again (a social sign-in stored its result on
  // disk from another thread).
  std::function<void()> reopen_client;
};

// Runs the handler of "request_otp", "verify_otp", "reset_otp", "social",
// "social_complete", "configure_api", "logout",
// "logout_all", "registered_devices", "open_update", "analytics",
// "open_reports", "report_request_code", "report_verify",
// "report_cancel_code", "report_notes", "report_disable",
// "report_upload_done", "activity_enable" and "activity_mode"; nullopt for
// any other name.
std::optional<common::Result<void>> run_account_action(ActionContext& ctx, AccountContext& account,
                                                       const Action& action);

// The reporting status after a background upload: its first 160
// characters of a failure, or the counts and the local time of day.
std::string upload_status_text(bool succeeded, std::string_view comment, int hour, int minute);

}  // namespace telvo::launcher
