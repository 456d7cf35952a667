// Coordinator reports: the record uploaded for one finished session and the
// upload pass that sends the report queue in batches.
//
//   auto summary = reporting::upload_pending(*client, store);
//   if (summary && summary->not_confirmed) { /* turn reporting off locally */ }
#pragma once

#include "client_cli/reporting/service.h"
#include "common/error.h"
#include "connections/store/local_store.h"
#include "connections/store/settings.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string_view>

namespace telvo::reporting {

inline constexpr std::int64_t kUploadBatch = 50;

struct ReportUploadSummary {
  std::uint64_t uploaded = 0;   // records accepted in this pass
  std::uint64_t remaining = 0;  // queued finished sessions left
  bool not_confirmed = false;   // the service no longer accepts the address for this PC

  friend bool operator==(const ReportUploadSummary&, const ReportUploadSummary&) = default;
};

// The uploaded object of one queued history row, keys in byte order:
// accountEmail, accountName, appVersion, connectedAt, direction,
// disconnectedAt, durationSeconds, id, reason, remoteId, remoteName,
// reporterName, reporterOs, status, workNote.
nlohmann::json report_record(const sqlite::ReportEntry& entry, std::string_view remote_name, bool include_notes);

// One upload pass. Reporting off (no address): the queue is emptied.
// Otherwise sessions begun before the confirmation are dropped unsent and the
// rest go out 50 at a time; each accepted batch leaves the queue by its
// exact (history id, queued_at) pairs. An upload refused with "not
// confirmed" ends the pass normally with not_confirmed set and the batch
// still queued. A settings read error ends the pass before anything changes.
common::Result<ReportUploadSummary> upload_pending(ReportClient& client, const sqlite::LocalStore& store);

}  // namespace telvo::reporting
