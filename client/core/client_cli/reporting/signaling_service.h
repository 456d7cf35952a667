// The program's ReportService and ReportClient: the online-service client
// of the data folder and its report requests.
//
//   auto summary = reporting::upload_pending(signaling_client, store);
#pragma once

#include "client_cli/reporting/service.h"
#include "client_cli/reporting/upload.h"
#include "connections/signaling/client.h"

#include <memory>

namespace telvo::reporting {

// Opens signaling::open_client(data_dir) for every attempt.
std::shared_ptr<ReportService> online_report_service();

// The report requests of an already opened client (the launcher's copy).
std::unique_ptr<ReportClient> report_client_for(signaling::SignalingClient client);

// upload_pending through the report requests of `client`.
common::Result<ReportUploadSummary> upload_pending(const signaling::SignalingClient& client,
                                                   const sqlite::LocalStore& store);

}  // namespace telvo::reporting
