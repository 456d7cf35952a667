// One viewer session's state and its step: the window, the remote picture,
// the held keys, the pointer state, the menus, the clipboard gate, the file
// engine and the clipboard worker. The step is synchronous; it returns the
// messages to send in order, and the session task (controller/viewer_entry.h)
// sends them and paces the steps.
#pragma once

#include "auxiliary/clipboard/clipboard.h"
#include "client_cli/controller/auth.h"
#include "client_cli/file_manager/api.h"
#include "client_cli/viewer/keys.h"
#include "client_cli/viewer/pointer.h"
#include "client_cli/viewer/window.h"
#include "codec/decoder.h"
#include "common/channel.h"
#include "common/error.h"
#include "runtime/files/files.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace telvo::lib {

struct ViewerSetup {
  std::string title;
  bool phone_mode = false;
  SessionGrant grant;
  files::FileTransferConfig transfer_config;
  std::optional<std::string> route_label;
  // Empty: the toolkit window (viewer_window::create_window).
  std::function<common::Result<std::unique_ptr<viewer_window::ViewerWindow>>(const std::string&, viewer_window::Size)>
      window_factory;
};

// OVRA_REMOTE_DEVICE_PLATFORM is exactly "android".
bool phone_mode_from_environment();

struct StepOutput {
  std::vector<SessionMessage> messages;
  bool leave = false;  // Disconnect was chosen
};

class ViewerSession {
public:
  // Creates the window for the first frame and starts the clipboard worker
  // and the file engine on `outgoing`.
  static common::Result<std::unique_ptr<ViewerSession>> create(ViewerSetup setup,
                                                               const capture::CapturedFrame& first,
                                                               common::Sender<SessionMessage> outgoing);
  ~ViewerSession();

  bool window_open() const { return window_ && window_->is_open(); }

  // The ChangeResolution message for the local screen, when its size is known.
  std::optional<SessionMessage> resolution_message() const;

  // A packet from the frame channel: decoded into the picture; one that
  // cannot be decoded or shown is dropped.
  void take_packet(const VideoPacket& packet);

  // The session's file engine, for the reader to hand the Host's file
  // messages to it as they arrive: a transfer moves one chunk per
  // acknowledgement, so a chunk or an acknowledgement that waited for the
  // next step would hold the transfer to one chunk a step.
  std::shared_ptr<files::FileSession> file_session() const { return files_; }

  // Steps 3 to 11 of a viewer step with the messages that arrived since the
  // last one.
  StepOutput step(std::vector<SessionMessage> incoming);

  // Redraws when the picture or the window changed.
  common::Result<void> draw();

  // Between steps: what the loop may wait on before the next one (see
  // ViewerWindow::wake_sources); ready when this session has work of its own
  // for the next step, absent when the window cannot tell.
  std::optional<viewer_window::WakeSources> wake_sources();

  // The key-ups and button releases of the end of the session.
  std::vector<SessionMessage> leave_messages();

  // Closes the file engine and the file manager, ends the clipboard worker
  // and the window.
  void close();

  // Test seam: the window the session draws in.
  viewer_window::ViewerWindow& window() { return *window_; }

private:
  ViewerSession() = default;
  void handle_message(const SessionMessage& message, StepOutput& out);
  void handle_files_item(std::uint32_t id, StepOutput& out);
  void open_file_manager();
  // The Files items that open a dialog: the first step releases every held
  // key and button at the Host, the next one (after those went out) opens it.
  void open_files_dialog(std::uint32_t id);
  std::optional<std::uint32_t> dialog_due_;
  void release_everything(StepOutput& out);
  void send_keys(const std::vector<KeyEvent>& keys, StepOutput& out);

  ViewerSetup setup_;
  std::unique_ptr<viewer_window::ViewerWindow> window_;
  std::optional<capture::CapturedFrame> last_frame_;
  codec::DecodeScratch scratch_;
  viewer_window::Pixels picture_;
  viewer_window::Size picture_size_;
  viewer_window::Pixels scaled_;
  viewer_window::Size drawn_client_;
  // What changed in the remote picture since the last draw (picture
  // pixels); empty with `dirty_` set means all of it.
  std::vector<viewer_window::Rect> damage_;
  void redraw_all() {
    dirty_ = true;
    damage_.clear();
  }
  bool dirty_ = true;
  // The last step chose a menu item or handled messages: the next one
  // follows without waiting.
  bool follow_up_ = false;
  bool stretch_ = false;
  bool previous_gate_ = false;
  bool status_pending_ = false;
  HeldKeys held_;
  mouse::MouseState mouse_;
  clipboard::Gate gate_;
  std::optional<clipboard::ClipboardWorker> clipboard_;
  std::shared_ptr<files::FileSession> files_;
  // The file manager's API, from the first opening until the session ends.
  std::unique_ptr<file_browser::FileApiServer> file_api_;
  std::vector<SharedFile> shared_;
};

}  // namespace telvo::lib
