// An in-process double of the online service's report requests: records
// every heartbeat body and upload, answers from scripted replies, and can
// run a hook while a request is "in flight".
#pragma once

#include "client_cli/reporting/service.h"

#include <nlohmann/json.hpp>

#include <deque>
#include <functional>
#include <mutex>
#include <vector>

namespace telvo::reporting::testing {

struct FakeReportState {
  std::mutex mutex;
  std::optional<SignedInUser> user;
  bool open_fails = false;
  // Replies in order; when empty, heartbeats answer {} and uploads accept all.
  std::deque<common::Result<nlohmann::json>> heartbeat_replies;
  std::deque<common::Error> upload_failures;  // next uploads fail with these
  std::function<void()> during_request;       // runs inside each request
  std::vector<nlohmann::json> heartbeats;     // bodies as sent (parsed back from compact JSON)
  std::vector<std::string> heartbeat_texts;   // the compact JSON texts
  std::vector<nlohmann::json> uploads;        // each "records" array
  int opened = 0;
};

class FakeReportService final : public ReportService {
public:
  FakeReportService() : state_(std::make_shared<FakeReportState>()) {}
  FakeReportState& state() { return *state_; }
  common::Result<std::unique_ptr<ReportClient>> open_client(const std::filesystem::path& data_dir) override;

private:
  std::shared_ptr<FakeReportState> state_;
};

}  // namespace telvo::reporting::testing
