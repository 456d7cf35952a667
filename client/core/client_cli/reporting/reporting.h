// Coordinator reports and the connection analysis page, the operations the
// launcher calls: the reporting settings and device name (settings.h), the
// upload pass (upload.h, signaling_service.h) and the analysis page
// (analysis_page.h).
#pragma once

#include "client_cli/reporting/settings.h"
#include "client_cli/reporting/signaling_service.h"
#include "client_cli/reporting/upload.h"
