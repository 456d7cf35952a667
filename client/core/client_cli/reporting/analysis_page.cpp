#include "client_cli/reporting/analysis_page.h"

#include "client_cli/launcher/access.h"
#include "common/atomic_file.h"
#include "connections/records/json_writer.h"
#include "connections/records/text.h"
#include "connections/store/history.h"
#include "connections/store/saved_devices.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace telvo::reporting {

// The bytes of analysis_page.html, compiled in by the build.
std::string_view analysis_page_source();

namespace {

std::string status_label(library::HistoryStatus s) {
  switch (s) {
    case library::HistoryStatus::Active: return "Active";
    case library::HistoryStatus::Completed: return "Completed";
    case library::HistoryStatus::Interrupted: return "Interrupted";
    case library::HistoryStatus::Failed: return "Failed";
  }
  return "Failed";
}

// Every line ends in CRLF, the last one too.
std::string with_crlf(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 32 + 2);
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r') continue;
    if (c == '\n') out += "\r\n";
    else out.push_back(c);
  }
  if (!out.ends_with("\r\n")) out += "\r\n";
  return out;
}

common::Result<void> write_whole(const std::filesystem::path& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return common::fail(common::errno_text(errno));
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int e = n < 0 ? errno : EIO;
      ::close(fd);
      return common::fail(common::errno_text(e));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return common::fail(common::errno_text(errno));
  return {};
}

}  // namespace

ConnectionReport connection_report(const library::History& row, const std::map<std::string, std::string>& names) {
  ConnectionReport r;
  r.history_id = row.history_id;
  r.device_id = connections::format_device_id(row.device_id);
  auto name = names.find(row.device_id.text());
  r.device_name = name != names.end() ? name->second : "Device " + r.device_id;
  r.account_name = row.account_name;
  r.account_email = row.account_email;
  r.connected_at = library::format_utc_timestamp(row.connected_at);
  if (row.disconnected_at) r.disconnected_at = library::format_utc_timestamp(*row.disconnected_at);
  r.duration_seconds = row.duration_seconds;
  r.direction = row.direction == library::SessionDirection::Incoming ? "Incoming" : "Outgoing";
  r.status = status_label(row.status);
  r.work_done = row.comment;
  r.service_report_eligible =
      row.status == library::HistoryStatus::Completed && row.duration_seconds && *row.duration_seconds >= 61;
  return r;
}

AnalysisReport analysis_report(const std::vector<library::History>& rows,
                               const std::map<std::string, std::string>& names, std::string_view name,
                               std::string_view email, const library::Timestamp& now) {
  AnalysisReport report;
  report.printed_by_name = std::string(connections::trim_ascii(name));
  report.printed_by_email = connections::ascii_lower(connections::trim_ascii(email));
  report.generated_at = library::format_utc_timestamp(now);
  report.records.reserve(rows.size());
  for (const auto& row : rows) report.records.push_back(connection_report(row, names));
  return report;
}

std::string analysis_report_json(const AnalysisReport& report) {
  std::string out;
  connections::ObjectWriter w(out);
  w.text("applicationTitle", report.application_title);
  w.text("printedByName", report.printed_by_name);
  w.text("printedByEmail", report.printed_by_email);
  w.text("generatedAt", report.generated_at);
  w.key("records");
  out.push_back('[');
  for (std::size_t i = 0; i < report.records.size(); ++i) {
    const ConnectionReport& r = report.records[i];
    if (i != 0) out.push_back(',');
    connections::ObjectWriter o(out);
    o.text("historyId", r.history_id);
    o.text("deviceId", r.device_id);
    o.text("deviceName", r.device_name);
    o.text("accountName", r.account_name);
    o.text("accountEmail", r.account_email);
    o.text("connectedAt", r.connected_at);
    o.optional_text("disconnectedAt", r.disconnected_at);
    o.optional_count("durationSeconds", r.duration_seconds);
    o.text("direction", r.direction);
    o.text("status", r.status);
    o.text("workDone", r.work_done);
    o.flag("serviceReportEligible", r.service_report_eligible);
    o.close();
  }
  out.push_back(']');
  w.close();
  return out;
}

std::string escape_for_script(std::string_view json) {
  std::string out;
  out.reserve(json.size() + json.size() / 8);
  for (std::size_t i = 0; i < json.size(); ++i) {
    char c = json[i];
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else if (c == '\xe2' && i + 2 < json.size() && json[i + 1] == '\x80' &&
               (json[i + 2] == '\xa8' || json[i + 2] == '\xa9')) {
      out += json[i + 2] == '\xa8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

const std::string& analysis_page_template() {
  static const std::string text = with_crlf(analysis_page_source());
  return text;
}

std::string render_analysis_page(const AnalysisReport& report) {
  const std::string data = escape_for_script(analysis_report_json(report));
  const std::string& page = analysis_page_template();
  std::string out;
  out.reserve(page.size() + data.size());
  std::size_t from = 0;
  while (true) {
    std::size_t at = page.find(kReportPlaceholder, from);
    if (at == std::string::npos) break;
    out.append(page, from, at - from);
    out += data;
    from = at + kReportPlaceholder.size();
  }
  out.append(page, from, std::string::npos);
  return out;
}

common::Result<std::filesystem::path> write_analysis_page(const std::filesystem::path& data_dir,
                                                          std::string_view name, std::string_view email) {
  const auto store = sqlite::LocalStore::create(data_dir);
  auto devices = sqlite::list_devices(store, "");
  if (!devices) return std::unexpected(devices.error());
  std::map<std::string, std::string> names;
  for (const auto& d : *devices) names.emplace(d.device_id.text(), d.display_name);
  auto rows = sqlite::list_all_history(store);
  if (!rows) return std::unexpected(rows.error());

  const std::string page = render_analysis_page(analysis_report(*rows, names, name, email, library::now_utc()));

  const std::filesystem::path folder = data_dir / "data";
  if (auto made = common::create_directories(folder, 0700); !made) return std::unexpected(made.error());
  const std::filesystem::path path = folder / "connection-analysis.html";
  if (auto written = write_whole(path, page); !written) {
    return std::unexpected(launcher::cannot_write_error(written.error(), path));
  }
  return path;
}

}  // namespace telvo::reporting
