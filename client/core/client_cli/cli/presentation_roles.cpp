#include "client_cli/cli/presentation_roles.h"

#include "client_cli/cli/entry.h"
#include "client_cli/presentation/watch_bridge.h"
#include "client_cli/presentation/watch_child.h"
#include "client_cli/presentation_ui/event_loop.h"
#include "client_cli/presentation_ui/windows.h"
#include "presentation/watch/watch.h"

#include <memory>
#include <mutex>
#include <optional>

namespace telvo::main {

namespace {

class AttendeeSession final : public presentation::WatchSession {
public:
  AttendeeSession(std::unique_ptr<presentation::WatchBridge> bridge,
                  std::unique_ptr<presentation::watch::WatchHandle> handle)
      : bridge(std::move(bridge)), handle(std::move(handle)) {}
  ~AttendeeSession() override { stop(); }
  void stop() override {
    if (handle) {
      presentation::watch::stop_watch(*handle);
      std::lock_guard lock(handle->state->mutex);
      last_state = handle->state->data;
    }
    handle.reset();
    if (bridge) bridge->stop();
  }
  std::optional<common::Error> failure_before_watching() const override {
    if (!last_state || last_state->state != "error" || (bridge && bridge->saw_watching())) return std::nullopt;
    return common::Error(last_state->error_text);
  }
  std::unique_ptr<presentation::WatchBridge> bridge;
  std::unique_ptr<presentation::watch::WatchHandle> handle;
  // The session's state as its threads left it.
  std::optional<presentation::watch::WatchStateData> last_state;
};

}  // namespace

presentation::PresentRecord record_options(const CliCommand::PresentRecord& parsed, bool system_audio) {
  presentation::PresentRecord o;
  o.output = parsed.output;
  o.broadcast = parsed.broadcast;
  o.screen = parsed.screen;
  o.fps = parsed.fps;
  o.system_audio = system_audio;
  o.mic = parsed.mic;
  o.separate_tracks = parsed.separate_tracks;
  o.camera = parsed.camera;
  o.camera_corner = parsed.camera_corner;
  o.record_dir = parsed.record_dir;
  return o;
}

common::Result<void> run_record_role(const CliCommand::PresentRecord& parsed, bool system_audio) {
  auto done = presentation::run_record(record_options(parsed, system_audio), media_record_ports());
  // A box a side thread asked for after the windows closed.
  show_posted_boxes();
  return done;
}

common::Result<void> run_watch_role() {
  std::unique_ptr<presentation_ui::EventLoop> loop;
  // The command reader may outlive the loop: it keeps the proxy, which
  // drops events once the loop has ended.
  auto proxy = std::make_shared<presentation_ui::EventLoopProxy>();
  presentation::WatchPorts ports;
  ports.prepare = [&]() -> common::Result<void> {
    auto made = presentation_ui::create_event_loop();
    if (!made) return std::unexpected(made.error());
    loop = std::move(*made);
    *proxy = loop->proxy();
    return {};
  };
  ports.post_ui = [proxy](nlohmann::json state) {
    if (proxy->shared) (void)proxy->send(presentation_ui::AppStateEvent{std::move(state)});
  };
  ports.start_session =
      [](presentation::WatchSetup setup) -> common::Result<std::shared_ptr<presentation::WatchSession>> {
    auto bridge = std::make_unique<presentation::WatchBridge>(std::move(setup.events), std::move(setup.commands));
    auto started = presentation::watch::start_watch(std::move(setup.secrets.credentials), std::move(setup.secrets.id),
                                                    bridge->take_session_events(), bridge->take_session_commands());
    if (!started) {
      bridge->stop();
      return std::unexpected(started.error());
    }
    return std::make_shared<AttendeeSession>(std::move(bridge), std::move(*started));
  };
  ports.run_window = [&loop](const std::shared_ptr<presentation::WatchSession>& session,
                             const std::optional<std::filesystem::path>& record_dir) -> common::Result<void> {
    auto& attendee = static_cast<AttendeeSession&>(*session);
    return presentation_ui::open_watch_window(*loop, *attendee.handle, record_dir);
  };
  ports.message_box = [](const std::string& title, const std::string& text) { show_error_box(title, text); };
  return presentation::run_watch(ports);
}

bool is_presentation_role(std::span<const std::string> args) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--data-dir") {
      ++i;
      continue;
    }
    if (arg.starts_with("--data-dir=")) continue;
    return arg == "present-record" || arg == "present-watch";
  }
  return false;
}

}  // namespace telvo::main
