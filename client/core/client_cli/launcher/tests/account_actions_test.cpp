#include "client_cli/launcher/account_actions.h"

#include "connections/store/history.h"
#include "connections/store/settings.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <regex>

namespace telvo::launcher {
namespace {

namespace fs = std::filesystem;

// The online service as the handlers see it: records every call and fails
// the ones named in `failing`.
class FakeService final : public AccountService {
public:
  std::vector<std::string> calls;
  std::set<std::string> failing;
  std::uint64_t deleted = 0;

  common::Result<void> call(std::string what) {
    const std::string name = what.substr(0, what.find(' '));
    calls.push_back(std::move(what));
    if (failing.contains(name)) return common::fail(name + " failed at the service");
    return {};
  }
  common::Result<void> request_otp(std::string_view name, std::string_view email) override {
    return call("request_otp " + std::string(name) + "|" + std::string(email));
  }
  common::Result<signaling::AccountUser> verify_otp(std::string_view email, std::string_view code) override {
    if (auto r = call("verify_otp " + std::string(email) + "|" + std::string(code)); !r) return std::unexpected(r.error());
    return signaling::AccountUser{"u1", "Ann", std::string(email), "otp"};
  }
  common::Result<void> unregister_device() override { return call("unregister_device"); }
  common::Result<void> logout(bool all) override { return call(all ? "logout_all" : "logout"); }
  common::Result<std::vector<signaling::RegisteredDevice>> list_account_devices() override {
    if (auto r = call("list_account_devices"); !r) return std::unexpected(r.error());
    signaling::RegisteredDevice d;
    d.id = *connections::parse_device_id("123456789");
    d.name = "Office";
    return std::vector<signaling::RegisteredDevice>{d};
  }
  common::Result<void> request_report_code(std::string_view email) override {
    return call("request_report_code " + std::string(email));
  }
  common::Result<std::string> verify_report_code(std::string_view email, std::string_view code,
                                                 std::string_view) override {
    if (auto r = call("verify_report_code " + std::string(email) + "|" + std::string(code)); !r) {
      return std::unexpected(r.error());
    }
    return std::string(email);
  }
  common::Result<std::uint64_t> forget_reports(bool all) override {
    if (auto r = call(all ? "forget_reports all" : "forget_reports"); !r) return std::unexpected(r.error());
    return deleted;
  }
  std::string service_address() override { return "https://svc.example.com/"; }
  std::string download_page() override { return "https://downloads.example.com/telvo"; }
  std::string social_url = "https://svc.example.com/social/start?flow=f1";
  common::Result<void> set_address(std::string_view text) override { return call("set_address " + std::string(text)); }
  common::Result<signaling::SocialStart> start_social_login(std::string_view provider) override {
    if (auto r = call("start_social_login " + std::string(provider)); !r) return std::unexpected(r.error());
    return signaling::SocialStart{"f1", social_url};
  }
};

struct Account {
  testing::TempDir dir;
  ActionContext ctx;
  AccountContext account;
  FakeService service;
  std::unique_ptr<LibraryReporting> reporting;
  int registrations = 0;
  int sign_outs = 0;
  std::vector<std::chrono::seconds> report_delays;
  std::vector<std::string> opened_urls;

  Account() {
    ctx.data_dir = dir.path();
    ctx.store = sqlite::LocalStore::create(dir.path());
    ctx.state = std::make_shared<SharedState>();
    ctx.online = true;
    ctx.report_due_in = [this](std::chrono::seconds d) { report_delays.push_back(d); };
    reporting = std::make_unique<LibraryReporting>(ctx.store);
    account.service = &service;
    account.reporting = reporting.get();
    account.registration_due = [this] { ++registrations; };
    account.signed_out = [this] { ++sign_outs; };
    account.open_web = [this](std::string_view url) -> common::Result<void> {
      opened_urls.emplace_back(url);
      return {};
    };
  }
  LauncherState state() { return snapshot_state(*ctx.state); }
  LauncherState& raw() { return ctx.state->state; }
  common::Result<void> run(const Action& a) {
    auto r = run_account_action(ctx, account, a);
    EXPECT_TRUE(r.has_value()) << a.action << " is not handled here";
    return r ? *r : common::fail("unhandled");
  }
  std::optional<std::string> setting(const char* key) {
    auto v = sqlite::get_setting(ctx.store, key);
    return v ? *v : std::nullopt;
  }
};

Action act(std::string name) {
  Action a;
  a.action = std::move(name);
  return a;
}

TEST(SignIn, RequestOtpKeepsTheAddressInLowerCase) {
  Account a;
  Action request = act("request_otp");
  request.name = "  Ann  ";
  request.id = " Ann@Example.COM ";
  ASSERT_TRUE(a.run(request));
  const LauncherState s = a.state();
  EXPECT_EQ(s.last_account_name, "Ann");
  EXPECT_EQ(s.last_account_email, "ann@example.com");
  EXPECT_TRUE(s.otp_sent);
  EXPECT_EQ(s.status, "Verification code sent. Check your email.");
  EXPECT_EQ(a.service.calls, std::vector<std::string>{"request_otp Ann|ann@example.com"});

  a.service.failing = {"request_otp"};
  a.raw().otp_sent = false;
  EXPECT_FALSE(a.run(request));
  EXPECT_TRUE(a.state().otp_sent);  // the code step stays

  Action bad = request;
  bad.id = "ann@example";
  auto refused = a.run(bad);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Enter a valid email address and name");
}

TEST(SignIn, VerifyOtp) {
  Account a;
  a.raw().otp_sent = true;
  Action verify = act("verify_otp");
  verify.id = "ann@example.com";
  verify.comment = "123456";
  a.service.failing = {"verify_otp"};
  EXPECT_FALSE(a.run(verify));
  EXPECT_TRUE(a.state().otp_sent);
  EXPECT_FALSE(a.state().authenticated);

  a.service.failing.clear();
  ASSERT_TRUE(a.run(verify));
  const LauncherState s = a.state();
  EXPECT_TRUE(s.authenticated);
  EXPECT_FALSE(s.otp_sent);
  EXPECT_EQ(s.account_name, "Ann");
  EXPECT_EQ(s.account_email, "ann@example.com");
  EXPECT_EQ(s.status, "Signed in");
  EXPECT_EQ(a.registrations, 1);

  ASSERT_TRUE(a.run(act("reset_otp")));
}

TEST(SignOut, RefusedWhileASessionIsOpenAndOtherwiseForgetsTheAccount) {
  Account a;
  a.raw().authenticated = true;
  a.raw().account_name = "Ann";
  a.raw().account_email = "ann@example.com";
  a.raw().online_devices = {"123456789"};
  a.raw().automatic_accept = true;
  a.raw().incoming = signaling::IncomingRequest{};
  a.account.session_open = true;
  auto refused = a.run(act("logout"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Disconnect the current session before signing out");
  EXPECT_TRUE(a.service.calls.empty());

  a.account.session_open = false;
  a.service.failing = {"unregister_device", "logout"};
  EXPECT_FALSE(a.run(act("logout")));
  EXPECT_TRUE(a.state().authenticated);  // the sign-out call failed

  a.service.failing = {"unregister_device"};  // ignored
  a.service.calls.clear();
  ASSERT_TRUE(a.run(act("logout_all")));
  EXPECT_EQ(a.service.calls, (std::vector<std::string>{"unregister_device", "logout_all"}));
  const LauncherState s = a.state();
  EXPECT_FALSE(s.authenticated);
  EXPECT_EQ(s.last_account_name, "Ann");
  EXPECT_EQ(s.last_account_email, "ann@example.com");
  EXPECT_TRUE(s.account_name.empty());
  EXPECT_TRUE(s.online_devices.empty());
  EXPECT_FALSE(s.incoming.has_value());
  EXPECT_FALSE(s.automatic_accept);
  EXPECT_EQ(s.status, "Signed out");
  EXPECT_EQ(a.sign_outs, 1);
}

TEST(Account, ClientGateDevicesUpdateAndReportsPage) {
  Account a;
  ASSERT_TRUE(a.run(act("registered_devices")));
  EXPECT_EQ(a.state().registered_devices.size(), 1u);
  EXPECT_EQ(a.state().status, "Registered devices refreshed");

  ASSERT_TRUE(a.run(act("open_update")));
  auto reports = a.run(act("open_reports"));
  ASSERT_FALSE(reports);
  EXPECT_EQ(reports.error().message(), "Online reports need HTTPS signaling");
  a.raw().reports_url = "https://svc.example.com/reports/";
  ASSERT_TRUE(a.run(act("open_reports")));
  EXPECT_EQ(a.opened_urls,
            (std::vector<std::string>{"https://downloads.example.com/telvo", "https://svc.example.com/reports/"}));

  a.ctx.online = false;
  auto analysis = a.run(act("analytics"));
  ASSERT_FALSE(analysis);
  EXPECT_EQ(analysis.error().message(), "Sign in to view connection analysis");

  a.account.service = nullptr;
  a.account.client_error = "Invalid signaling address";
  auto gated = a.run(act("registered_devices"));
  ASSERT_FALSE(gated);
  EXPECT_EQ(gated.error().message(), "Invalid signaling address");
}

TEST(Reports, RequestCodeAndVerify) {
  Account a;
  Action request = act("report_request_code");
  request.notes = "  Boss@Example.com ";
  ASSERT_TRUE(a.run(request));
  EXPECT_EQ(a.service.calls.back(), "request_report_code boss@example.com");
  EXPECT_EQ(a.state().reporting_code_email, "boss@example.com");
  EXPECT_EQ(a.state().reporting_status,
            "Code sent to boss@example.com. It can take a minute to arrive; check spam too.");
  Action blank = request;
  blank.notes = "boss @example.com";
  auto refused = a.run(blank);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Enter a valid reporting email");

  // A finished session waits in the report queue; confirming clears it.
  auto id = *connections::parse_device_id("123456789");
  auto begun = sqlite::begin_history(a.ctx.store, id, library::SessionDirection::Outgoing, "Ann", "a@b.c");
  ASSERT_TRUE(begun);
  ASSERT_TRUE(sqlite::finalize_history(a.ctx.store, id, begun->history.history_id, 5,
                                       library::HistoryStatus::Completed, "done"));
  begun->lease.reset();
  ASSERT_EQ(*sqlite::count_report_queue(a.ctx.store), 1);

  a.account.report_failures = 3;
  Action verify = act("report_verify");
  verify.comment = "777777";
  ASSERT_TRUE(a.run(verify));
  EXPECT_EQ(*sqlite::count_report_queue(a.ctx.store), 0);
  EXPECT_EQ(a.setting("reporting.email"), "boss@example.com");
  EXPECT_EQ(a.setting("reporting.include_notes"), "true");  // not given: notes included
  EXPECT_TRUE(a.setting("reporting.confirmed_at").has_value());
  EXPECT_FALSE(a.setting("reporting.confirmed_at")->empty());
  const LauncherState s = a.state();
  EXPECT_TRUE(s.reporting_code_email.empty());
  EXPECT_EQ(s.reporting_email, "boss@example.com");
  EXPECT_EQ(s.reports_url, "https://svc.example.com/reports/");
  EXPECT_EQ(s.reporting_status, "Confirmed. Connections from now on will be sent to boss@example.com.");
  EXPECT_EQ(s.status, "Online reports will go to boss@example.com");
  EXPECT_EQ(a.report_delays, std::vector<std::chrono::seconds>{std::chrono::seconds(5)});
  EXPECT_EQ(a.account.report_failures, 0u);

  auto again = a.run(verify);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "Ask for a confirmation code first");
}

TEST(Reports, UploadResults) {
  EXPECT_EQ(upload_status_text(true, "0 0", 9, 5), "Up to date (checked 09:05)");
  EXPECT_EQ(upload_status_text(true, "", 9, 5), "Up to date (checked 09:05)");
  EXPECT_EQ(upload_status_text(true, "5 2", 14, 30), "Sent 5 at 14:30, 2 waiting");
  EXPECT_EQ(upload_status_text(false, std::string(300, 'e'), 0, 0),
            "Could not reach the reports server; will retry. (" + std::string(160, 'e') + ")");

  Account a;
  a.raw().reporting_email = "boss@example.com";
  Action done = act("report_upload_done");
  done.enabled = true;
  done.comment = "0 0";
  ASSERT_TRUE(a.run(done));
  EXPECT_TRUE(std::regex_match(a.state().reporting_status, std::regex(R"(Up to date \(checked \d\d:\d\d\))")))
      << a.state().reporting_status;

  done.enabled = false;
  done.comment = "timeout";
  ASSERT_TRUE(a.run(done));
  ASSERT_TRUE(a.run(done));
  EXPECT_EQ(a.account.report_failures, 2u);

  // The service no longer knows the address: reports go off.
  ASSERT_TRUE(a.reporting->store_settings("boss@example.com", false));
  ASSERT_TRUE(a.reporting->set_activity_enabled(true));
  done.automatic = true;
  ASSERT_TRUE(a.run(done));
  EXPECT_EQ(a.account.report_failures, 0u);
  EXPECT_EQ(a.setting("reporting.email"), "");
  EXPECT_EQ(a.setting("reporting.include_notes"), "false");
  EXPECT_EQ(a.setting("reporting.confirmed_at"), "");
  EXPECT_EQ(a.setting("activity.enabled"), "false");
  EXPECT_EQ(a.state().reporting_email, "");
  EXPECT_EQ(a.state().reporting_status,
            "Reports to the coordinator stopped: the reporting email is no longer confirmed for this PC. Confirm it "
            "again in Settings.");
}

TEST(Reports, DisableNotesAndActivity) {
  Account a;
  Action activity = act("activity_enable");
  activity.enabled = true;
  auto early = a.run(activity);
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error().message(), "Confirm a coordinator email first");
  EXPECT_FALSE(a.setting("activity.enabled").has_value());

  a.raw().reporting_email = "boss@example.com";
  ASSERT_TRUE(a.run(activity));
  EXPECT_EQ(a.setting("activity.enabled"), "true");
  EXPECT_TRUE(a.state().activity_enabled);

  Action mode = act("activity_mode");
  mode.enabled = true;
  ASSERT_TRUE(a.run(mode));
  EXPECT_EQ(a.setting("activity.mode"), "local");
  EXPECT_TRUE(a.state().activity_local);

  Action notes = act("report_notes");
  notes.enabled = false;
  ASSERT_TRUE(a.run(notes));
  EXPECT_EQ(a.setting("reporting.include_notes"), "false");
  EXPECT_EQ(a.setting("reporting.email"), "boss@example.com");

  a.service.deleted = 12;
  Action disable = act("report_disable");
  disable.enabled = true;
  ASSERT_TRUE(a.run(disable));
  EXPECT_EQ(a.service.calls.back(), "forget_reports all");
  EXPECT_EQ(a.setting("reporting.email"), "");
  EXPECT_EQ(a.setting("activity.enabled"), "false");
  EXPECT_EQ(a.state().reporting_status,
            "Coordinator reports turned off; 12 records deleted from the coordinator's reports. Nothing more is sent "
            "from this PC.");
  EXPECT_FALSE(a.state().activity_enabled);

  a.ctx.online = false;
  auto gated = a.run(mode);
  ASSERT_FALSE(gated);
  EXPECT_EQ(gated.error().message(), "Sign in to set up online reports");
}

TEST(SignIn, SocialOpensOnlyAWebAddressAndCompletes) {
  Account a;
  std::vector<std::string> polls;
  a.account.poll_social_login = [&](std::string flow) { polls.push_back(std::move(flow)); };
  a.account.open_web = {};  // the real check, then the browser; the address below never reaches it
  a.service.social_url = "file:///etc/passwd";
  auto refused = a.run([] {
    Action s = act("social");
    s.id = "google";
    return s;
  }());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Only web addresses that begin with https:// can be opened");
  EXPECT_TRUE(polls.empty());

  int reopened = 0;
  a.account.reopen_client = [&] { ++reopened; };
  Action done = act("social_complete");
  done.comment = R"({"id":"u1","name":"Ann","email":"ann@example.com","provider":"google"})";
  ASSERT_TRUE(a.run(done));
  EXPECT_EQ(reopened, 1);
  EXPECT_TRUE(a.state().authenticated);
  EXPECT_EQ(a.state().account_name, "Ann");
  EXPECT_EQ(a.registrations, 1);
  done.comment = "{";
  EXPECT_FALSE(a.run(done));
}

TEST(Account, ConfigureApi) {
  Account a;
  a.account.session_open = true;
  Action configure = act("configure_api");
  configure.notes = "https://other.example.com";
  EXPECT_EQ(a.run(configure).error().message(), "Stop hosting and disconnect before changing the API");
  EXPECT_TRUE(a.service.calls.empty());
  a.account.session_open = false;
  ASSERT_TRUE(a.run(configure));
  EXPECT_EQ(a.service.calls, std::vector<std::string>{"set_address https://other.example.com"});
  EXPECT_EQ(a.state().identity, "Awaiting API registration");
  EXPECT_EQ(a.registrations, 1);
}

TEST(Account, OtherNamesAreNotHandledHere) {
  Account a;
  EXPECT_FALSE(run_account_action(a.ctx, a.account, act("connect")).has_value());
  EXPECT_FALSE(run_account_action(a.ctx, a.account, act("Logout")).has_value());
}

}  // namespace
}  // namespace telvo::launcher
