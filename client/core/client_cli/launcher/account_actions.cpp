#include "client_cli/launcher/account_actions.h"

#include "client_cli/launcher/desktop.h"
#include "client_cli/launcher/messages.h"
#include "client_cli/launcher/text.h"
#include "client_cli/reporting/settings.h"
#include "connections/records/text.h"
#include "connections/signaling/account.h"
#include "connections/signaling/client.h"
#include "connections/signaling/devices.h"
#include "connections/signaling/download_page.h"
#include "connections/signaling/report_client.h"
#include "connections/store/settings.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <limits>
#include <mutex>
#include <type_traits>

namespace telvo::launcher {

namespace {

using common::Result;

template <typename T>
Result<T> plain(signaling::Result<T> r) {
  if (!r) return std::unexpected(common::Error(r.error()));
  if constexpr (std::is_void_v<T>) return {};
  else return std::move(*r);
}

}  // namespace

// --- SignalingAccount --------------------------------------------------------

Result<void> SignalingAccount::request_otp(std::string_view name, std::string_view email) {
  return plain(signaling::request_otp(client_, name, email));
}
Result<signaling::AccountUser> SignalingAccount::verify_otp(std::string_view email, std::string_view code) {
  return plain(signaling::verify_otp(client_, email, code));
}
Result<void> SignalingAccount::unregister_device() { return plain(signaling::unregister_device(client_)); }
Result<void> SignalingAccount::logout(bool all_devices) {
  return plain(all_devices ? signaling::revoke_all_sessions(client_) : signaling::logout(client_));
}
Result<std::vector<signaling::RegisteredDevice>> SignalingAccount::list_account_devices() {
  return plain(signaling::list_account_devices(client_));
}
Result<void> SignalingAccount::request_report_code(std::string_view email) {
  auto reports = signaling::reports_client(client_);
  if (!reports) return std::unexpected(common::Error(reports.error()));
  return plain(signaling::request_report_code(*reports, email));
}
Result<std::string> SignalingAccount::verify_report_code(std::string_view email, std::string_view code,
                                                         std::string_view device_name) {
  auto reports = signaling::reports_client(client_);
  if (!reports) return std::unexpected(common::Error(reports.error()));
  return plain(signaling::verify_report_code(*reports, email, code, device_name));
}
Result<std::uint64_t> SignalingAccount::forget_reports(bool delete_records) {
  auto reports = signaling::reports_client(client_);
  if (!reports) return std::unexpected(common::Error(reports.error()));
  return plain(signaling::forget_reports(*reports, delete_records));
}
std::string SignalingAccount::service_address() { return client_.address; }
std::string SignalingAccount::download_page() { return std::string(signaling::download_page()); }
Result<void> SignalingAccount::set_address(std::string_view text) { return plain(signaling::set_address(client_, text)); }
Result<signaling::SocialStart> SignalingAccount::start_social_login(std::string_view provider) {
  return plain(signaling::start_social_login(client_, provider));
}

// --- LibraryReporting --------------------------------------------------------

Result<void> LibraryReporting::store_settings(std::string_view email, bool include_notes) {
  return sqlite::put_settings(store_, {{"reporting.email", std::string(email)},
                                       {"reporting.include_notes", include_notes ? "true" : "false"}});
}
Result<void> LibraryReporting::store_confirmed_at(std::optional<std::int64_t> unix_seconds) {
  return sqlite::put_settings(store_,
                              {{"reporting.confirmed_at", unix_seconds ? std::to_string(*unix_seconds) : ""}});
}
Result<void> LibraryReporting::set_activity_enabled(bool enabled) {
  return sqlite::put_settings(store_, {{"activity.enabled", enabled ? "true" : "false"}});
}
Result<void> LibraryReporting::set_activity_mode(bool own_pc) {
  return sqlite::put_settings(store_, {{"activity.mode", own_pc ? "local" : "remote"}});
}
Result<void> LibraryReporting::clear_report_queue() { return sqlite::clear_report_queue(store_); }

ReportingInputs LibraryReporting::load(std::optional<std::string> service_address) {
  const auto read = [&](const char* key) -> std::optional<std::string> {
    auto value = sqlite::get_setting(store_, key);
    return value ? *value : std::nullopt;
  };
  ReportingInputs in;
  in.email = read("reporting.email").value_or("");
  in.include_notes = read("reporting.include_notes") != "false";
  in.activity_enabled = read("activity.enabled");
  in.activity_mode = read("activity.mode");
  in.service_address = std::move(service_address);
  return in;
}

std::string LibraryReporting::device_name() { return reporting::device_name(); }


// --- handlers ----------------------------------------------------------------

namespace {

constexpr std::chrono::seconds kConfirmedReportDelay{5};

struct Handlers {
  ActionContext& ctx;
  AccountContext& account;

  LauncherState& locked_state() { return ctx.state->state; }
  std::unique_lock<std::mutex> lock() { return std::unique_lock(ctx.state->mutex); }

  Result<AccountService*> service() {
    if (account.service == nullptr) return common::fail(account.client_error);
    return account.service;
  }

  Result<void> open_web(std::string_view url) { return account.open_web ? account.open_web(url) : open_url(url); }

  std::optional<std::string> address() {
    if (account.service == nullptr) return std::nullopt;
    return account.service->service_address();
  }

  Result<ReportingStore*> reporting() {
    if (account.reporting == nullptr) return common::fail("Reports are unavailable");
    return account.reporting;
  }

  Result<void> request_otp(const Action& a) {
    if (!check_name_email(a.name, a.id)) return common::fail("Enter a valid email address and name");
    {
      auto l = lock();
      LauncherState& s = locked_state();
      s.last_account_name = std::string(trim_space(a.name));
      s.last_account_email = connections::ascii_lower(trim_space(a.id));
      s.otp_sent = true;
      s.status = "Sending verification code…";
    }
    auto svc = service();
    if (!svc) return std::unexpected(svc.error());
    // One rule for the address: trimmed and in lower case, as stored above.
    auto sent = (*svc)->request_otp(trim_space(a.name), connections::ascii_lower(trim_space(a.id)));
    if (!sent) return sent;
    auto l = lock();
    locked_state().status = "Verification code sent. Check your email.";
    return {};
  }

  Result<void> verify_otp(const Action& a) {
    auto svc = service();
    if (!svc) return std::unexpected(svc.error());
    auto user = (*svc)->verify_otp(a.id, a.comment);
    if (!user) return std::unexpected(user.error());
    auto l = lock();
    LauncherState& s = locked_state();
    s.authenticated = true;
    s.otp_sent = false;
    s.account_name = user->name;
    s.account_email = user->email;
    s.status = "Signed in";
    if (account.registration_due) account.registration_due();
    return {};
  }

  Result<void> social(const Action& a) {
    auto svc = service();
    if (!svc) return std::unexpected(svc.error());
    auto start = (*svc)->start_social_login(a.id);
    if (!start) return std::unexpected(start.error());
    // The address comes from the service: open_url lets only https:// (and
    // loopback http://) through.
    if (auto opened = open_web(start->url); !opened) return opened;
    if (account.poll_social_login) account.poll_social_login(start->flow_id);
    auto l = lock();
    locked_state().status = "Complete login in your browser…";
    return {};
  }

  Result<void> social_complete(const Action& a) {
    auto user = signaling::deserialize_account_user(a.comment);
    if (!user) return std::unexpected(user.error());
    if (account.reopen_client) account.reopen_client();
    auto l = lock();
    LauncherState& s = locked_state();
    s.authenticated = true;
    s.account_name = user->name;
    s.account_email = user->email;
    s.status = "Signed in";
    if (account.registration_due) account.registration_due();
    return {};
  }

  Result<void> configure_api(const Action& a) {
    if (account.session_open) return common::fail("Stop hosting and disconnect before changing the API");
    auto svc = service();
    if (!svc) return std::unexpected(svc.error());
    if (auto set = (*svc)->set_address(a.notes); !set) return set;
    {
      auto l = lock();
      locked_state().identity = "Awaiting API registration";
    }
    if (account.registration_due) account.registration_due();
    return {};
  }

  Result<void> logout(bool all_devices) {
    if (account.session_open) return common::fail("Disconnect the current session before signing out");
    auto svc = service();
    if (!svc) return std::unexpected(svc.error());
    (void)(*svc)->unregister_device();  // the sign-out matters, not this
    auto out = (*svc)->logout(all_devices);
    if (!out) return out;
    if (account.signed_out) account.signed_out();
    auto l = lock();
    LauncherState& s = locked_state();
    forget_account(s);
    s.status = "Signed out";
    return {};
  }

  Result<void> registered_devices() {
    auto svc = service();
    if (!svc) return std::unexpected(svc.error());
    auto devices = (*svc)->list_account_devices();
    if (!devices) return std::unexpected(devices.error());
    auto l = lock();
    locked_state().registered_devices = std::move(*devices);
    locked_state().status = "Registered devices refreshed";
    return {};
  }

  Result<void> open_update() {
    auto svc = service();
    if (!svc) return std::unexpected(svc.error());
    return open_web((*svc)->download_page());
  }

  Result<void> analytics() {
    if (!ctx.online) return common::fail("Sign in to view connection analysis");
    std::string name, email;
    {
      auto l = lock();
      name = locked_state().account_name;
      email = locked_state().account_email;
    }
    if (!account.write_analysis_page) return common::fail("Connection analysis is unavailable");
    auto page = account.write_analysis_page(name, email);
    if (!page) return std::unexpected(page.error());
    auto opened = ctx.open_file ? ctx.open_file(*page) : shell_open(*page);
    if (!opened) return opened;
    auto l = lock();
    locked_state().status = "Connection analysis opened in your browser";
    return {};
  }

  Result<void> open_reports() {
    std::string url;
    {
      auto l = lock();
      url = locked_state().reports_url;
    }
    if (url.empty()) return common::fail("Online reports need HTTPS signaling");
    return open_web(url);
  }

  Result<void> report_request_code(const Action& a) {
    if (!ctx.online) return common::fail("Sign in to set up online reports");
    const std::string email = connections::ascii_lower(trim_space(a.notes));
    if (email.size() > 254 || email.find('@') == std::string::npos || contains_unicode_space(email)) {
      return common::fail("Enter a valid reporting email");
    }
    {
      auto l = lock();
      locked_state().reporting_status = "Sending a confirmation code to " + email + "…";
      ++locked_state().revision;
    }
    auto svc = service();
    if (!svc) return std::unexpected(svc.error());
    auto sent = (*svc)->request_report_code(email);
    if (!sent) return sent;
    auto l = lock();
    LauncherState& s = locked_state();
    s.reporting_code_email = email;
    s.reporting_status = "Code sent to " + email + ". It can take a minute to arrive; check spam too.";
    ++s.revision;
    return {};
  }

  Result<void> report_verify(const Action& a) {
    if (!ctx.online) return common::fail("Sign in to set up online reports");
    std::string code_address;
    {
      auto l = lock();
      code_address = locked_state().reporting_code_email;
    }
    if (code_address.empty()) return common::fail("Ask for a confirmation code first");
    {
      auto l = lock();
      locked_state().reporting_status = "Confirming…";
      ++locked_state().revision;
    }
    auto svc = service();
    if (!svc) return std::unexpected(svc.error());
    auto rep = reporting();
    if (!rep) return std::unexpected(rep.error());
    auto confirmed = (*svc)->verify_report_code(code_address, a.comment, (*rep)->device_name());
    if (!confirmed) return std::unexpected(confirmed.error());
    const bool include_notes = a.allow_input.value_or(true);
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    if (auto r = (*rep)->clear_report_queue(); !r) return r;
    if (auto r = (*rep)->store_confirmed_at(now); !r) return r;
    if (auto r = (*rep)->store_settings(*confirmed, include_notes); !r) return r;
    const std::optional<std::string> addr = address();
    auto l = lock();
    LauncherState& s = locked_state();
    s.reporting_code_email.clear();
    apply_reporting_settings(s, (*rep)->load(addr));
    s.reporting_status = "Confirmed. Connections from now on will be sent to " + *confirmed + ".";
    s.status = "Online reports will go to " + *confirmed;
    ++s.revision;
    if (ctx.report_due_in) ctx.report_due_in(kConfirmedReportDelay);
    account.report_failures = 0;
    return {};
  }

  Result<void> report_cancel_code() {
    auto l = lock();
    locked_state().reporting_code_email.clear();
    locked_state().reporting_status.clear();
    ++locked_state().revision;
    return {};
  }

  Result<void> report_notes(const Action& a) {
    auto l = lock();
    LauncherState& s = locked_state();
    auto stored = sqlite::put_settings(ctx.store, {{"reporting.email", s.reporting_email},
                                                   {"reporting.include_notes", a.enabled ? "true" : "false"}});
    if (!stored) return stored;
    s.reporting_include_notes = a.enabled;
    ++s.revision;
    return {};
  }

  // Turns reports off in the store; the calls made before a failure stay.
  Result<void> reports_off(ReportingStore& rep, bool include_notes) {
    if (auto r = rep.store_settings("", include_notes); !r) return r;
    if (auto r = rep.store_confirmed_at(std::nullopt); !r) return r;
    if (auto r = rep.set_activity_enabled(false); !r) return r;
    return rep.clear_report_queue();
  }

  Result<void> report_disable(const Action& a) {
    auto svc = service();
    if (!svc) return std::unexpected(svc.error());
    auto deleted = (*svc)->forget_reports(a.enabled);
    if (!deleted) return std::unexpected(deleted.error());
    bool include_notes = true;
    {
      auto l = lock();
      include_notes = locked_state().reporting_include_notes;
    }
    auto rep = reporting();
    if (!rep) return std::unexpected(rep.error());
    if (auto off = reports_off(**rep, include_notes); !off) return off;
    const std::optional<std::string> addr = address();
    auto l = lock();
    LauncherState& s = locked_state();
    apply_reporting_settings(s, (*rep)->load(addr));
    s.reporting_status = a.enabled ? "Coordinator reports turned off; " + std::to_string(*deleted) +
                                         " records deleted from the coordinator's reports. Nothing more is sent "
                                         "from this PC."
                                   : "Coordinator reports turned off. Records already sent stay with the "
                                     "coordinator. Nothing more is sent from this PC.";
    ++s.revision;
    return {};
  }

  Result<void> report_upload_done(const Action& a) {
    auto rep = reporting();
    if (!rep) return std::unexpected(rep.error());
    const std::optional<std::string> addr = address();
    auto l = lock();
    LauncherState& s = locked_state();
    if (a.automatic) {
      if (auto off = reports_off(**rep, s.reporting_include_notes); !off) return off;
      s.reporting_status =
          "Reports to the coordinator stopped: the reporting email is no longer confirmed for this PC. Confirm it "
          "again in Settings.";
      apply_reporting_settings(s, (*rep)->load(addr));
      account.report_failures = 0;
    } else if (!a.enabled) {
      if (account.report_failures < std::numeric_limits<std::uint32_t>::max()) ++account.report_failures;
      s.reporting_status = upload_status_text(false, a.comment, 0, 0);
    } else {
      account.report_failures = 0;
      if (!s.reporting_email.empty()) {
        const std::time_t t = std::time(nullptr);
        std::tm local{};
        ::localtime_r(&t, &local);
        s.reporting_status = upload_status_text(true, a.comment, local.tm_hour, local.tm_min);
      }
    }
    ++s.revision;
    return {};
  }

  Result<void> activity_enable(const Action& a) {
    if (!ctx.online) return common::fail("Sign in to set up online reports");
    auto rep = reporting();
    if (!rep) return std::unexpected(rep.error());
    auto l = lock();
    LauncherState& s = locked_state();
    if (a.enabled && s.reporting_email.empty()) return common::fail("Confirm a coordinator email first");
    if (auto r = (*rep)->set_activity_enabled(a.enabled); !r) return r;
    s.activity_enabled = a.enabled;
    s.reporting_status = a.enabled ? "Your worked and idle time during remote sessions is now shared with " +
                                         s.reporting_email +
                                         ". Only the times of keyboard and mouse use are measured, never what you "
                                         "type or see."
                                   : "Work activity is no longer shared with the coordinator.";
    ++s.revision;
    return {};
  }

  Result<void> activity_mode(const Action& a) {
    if (!ctx.online) return common::fail("Sign in to set up online reports");
    auto rep = reporting();
    if (!rep) return std::unexpected(rep.error());
    if (auto r = (*rep)->set_activity_mode(a.enabled); !r) return r;
    auto l = lock();
    LauncherState& s = locked_state();
    s.activity_local = a.enabled;
    s.reporting_status = a.enabled
                             ? "Measuring work on this PC (own PC activities), with or without a remote session."
                             : "Measuring work only while connected to another computer (remote PC activities).";
    ++s.revision;
    return {};
  }
};

}  // namespace

std::string upload_status_text(bool succeeded, std::string_view comment, int hour, int minute) {
  if (!succeeded) {
    std::size_t pos = 0;
    for (int n = 0; n < 160 && pos < comment.size(); ++n) {
      std::size_t len = 1;
      (void)decode_utf8_at(comment, pos, len);
      pos += len;
    }
    return "Could not reach the reports server; will retry. (" + std::string(comment.substr(0, pos)) + ")";
  }
  const auto parts = split_list(comment, "");
  const std::string sent = parts.size() > 0 ? std::string(parts[0]) : "0";
  const std::string remaining = parts.size() > 1 ? std::string(parts[1]) : "0";
  char time[8];
  std::snprintf(time, sizeof time, "%02d:%02d", hour % 100, minute % 100);
  if (sent == "0" && remaining == "0") return std::string("Up to date (checked ") + time + ")";
  return "Sent " + sent + " at " + time + ", " + remaining + " waiting";
}

std::optional<Result<void>> run_account_action(ActionContext& ctx, AccountContext& account, const Action& action) {
  Handlers h{ctx, account};
  const std::string& name = action.action;
  std::optional<Result<void>> r;
  if (name == "request_otp") r = h.request_otp(action);
  else if (name == "verify_otp") r = h.verify_otp(action);
  else if (name == "reset_otp") {
    auto l = h.lock();
    h.locked_state().otp_sent = false;
    r = Result<void>{};
  } else if (name == "social") r = h.social(action);
  else if (name == "social_complete") r = h.social_complete(action);
  else if (name == "configure_api") r = h.configure_api(action);
  else if (name == "logout") r = h.logout(false);
  else if (name == "logout_all") r = h.logout(true);
  else if (name == "registered_devices") r = h.registered_devices();
  else if (name == "open_update") r = h.open_update();
  else if (name == "analytics") r = h.analytics();
  else if (name == "open_reports") r = h.open_reports();
  else if (name == "report_request_code") r = h.report_request_code(action);
  else if (name == "report_verify") r = h.report_verify(action);
  else if (name == "report_cancel_code") r = h.report_cancel_code();
  else if (name == "report_notes") r = h.report_notes(action);
  else if (name == "report_disable") r = h.report_disable(action);
  else if (name == "report_upload_done") r = h.report_upload_done(action);
  else if (name == "activity_enable") r = h.activity_enable(action);
  else if (name == "activity_mode") r = h.activity_mode(action);
  else return std::nullopt;
  if (!*r) return r;
  return common_refresh(ctx);
}

}  // namespace telvo::launcher
