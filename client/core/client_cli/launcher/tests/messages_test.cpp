/*
 * Checks the launcher's text and rule functions through their return values, mostly with tables of
 * input and expected result. The first part turns internal errors and stored sessions into the
 * sentences a user reads. The middle part covers the reporting fields, the name and email check
 * and the rules for naming a recording. The last part writes real log files into a temporary
 * folder and reads them back. The tests share no state, so their order does not matter; many
 * compare whole strings, so a changed word in a sentence must be changed here too.
 */
#include "client_cli/launcher/messages.h"

#include "client_cli/launcher/access.h"
#include "client_cli/launcher/client_log.h"
#include "client_cli/launcher/state.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <regex>

namespace telvo::launcher {
namespace {

namespace fs = std::filesystem;

// Errors are recognised by a part of their text, and several may lead to one sentence: offline,
// unavailable and rejected all read as a device that is currently unavailable. Text that fits no
// rule, the empty one included, gets the general sentence, so the raw error is not shown.
TEST(ActionErrorMessage, ConnectTable) {
  const std::pair<const char*, const char*> cases[] = {
      {"Device 123 is already open or pending", "This Remote ID already has an open or pending session. Switch to its viewer window."},
      {"The four-session limit has been reached; disconnect one session first",
       "Four sessions are already open or pending. Disconnect one before opening another."},
      {"This is your own Remote ID", "Enter another computer's Remote ID."},
      {"Enter a valid 9-digit Remote ID", "Please enter a valid 9-digit Remote ID."},
      {"Remote device not found", "Remote device not found. Please check the ID and try again."},
      {"device offline", "The remote device is currently unavailable."},
      {"Service unavailable", "The remote device is currently unavailable."},
      {"request rejected", "The remote device is currently unavailable."},
      // The first rule that applies wins.
      {"valid 9-digit ID not found", "Please enter a valid 9-digit Remote ID."},
      // Letter case as written.
      {"NOT FOUND", "Connection failed. Please check the Remote ID and try again."},
      {"", "Connection failed. Please check the Remote ID and try again."},
  };
  for (const auto& [error, sentence] : cases) EXPECT_EQ(action_error_message("connect", error), sentence) << error;
}

// Outside connect, the action picks the sentence and the error text refines it. The same "x" gives
// a different answer for accept, logout and verify_otp, for example. Text about a valid 9-digit ID
// is recognised under history too. Action names are compared with their case, so "Save" falls
// through to the general sentence although "save" knows that error.
TEST(ActionErrorMessage, OtherActionsTable) {
  struct Case {
    const char* action;
    const char* error;
    const char* sentence;
  };
  const Case cases[] = {
      {"history", "anything", "The requested operation could not be completed."},
      {"history", "need a valid 9-digit ID", "Please enter a valid 9-digit Remote ID."},
      {"save", "Device ID already exists; edit the saved entry", "This Remote ID is already in the Connection List."},
      {"save", "Name is required and must be at most 256 bytes", "Enter a connection name."},
      {"save", "disk full", "The connection could not be saved. Check the details and try again."},
      {"accept", "x", "The incoming connection could not be prepared."},
      {"social", "x", "Social sign-in is unavailable or is not configured on the signaling server."},
      {"logout", "x", "Sign out could not be completed."},
      {"analytics", "x", "Connection analysis could not be opened. Check your default browser."},
      {"verify_otp", "x", "The verification code is invalid or expired."},
      {"request_otp", "user not invited", "This email address is not invited to the pilot. Contact the administrator."},
      {"request_otp", "Too many requests", "Please wait one minute before trying again."},
      {"request_otp", "Wait before asking again", "Please wait one minute before trying again."},
      {"request_otp", "Enter a valid email", "Enter a valid email address and a name for registration."},
      {"request_otp", "HTTP 500",
       "The server did not confirm delivery. If the code arrived, enter it below; otherwise cancel and try again."},
      {"play_recording", "Recording is not finished",
       "This recording is not finished. Disconnect the session before playing it."},
      {"play_recording", "x",
       "Could not play the recording. Select a completed AVI in the recording folder and check that a video "
       "player is installed."},
      {"Save", "already exists", "The requested operation could not be completed."},
  };
  for (const Case& c : cases) EXPECT_EQ(action_error_message(c.action, c.error), c.sentence) << c.action << ": " << c.error;
}

// Unlike the action errors, these are matched without regard to case: "SIGN IN" and "TIMED OUT"
// are recognised. An unknown error is passed on in its own spelling, which is why "Odd Reply"
// keeps its capitals, behind an introduction chosen by the action.
TEST(ReportErrorMessage, Table) {
  struct Case {
    const char* action;
    const char* error;
    const char* sentence;
  };
  const Case cases[] = {
      {"report_verify", "Please SIGN IN", "Sign in first, then set up online reports."},
      {"report_request_code", "Not a valid reporting email", "Enter a valid coordinator email address."},
      {"report_request_code", "Reports require HTTPS", "Online reports need the HTTPS server address. Check the API address."},
      {"report_request_code", "Address must be https",
       "Online reports need the HTTPS server address. Check the API address."},
      {"report_notes", "device not registered",
       "This PC is not registered with the server yet. Wait until it shows online, then try again."},
      {"report_request_code", "Wait a minute",
       "A code was sent less than a minute ago. Check the inbox, or wait a minute and try again."},
      {"report_request_code", "Email service unavailable",
       "The reports server could not send the email. Try again later or contact the administrator."},
      {"report_verify", "HTTP 404",
       "The online reports service is not available on the server. Contact the administrator."},
      {"report_verify", "Invalid or expired code", "The code is wrong or has expired. Cancel and ask for a new code."},
      {"report_verify", "Request TIMED OUT",
       "Could not reach the reports server. Check the internet connection and try again."},
      {"report_verify", "Cannot reach host", "Could not reach the reports server. Check the internet connection and try again."},
      {"report_verify", "Odd Reply", "Could not confirm the code: Odd Reply"},
      {"report_request_code", "Odd Reply", "Could not send the confirmation code: Odd Reply"},
      {"report_disable", "Odd Reply", "Online reports: Odd Reply"},
  };
  for (const Case& c : cases) EXPECT_EQ(report_error_message(c.action, c.error), c.sentence) << c.error;
}

// The limit counts characters, not bytes. The error has 150 one-byte letters and then 150 two-byte
// ones, so the first 160 characters are the 150 letters and ten of the others, 170 bytes in all. A
// cut at 160 bytes would keep only five of them, and at an odd position it would split one.
TEST(ReportErrorMessage, KeepsTheFirst160CharactersOfAnUnknownError) {
  std::string error;
  for (int i = 0; i < 150; ++i) error += "a";
  for (int i = 0; i < 150; ++i) error += "\u00e9";  // two bytes each
  const std::string sentence = report_error_message("report_verify", error);
  std::string expected = "Could not confirm the code: " + std::string(150, 'a');
  for (int i = 0; i < 10; ++i) expected += "\u00e9";
  EXPECT_EQ(sentence, expected);
}

// Duration is written as hours, minutes and seconds: 3725 is 1 * 3600 + 2 * 60 + 5, so 01:02:05.
// Hours have at least two digits but are not cut or turned into days, as 360000 seconds show with
// 100:00:00. An unknown duration is a dash, which keeps it apart from a session of zero seconds.
TEST(LastConnection, Texts) {
  EXPECT_EQ(duration_text(std::nullopt), "\u2014");
  EXPECT_EQ(duration_text(0), "00:00:00");
  EXPECT_EQ(duration_text(3725), "01:02:05");
  EXPECT_EQ(duration_text(360000), "100:00:00");

  // A saved device without a connection time does not count, so a list holding just this one reads
  // like an empty list.
  library::SavedDevice never;
  never.device_id = *connections::parse_device_id("111111111");
  never.display_name = "Never";
  EXPECT_EQ(last_connection_text({}), "Last connection: None yet");
  EXPECT_EQ(last_connection_text({never}), "Last connection: None yet");

  // Copied from the device above and given a connection time, which is what makes it eligible. It
  // is placed second in the list to show that the entry before it is passed over.
  library::SavedDevice office = never;
  office.device_id = *connections::parse_device_id("123456789");
  office.display_name = "Office";
  office.last_connected_at = library::Timestamp{1000, 0};
  EXPECT_EQ(last_connection_text({never, office}), "Last connection: Office   123-456-789   Duration \u2014");
  // With a duration and a comment present, 61 seconds become 00:01:01 and the last work is
  // appended; without a comment that part is left out altogether.
  office.last_session_duration_seconds = 61;
  office.latest_comment = "Fixed the printer";
  EXPECT_EQ(last_connection_text({never, office}),
            "Last connection: Office   123-456-789   Duration 00:01:01   Last work: Fixed the printer");
}

// Activity reports need the exact text "true" and a coordinator address. The report link is built
// from an HTTPS address by dropping its trailing slashes and adding /reports/, so three slashes at
// the end do not show up in the result.
TEST(ReportingFields, FollowTheSettings) {
  LauncherState s;
  apply_reporting_settings(s, {"boss@example.com", false, "true", "local", "https://svc.example.com///"});
  EXPECT_EQ(s.reporting_email, "boss@example.com");
  EXPECT_FALSE(s.reporting_include_notes);
  EXPECT_TRUE(s.activity_enabled);
  EXPECT_TRUE(s.activity_local);
  EXPECT_EQ(s.reports_url, "https://svc.example.com/reports/");

  // The same state is used again on purpose: values left from the call before, such as the link
  // and the local flag, must be overwritten and not merely left alone when a setting no longer
  // applies.
  apply_reporting_settings(s, {"", true, "true", "remote", "http://127.0.0.1:8080"});
  EXPECT_FALSE(s.activity_enabled);  // no coordinator
  EXPECT_FALSE(s.activity_local);
  EXPECT_EQ(s.reports_url, "");
  // "TRUE" is not "true", so activity stays off even with a coordinator, and a missing service
  // address gives an empty link.
  apply_reporting_settings(s, {"boss@example.com", true, "TRUE", std::nullopt, std::nullopt});
  EXPECT_FALSE(s.activity_enabled);
  EXPECT_EQ(s.reports_url, "");
}

// Both values are trimmed before they are checked, and the limits are in bytes: 100 for the name
// and 254 for the address. Spaces inside a name count, so 50 + 26 + 25 makes 101 and is refused.
// An address needs one @ with text on both sides, no white space, not even a no-break space, and a
// dot in the domain that is neither first nor last. The part "@example.com" has 12 bytes, so 242
// letters before it reach 254 and 243 go over.
TEST(CheckNameEmail, Table) {
  struct Case {
    std::string name;
    std::string email;
    bool ok;
  };
  const Case cases[] = {
      {"Ann", "ann@example.com", true},
      {"  Ann  ", "\tann@example.com\n", true},
      {std::string(100, 'n'), "ann@example.com", true},
      {std::string(101, 'n'), "ann@example.com", false},
      {std::string(50, 'n') + std::string(26, ' ') + std::string(25, 'n'), "a@b.c", false},  // 101 bytes inside
      {"", "ann@example.com", false},
      {"   ", "ann@example.com", false},
      {"Ann", "", false},
      {"Ann", "ann@examplecom", false},
      {"Ann", "ann@.example.com", false},
      {"Ann", "ann@example.com.", false},
      {"Ann", "@example.com", false},
      {"Ann", "ann@", false},
      {"Ann", "ann@exa@mple.com", false},
      {"Ann", "an n@example.com", false},
      {"Ann", "ann@exam\u00a0ple.com", false},
      {"Ann", std::string(243, 'a') + "@example.com", false},  // 255 bytes
      {"Ann", std::string(242, 'a') + "@example.com", true},   // 254 bytes
  };
  for (const Case& c : cases) EXPECT_EQ(check_name_email(c.name, c.email), c.ok) << c.name << " / " << c.email;
}

// The result has two layers: the outer one fails for a bad ID, while an empty inner one means that
// the session is simply not recorded. Callers must keep them apart, because not recording is no
// error.
TEST(Recording, NameRuleAndRefusedSources) {
  testing::TempDir data;
  AccessConfig access;
  access.record_auto_sessions = true;
  access.recording_fps = 5;

  // A session accepted by hand is not recorded, although the setting is on.
  auto none = recording_for_session(data.path(), access, false, "123456789");
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
  // The opposite case: an automatic session with the setting switched off.
  AccessConfig off = access;
  off.record_auto_sessions = false;
  auto also_none = recording_for_session(data.path(), off, true, "123456789");
  ASSERT_TRUE(also_none);
  EXPECT_FALSE(also_none->has_value());

  // With no folder configured, the file goes into recordings under the data folder. Its name is
  // the ID, an underscore and a UTC time, so sessions of one device sort by time.
  auto recorded = recording_for_session(data.path(), access, true, "123456789");
  ASSERT_TRUE(recorded);
  ASSERT_TRUE(recorded->has_value());
  const recording::RecordingConfig& config = **recorded;
  EXPECT_EQ(config.fps, 5);
  EXPECT_EQ(config.path.parent_path(), data.path() / "recordings");
  EXPECT_TRUE(std::regex_match(config.path.filename().string(), std::regex(R"(123456789_\d{8}-\d{6}Z\.avi)")))
      << config.path;

  // A configured folder replaces the default one entirely; nothing of the data path is kept.
  access.recording_directory = "/srv/rec";
  auto elsewhere = recording_for_session(data.path(), access, true, "123456789");
  ASSERT_TRUE(elsewhere && elsewhere->has_value());
  EXPECT_EQ((*elsewhere)->path.parent_path(), fs::path("/srv/rec"));

  // The ID comes from the online service: only a nine-digit Remote ID
  // names the file, whether or not the session is recorded.
  for (const char* bad : {"../../etc/cron.d/x", "123-456-789", "12345678", "7ZZZZZZZZZZZZZZZZZZZZZZZZZ*", "",
                          "123456789/", "123456789\n"}) {
    // The false case matters as well: the ID is checked before the decision not to record, so a
    // bad one cannot pass as "nothing to record".
    for (bool automatic : {true, false}) {
      auto refused = recording_for_session(data.path(), access, automatic, bad);
      ASSERT_FALSE(refused) << bad;
      EXPECT_EQ(refused.error().message(), "The connection request does not name a valid Remote ID");
    }
  }
  // The plain nine digits pass the same rule, which shows that the refusals above are not a
  // general failure.
  EXPECT_TRUE(requesting_remote_id("123456789"));
}

// The text has a fixed width with padded fields, so 1 March at 8:05:09 becomes 20240301-080509Z.
TEST(Recording, TimeStamp) {
  using namespace std::chrono;
  const sys_seconds t = sys_days{2024y / March / 1} + 8h + 5min + 9s;
  EXPECT_EQ(recording_timestamp(t), "20240301-080509Z");
  EXPECT_EQ(recording_timestamp(sys_days{1970y / January / 1}), "19700101-000000Z");
  // This is the last second that fits four year digits. Years beyond that, or before zero, give a
  // fixed text instead of a name with another width.
  EXPECT_EQ(recording_timestamp(sys_days{9999y / December / 31} + 23h + 59min + 59s), "99991231-235959Z");
  EXPECT_EQ(recording_timestamp(sys_days{year{12000} / January / 1}), "unknown-time");
  EXPECT_EQ(recording_timestamp(sys_days{year{-1} / January / 1}), "unknown-time");
}

// An error is logged with its causes joined by colons, so A caused by B reads "A: B". The
// expression must match the whole file, which proves that the two calls append one line each, in
// order, and that nothing else is written.
TEST(ClientLog, ErrorLineWithCauses) {
  testing::TempDir data;
  // Taken before the logging, so the second found in the line can be equal or later but not
  // earlier.
  const auto before = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  log_error(data.path(), "registration", common::Error("A", common::Error("B")));
  log_route_selection(data.path(), "sess-1", "Direct TLS");
  const std::string log = testing::read_file(client_log_path(data.path()));
  std::smatch m;
  ASSERT_TRUE(std::regex_match(log, m, std::regex("(\\d+) registration: A: B\nsession sess-1: selected Direct TLS\n")))
      << log;
  EXPECT_GE(std::stoll(m[1].str()), before);
  // The mask leaves just the permission bits to compare. Folder and file must be open to the owner
  // alone, because the log names sessions and errors of this user.
  EXPECT_EQ(fs::status(data.path() / "logs").permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(client_log_path(data.path())).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // A time before the epoch is written as 0, so the line still starts with plain digits.
  EXPECT_EQ(error_log_line(-5, "x", common::Error("y")), "0 x: y\n");
}

// A file placed where the folder belongs makes creating it impossible. Logging is a side task, so
// the failure must neither throw into the caller nor alter the file that is in the way.
TEST(ClientLog, AFolderThatCannotBeCreatedLeavesNoTrace) {
  testing::TempDir data;
  testing::write_file(data / "logs", "a file where the folder belongs");
  EXPECT_NO_THROW(log_error(data.path(), "registration", common::Error("A")));
  EXPECT_EQ(testing::read_file(data / "logs"), "a file where the folder belongs");
}

}  // namespace
}  // namespace telvo::launcher
