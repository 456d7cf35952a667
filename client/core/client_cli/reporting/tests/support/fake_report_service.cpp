#include "client_cli/reporting/tests/support/fake_report_service.h"

namespace telvo::reporting::testing {
namespace {

class FakeClient final : public ReportClient {
public:
  explicit FakeClient(std::shared_ptr<FakeReportState> state) : state_(std::move(state)) {}

  std::optional<SignedInUser> signed_in_user() const override {
    std::lock_guard lock(state_->mutex);
    return state_->user;
  }

  common::Result<nlohmann::json> send_activity_heartbeat(const nlohmann::json& body) override {
    std::function<void()> hook;
    {
      std::lock_guard lock(state_->mutex);
      std::string text = body.dump();
      state_->heartbeat_texts.push_back(text);
      state_->heartbeats.push_back(nlohmann::json::parse(text));
      hook = state_->during_request;
    }
    if (hook) hook();
    std::lock_guard lock(state_->mutex);
    if (state_->heartbeat_replies.empty()) return nlohmann::json::object();
    auto reply = std::move(state_->heartbeat_replies.front());
    state_->heartbeat_replies.pop_front();
    return reply;
  }

  common::Result<std::uint64_t> upload_reports(const nlohmann::json& records) override {
    std::function<void()> hook;
    {
      std::lock_guard lock(state_->mutex);
      state_->uploads.push_back(records);
      hook = state_->during_request;
    }
    if (hook) hook();
    std::lock_guard lock(state_->mutex);
    if (!state_->upload_failures.empty()) {
      auto e = std::move(state_->upload_failures.front());
      state_->upload_failures.pop_front();
      return std::unexpected(std::move(e));
    }
    return records.size();
  }

private:
  std::shared_ptr<FakeReportState> state_;
};

}  // namespace

common::Result<std::unique_ptr<ReportClient>> FakeReportService::open_client(const std::filesystem::path&) {
  std::lock_guard lock(state_->mutex);
  ++state_->opened;
  if (state_->open_fails) return common::fail("This PC is not registered yet");
  return std::unique_ptr<ReportClient>(std::make_unique<FakeClient>(state_));
}

}  // namespace telvo::reporting::testing
