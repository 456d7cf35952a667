#include "client_cli/host/console_resolution.h"

#include "capture/desktop.h"
#include "windows_host/pipe/host_client.h"

namespace telvo::lib {
namespace {

class MachineConsoleDisplay final : public ConsoleDisplay {
public:
  bool is_remote_session() override { return capture::is_remote_session(); }
  bool default_desktop_usable() override { return capture::default_desktop_usable(); }
  bool is_moved_console_session() override { return windows_host::is_moved_console_session(); }
  capture::ResolutionOutcome set_display_resolution(std::uint32_t width, std::uint32_t height) override {
    return capture::set_display_resolution(width, height);
  }
  bool restore_display_mode() override { return capture::restore_display_mode(); }
  std::string describe_display_modes() override { return capture::describe_display_modes(); }
};

}  // namespace

std::shared_ptr<ConsoleDisplay> make_console_display() { return std::make_shared<MachineConsoleDisplay>(); }

}  // namespace telvo::lib
