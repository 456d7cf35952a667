// The connection analysis page: one self-contained HTML file,
// "connection-analysis.html" in the data folder's "data" folder, built from
// the embedded template and the session history. The page's own script
// computes every view, the CSV export and the printed service report.
//
//   auto path = reporting::write_analysis_page(data_dir, user.name, user.email);
#pragma once

#include "common/error.h"
#include "connections/records/records.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace telvo::reporting {

inline constexpr std::string_view kApplicationTitle = "OVRA Telvo";
inline constexpr std::string_view kReportPlaceholder = "/*__REPORT_DATA__*/";

// One history row as the page uses it.
struct ConnectionReport {
  std::string history_id;
  std::string device_id;    // display form
  std::string device_name;  // saved name, else "Device " + display form
  std::string account_name;
  std::string account_email;
  std::string connected_at;                   // RFC 3339 UTC
  std::optional<std::string> disconnected_at;
  std::optional<std::uint64_t> duration_seconds;
  std::string direction;  // "Incoming" or "Outgoing"
  std::string status;     // "Active", "Completed", "Interrupted" or "Failed"
  std::string work_done;
  bool service_report_eligible = false;  // completed and at least 61 s long
};

struct AnalysisReport {
  std::string application_title{kApplicationTitle};
  std::string printed_by_name;   // trimmed
  std::string printed_by_email;  // trimmed, A-Z in lower case
  std::string generated_at;
  std::vector<ConnectionReport> records;  // newest first
};

// The page's record of `row`; `names` maps Device ID texts to saved names.
ConnectionReport connection_report(const library::History& row, const std::map<std::string, std::string>& names);

// The report of `rows` (newest first) printed by the given user.
AnalysisReport analysis_report(const std::vector<library::History>& rows,
                               const std::map<std::string, std::string>& names, std::string_view name,
                               std::string_view email, const library::Timestamp& now);

// Compact JSON, keys in the fixed order of the page's data.
std::string analysis_report_json(const AnalysisReport& report);

// `json` made safe inside a script element: < > & U+2028 U+2029 as \u
// escapes, which stand for the same characters inside JSON strings.
std::string escape_for_script(std::string_view json);

// The page template: HTML in English with CRLF line endings, ending in a
// CRLF, holding the placeholder once.
const std::string& analysis_page_template();

// The template with every placeholder replaced by the escaped report.
std::string render_analysis_page(const AnalysisReport& report);

// Builds the report from the data folder's library and writes the page;
// returns its path. A store failure writes nothing; a failed write is
// "Cannot write <path>" with the system error as its cause.
common::Result<std::filesystem::path> write_analysis_page(const std::filesystem::path& data_dir,
                                                          std::string_view name, std::string_view email);

}  // namespace telvo::reporting
