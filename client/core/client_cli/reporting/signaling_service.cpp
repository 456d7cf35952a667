#include "client_cli/reporting/signaling_service.h"

#include "connections/signaling/report_client.h"

#include <nlohmann/json.hpp>

namespace telvo::reporting {
namespace {

class SignalingReportClient final : public ReportClient {
public:
  explicit SignalingReportClient(signaling::SignalingClient client) : client_(std::move(client)) {}

  std::optional<SignedInUser> signed_in_user() const override {
    if (!client_.user) return std::nullopt;
    return SignedInUser{client_.user->name, client_.user->email};
  }

  common::Result<nlohmann::json> send_activity_heartbeat(const nlohmann::json& body) override {
    auto reply = signaling::send_activity_heartbeat(client_, body);
    if (!reply) return std::unexpected(common::Error(reply.error()));
    return std::move(*reply);
  }

  common::Result<std::uint64_t> upload_reports(const nlohmann::json& records) override {
    auto accepted = signaling::upload_reports(client_, records);
    if (!accepted) return std::unexpected(common::Error(accepted.error()));
    return *accepted;
  }

private:
  signaling::SignalingClient client_;
};

class SignalingReportService final : public ReportService {
public:
  common::Result<std::unique_ptr<ReportClient>> open_client(const std::filesystem::path& data_dir) override {
    auto client = signaling::open_client(data_dir);
    if (!client) return std::unexpected(common::Error(client.error()));
    return report_client_for(std::move(*client));
  }
};

}  // namespace

std::shared_ptr<ReportService> online_report_service() { return std::make_shared<SignalingReportService>(); }

std::unique_ptr<ReportClient> report_client_for(signaling::SignalingClient client) {
  return std::make_unique<SignalingReportClient>(std::move(client));
}

common::Result<ReportUploadSummary> upload_pending(const signaling::SignalingClient& client,
                                                   const sqlite::LocalStore& store) {
  auto reports = report_client_for(client);
  return upload_pending(*reports, store);
}

}  // namespace telvo::reporting
