#include "client_cli/host/console_resolution.h"

#include "capture/desktop.h"
#include "windows_host/pipe/host_client.h"

#include <mutex>

namespace telvo::lib {
namespace {

class MachineConsoleDisplay final : public ConsoleDisplay {
public:
  // A process stays in the login session it started in, and a session's
  // remoteness is fixed when it is made: read once, not on every frame.
  bool is_remote_session() override {
    std::call_once(remote_read_, [this] { remote_ = capture::is_remote_session(); });
    return remote_;
  }
  bool default_desktop_usable() override { return capture::default_desktop_usable(); }
  bool is_moved_console_session() override { return windows_host::is_moved_console_session(); }
  capture::ResolutionOutcome set_display_resolution(std::uint32_t width, std::uint32_t height) override {
    return capture::set_display_resolution(width, height);
  }
  bool restore_display_mode() override { return capture::restore_display_mode(); }
  std::string describe_display_modes() override { return capture::describe_display_modes(); }

private:
  std::once_flag remote_read_;
  bool remote_ = false;
};

}  // namespace

std::shared_ptr<ConsoleDisplay> make_console_display() { return std::make_shared<MachineConsoleDisplay>(); }

}  // namespace telvo::lib
