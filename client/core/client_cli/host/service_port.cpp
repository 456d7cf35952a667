// The session's host-service port over the service pipe client.
#include "client_cli/host/ports.h"
#include "client_cli/host/service_port.h"

#include "windows_host/pipe/host_client.h"

namespace telvo::lib {
namespace {

class PipeHostService final : public HostServicePort {
public:
  explicit PipeHostService(windows_host::HostServiceClient client) : client_(std::move(client)) {}

  bool enrolled() const override { return client_.enrolled(); }
  bool sas_allowed() const override { return client_.sas_allowed(); }
  bool is_agent_active() const override { return client_.is_agent_active(); }
  std::uint8_t query_status() override { return client_.query_status(); }
  common::Result<void> start_signin() override { return lift(client_.start_signin()); }
  common::Result<capture::CapturedFrame> capture_signin_frame() override {
    auto frame = client_.capture_signin_frame();
    if (!frame) return std::unexpected(frame.error().to_error());
    return std::move(*frame);
  }
  void release_signin() override { client_.release_signin(); }
  common::Result<void> send_signin_input(const InputEvent& event) override {
    return lift(client_.send_signin_input(event));
  }
  common::Result<void> send_secure_attention() override { return lift(client_.send_secure_attention()); }
  common::Result<std::uint8_t> transfer_console(std::uint8_t mode) override {
    auto moved = client_.transfer_console(mode);
    if (!moved) return std::unexpected(moved.error().to_error());
    return *moved;
  }
  void release_and_lock() override { client_.release_and_lock(); }

private:
  static common::Result<void> lift(const windows_host::PipeResult<void>& result) {
    if (!result) return std::unexpected(result.error().to_error());
    return {};
  }
  windows_host::HostServiceClient client_;
};

}  // namespace

common::Result<std::shared_ptr<HostServicePort>> spawn_host_service(bool enabled) {
  auto client = windows_host::spawn_service_worker(enabled);
  if (!client) return std::unexpected(client.error().to_error());
  return std::make_shared<PipeHostService>(std::move(*client));
}

}  // namespace telvo::lib
