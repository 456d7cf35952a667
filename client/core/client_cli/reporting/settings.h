// The reporting settings of the settings table, the name under which this
// PC reports, and the program's version and platform texts that every
// report carries.
//
//   "reporting.email"          the confirmed coordinator address; reporting is on when not empty
//   "reporting.include_notes"  "true" or "false": Work Done comments go into uploaded records
//   "reporting.confirmed_at"   decimal Unix seconds of the confirmation, or empty
#pragma once

#include "common/error.h"
#include "connections/records/timestamp.h"
#include "connections/store/local_store.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace telvo::reporting {

inline constexpr std::string_view kAppVersion = "0.2.5";
inline constexpr std::string_view kReporterOs = "windows";
inline constexpr std::size_t kMaxDeviceNameChars = 120;

struct ReportingSettings {
  std::string email;
  bool include_notes = true;               // false only for the exact text "false"
  std::optional<std::int64_t> confirmed_at;  // Unix seconds

  friend bool operator==(const ReportingSettings&, const ReportingSettings&) = default;
};

// Reads the three settings. A missing key gives its default; a store error
// is returned, so that callers that change data on what they read (the
// upload pass, the heartbeat) can leave everything as it is and try later.
common::Result<ReportingSettings> read_settings(const sqlite::LocalStore& store);

// The settings for display: a store error counts like missing keys.
ReportingSettings load_settings(const sqlite::LocalStore& store);

// Writes "reporting.email" and "reporting.include_notes" in one transaction.
common::Result<void> store_settings(const sqlite::LocalStore& store, std::string_view email, bool include_notes);

// Writes "reporting.confirmed_at": the Unix seconds in decimal, or empty
// text for none.
common::Result<void> store_confirmed_at(const sqlite::LocalStore& store,
                                        const std::optional<library::Timestamp>& at);

// The text of "reporting.confirmed_at" read back: a decimal integer with an
// optional sign after trimming white space, else none.
std::optional<std::int64_t> parse_confirmed_at(std::string_view text);

// This computer's name for reports (signaling::computer_name: COMPUTERNAME
// when set and valid UTF-8, an empty value included, else the system's host
// name), else empty; cut to its first 120 characters.
std::string device_name();

}  // namespace telvo::reporting
