#include "client_cli/host/environment.h"

#include "client_cli/controller/bench.h"
#include "client_cli/host/client_log.h"
#include "client_cli/host/commands.h"
#include "auxiliary/clipboard/clipboard.h"
#include "client_cli/host/desktop_status.h"
#include "runtime/files/files.h"
#include "client_cli/host/service_port.h"
#include "input/injector.h"
#include "capture/desktop.h"
#include "capture/synthetic.h"

#include <spdlog/spdlog.h>

namespace telvo::lib {
namespace {

// Input injection on a machine where no injector could be had: every event
// fails with the reason, nothing is held.
class UnavailableInput final : public InputPort {
public:
  explicit UnavailableInput(std::string reason) : reason_(std::move(reason)) {}
  void set_display_size(std::uint64_t, std::uint64_t) override {}
  common::Result<void> inject(const InputEvent&) override { return common::fail(reason_); }
  void release_all_held() override {}

private:
  std::string reason_;
};

// The session's injector; dropping it releases whatever is still held.
class InjectorInput final : public InputPort {
public:
  explicit InjectorInput(std::unique_ptr<input::InputBackend> backend) : injector_(std::move(backend)) {}
  void set_display_size(std::uint64_t width, std::uint64_t height) override {
    input::set_display_size(injector_, width, height);
  }
  common::Result<void> inject(const InputEvent& event) override {
    if (auto done = input::inject_event(injector_, event); !done) return std::unexpected(done.error().to_error());
    return {};
  }
  void release_all_held() override { input::release_all_held(injector_); }

private:
  input::InputInjector injector_;
};

// The synthetic Host's input: kept, not injected. With debug logging each
// pointer move is logged with the monotonic time at which it was recorded,
// which the streaming benchmark sets against the Controller's send times.
class RecordedInput final : public InputPort {
public:
  RecordedInput() : injector_(std::make_unique<input::RecordingInputBackend>()) {}
  void set_display_size(std::uint64_t width, std::uint64_t height) override {
    input::set_display_size(injector_, width, height);
  }
  common::Result<void> inject(const InputEvent& event) override {
    if (event.has_mouse_move_event() && spdlog::should_log(spdlog::level::debug)) {
      spdlog::debug("Recorded pointer move to ({}, {}) at {} us", event.mouse_move_event().x(),
                    event.mouse_move_event().y(), monotonic_us());
    }
    if (auto done = input::inject_event(injector_, event); !done) return std::unexpected(done.error().to_error());
    return {};
  }
  void release_all_held() override { input::release_all_held(injector_); }

private:
  input::InputInjector injector_;
};

// The session's clipboard thread; dropping the handle ends it.
class WorkerClipboard final : public ClipboardPort {
public:
  explicit WorkerClipboard(clipboard::ClipboardWorker worker) : worker_(std::move(worker)) {}
  void set_enabled(bool on) override { clipboard::send_request(worker_, clipboard::SetActive{on}); }
  void send_current() override { clipboard::send_request(worker_, clipboard::SendNow{}); }
  void apply(const ClipboardMessage& message) override {
    clipboard::send_request(worker_, clipboard::Remote{message});
  }

private:
  clipboard::ClipboardWorker worker_;
};

// The session's file engine; dropping the handle closes it.
class EngineFiles final : public FilePort {
public:
  explicit EngineFiles(files::FileSession session) : session_(std::move(session)) {}
  std::function<void()> post_peer(FileTransferMessage message) override {
    if (!files::post_peer_message(session_, std::move(message))) return {};
    return [link = session_.link()] { files::prepare_next_step(*link); };
  }

private:
  files::FileSession session_;
};

}  // namespace

HostEnvironment default_host_environment() {
  HostEnvironment env;
  env.host_service = spawn_host_service;
  env.sas_policy = [] { return sas_policy(); };
  env.send_local_sas = [] { return send_local_sas(); };
  env.wake_display = [](bool skip) { return wake_host_display(skip); };
  env.show_desktop = [] { return show_host_desktop(); };
  env.picture_source = [](bool synthetic, std::uint64_t width, std::uint64_t height)
      -> common::Result<std::unique_ptr<capture::ScreenCapturer>> {
    if (synthetic) return std::make_unique<capture::SyntheticCapturer>(width, height);
    auto screen = capture::open_screen_capturer();
    if (!screen) return std::unexpected(screen.error().error());
    return std::move(*screen);
  };
  env.input = [](bool recording, std::uint64_t width, std::uint64_t height) -> std::unique_ptr<InputPort> {
    if (recording) {
      auto recorded = std::make_unique<RecordedInput>();
      recorded->set_display_size(width, height);
      return recorded;
    }
    std::unique_ptr<input::InputBackend> backend;
    if (auto platform = input::platform_backend()) {
      backend = std::move(*platform);
    } else {
      return std::make_unique<UnavailableInput>(platform.error().text());
    }
    backend->set_display_size(width, height);
    return std::make_unique<InjectorInput>(std::move(backend));
  };
  env.clipboard = [](OutgoingSender outgoing, bool in_memory) -> common::Result<std::unique_ptr<ClipboardPort>> {
    auto worker = clipboard::spawn_worker(std::move(outgoing), in_memory);
    if (!worker) return std::unexpected(worker.error());
    return std::make_unique<WorkerClipboard>(std::move(*worker));
  };
  env.files = [](files::FileTransferConfig config, OutgoingSender outgoing)
      -> common::Result<std::unique_ptr<FilePort>> {
    auto session = files::start_file_session(std::move(config), std::move(outgoing), true);
    if (!session) return std::unexpected(session.error());
    return std::make_unique<EngineFiles>(std::move(*session));
  };
  env.console_display = [] { return make_console_display(); };
  env.default_desktop_usable = [] { return capture::default_desktop_usable(); };
  env.own_session_lock_state = [] { return static_cast<std::uint8_t>(capture::own_session_lock_state()); };
  env.is_remote_session = [] { return capture::is_remote_session(); };
  env.status_picture = [](StatusPicture picture, bool desktop_unusable, bool enrolled) {
    switch (picture) {
      case StatusPicture::Disconnected: return desktop_status::disconnected_frame(enrolled);
      case StatusPicture::Minimized: return desktop_status::minimized_frame();
      case StatusPicture::Unavailable: break;
    }
    return desktop_status::unavailable_frame(desktop_unusable, enrolled);
  };
  env.client_log = [](std::string_view line) { append_client_log(line); };
  return env;
}

}  // namespace telvo::lib
