// What activity and reports need of the online service: the signed-in user
// and the two report requests. The program's implementation sits on the
// online-service client (signaling_service.h); tests use a double.
//
//   auto client = service.open_client(data_dir);   // per attempt
//   if (!client) return std::unexpected(client.error());
//   auto reply = (*client)->send_activity_heartbeat(body);
#pragma once

#include "common/error.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace telvo::reporting {

struct SignedInUser {
  std::string name;
  std::string email;
};

// One opened online-service client. Calls block; each runs on the caller's
// thread.
class ReportClient {
public:
  virtual ~ReportClient() = default;
  // The stored signed-in user; none when nobody is signed in.
  virtual std::optional<SignedInUser> signed_in_user() const = 0;
  // POST /api/reports/activity/heartbeat with the compact body (20 s limit);
  // the reply parsed as JSON. Every failure is an error.
  virtual common::Result<nlohmann::json> send_activity_heartbeat(const nlohmann::json& body) = 0;
  // POST /api/reports/upload with {"records": records} (30 s limit); the
  // number accepted. A refusal's error text is the reply body, trimmed.
  virtual common::Result<std::uint64_t> upload_reports(const nlohmann::json& records) = 0;
};

// Opens the client of a data folder (service address, device token,
// signed-in user).
class ReportService {
public:
  virtual ~ReportService() = default;
  virtual common::Result<std::unique_ptr<ReportClient>> open_client(const std::filesystem::path& data_dir) = 0;
};

}  // namespace telvo::reporting
