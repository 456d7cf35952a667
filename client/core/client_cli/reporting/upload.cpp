#include "client_cli/reporting/upload.h"

#include "client_cli/reporting/settings.h"
#include "connections/store/saved_devices.h"

#include <nlohmann/json.hpp>

#include <map>

namespace telvo::reporting {
namespace {

std::string_view direction_text(library::SessionDirection d) {
  return d == library::SessionDirection::Incoming ? "Incoming" : "Outgoing";
}

std::string_view status_label(library::HistoryStatus s) {
  switch (s) {
    case library::HistoryStatus::Active: return "Active";
    case library::HistoryStatus::Completed: return "Completed";
    case library::HistoryStatus::Interrupted: return "Interrupted";
    case library::HistoryStatus::Failed: return "Failed";
  }
  return "Failed";
}

using Pairs = std::vector<std::pair<std::string, std::int64_t>>;

Pairs pairs_of(const std::vector<const sqlite::ReportEntry*>& entries) {
  Pairs out;
  out.reserve(entries.size());
  for (const auto* e : entries) out.emplace_back(e->history.history_id, e->queued_at);
  return out;
}

}  // namespace

nlohmann::json report_record(const sqlite::ReportEntry& entry, std::string_view remote_name, bool include_notes) {
  const library::History& h = entry.history;
  nlohmann::json r = nlohmann::json::object();
  r["accountEmail"] = h.account_email;
  r["accountName"] = h.account_name;
  r["appVersion"] = kAppVersion;
  r["connectedAt"] = library::format_utc_timestamp(h.connected_at);
  r["direction"] = direction_text(h.direction);
  r["disconnectedAt"] = h.disconnected_at ? nlohmann::json(library::format_utc_timestamp(*h.disconnected_at))
                                          : nlohmann::json(nullptr);
  r["durationSeconds"] = h.duration_seconds.value_or(0);
  r["id"] = h.history_id;
  r["reason"] = h.disconnect_reason;
  r["remoteId"] = connections::format_device_id(h.device_id);
  r["remoteName"] = remote_name;
  r["reporterName"] = device_name();
  r["reporterOs"] = kReporterOs;
  r["status"] = status_label(h.status);
  r["workNote"] = include_notes ? h.comment : std::string();
  return r;
}

common::Result<ReportUploadSummary> upload_pending(ReportClient& client, const sqlite::LocalStore& store) {
  auto settings = read_settings(store);
  if (!settings) return std::unexpected(settings.error());
  if (settings->email.empty()) {
    auto cleared = sqlite::clear_report_queue(store);
    if (!cleared) return std::unexpected(cleared.error());
    return ReportUploadSummary{};
  }

  std::int64_t threshold = 0;
  if (settings->confirmed_at) {
    threshold = *settings->confirmed_at;
  } else {
    library::Timestamp now = library::now_utc();
    auto stored = store_confirmed_at(store, now);
    if (!stored) return std::unexpected(stored.error());
    threshold = library::unix_seconds(now);
  }

  std::map<std::string, std::string> names;
  if (auto devices = sqlite::list_devices(store, ""); devices) {
    for (const auto& d : *devices) names.emplace(d.device_id.text(), d.display_name);
  }

  ReportUploadSummary summary;
  while (true) {
    auto batch = sqlite::list_report_queue(store, kUploadBatch);
    if (!batch) return std::unexpected(batch.error());
    if (batch->empty()) break;

    std::vector<const sqlite::ReportEntry*> before, to_send;
    for (const auto& e : *batch) {
      (library::unix_seconds(e.history.connected_at) < threshold ? before : to_send).push_back(&e);
    }
    if (!before.empty()) {
      auto removed = sqlite::remove_reported(store, pairs_of(before));
      if (!removed) return std::unexpected(removed.error());
    }
    if (!to_send.empty()) {
      nlohmann::json records = nlohmann::json::array();
      for (const auto* e : to_send) {
        auto name = names.find(e->history.device_id.text());
        records.push_back(report_record(*e, name == names.end() ? std::string_view() : name->second,
                                        settings->include_notes));
      }
      auto accepted = client.upload_reports(records);
      if (!accepted) {
        if (accepted.error().chain_text().find("not confirmed") != std::string::npos) {
          summary.not_confirmed = true;
          break;
        }
        return std::unexpected(accepted.error());
      }
      auto removed = sqlite::remove_reported(store, pairs_of(to_send));
      if (!removed) return std::unexpected(removed.error());
      summary.uploaded += to_send.size();
    }
    if (static_cast<std::int64_t>(batch->size()) < kUploadBatch) break;
  }

  auto remaining = sqlite::count_report_queue(store);
  if (!remaining) return std::unexpected(remaining.error());
  summary.remaining = static_cast<std::uint64_t>(*remaining);
  return summary;
}

}  // namespace telvo::reporting
