#include "client_cli/reporting/signaling_service.h"

#include <nlohmann/json.hpp>

namespace telvo::reporting {
namespace {

// Until the online-service client's report requests are available every
// attempt fails, which the heartbeat counts as a network failure (nothing is
// lost) and the upload pass returns as its error.
class UnavailableService final : public ReportService {
public:
  common::Result<std::unique_ptr<ReportClient>> open_client(const std::filesystem::path&) override {
    return common::fail("Cannot reach signaling API; check its address, VPN, and HTTPS certificate");
  }
};

}  // namespace

std::shared_ptr<ReportService> online_report_service() { return std::make_shared<UnavailableService>(); }

}  // namespace telvo::reporting
