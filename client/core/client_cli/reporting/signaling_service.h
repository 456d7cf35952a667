// The program's ReportService: the online-service client of the data folder.
#pragma once

#include "client_cli/reporting/service.h"

#include <memory>

namespace telvo::reporting {

std::shared_ptr<ReportService> online_report_service();

}  // namespace telvo::reporting
