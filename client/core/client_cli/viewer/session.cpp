/*
 * Builds a viewer session around a window, a clipboard worker and a file engine, and drives it one
 * synchronous step at a time. Video packets are decoded into picture_, with the changed areas
 * noted in damage_ and dirty_, and draw() consumes both. step() reads focus, keys, menu choice,
 * pointer and wheel from the window, handles the messages that arrived, and returns the outgoing
 * messages in the order they must be sent. Held keys and pointer state persist between steps, so
 * releases can be produced when focus, permission or the session ends. A file dialog asked for in
 * one step opens at the start of the next.
 */
#include "client_cli/viewer/session.h"

#include "client_cli/viewer/phone_frame.h"
#include "client_cli/viewer/menus.h"
#include "proto/control_command.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace telvo::lib {

namespace {

using proto::ControlCommand;
using proto::to_wire;

// Compared with KeyRecord::usage, so these are USB HID keyboard usages and do not depend on the
// keyboard layout.
constexpr std::uint32_t kUsageF11 = 68;
constexpr std::uint32_t kUsageEscape = 41;

constexpr const char* kMoveTitle = "Move host session to console";
constexpr const char* kMoveQuestion =
    "Use this when the host is used through Microsoft Remote Desktop and its RDP window is minimized, which stops "
    "Windows from drawing the screen.\n\nThe host's Windows session is moved to the server console. Anyone "
    "connected to that session with Remote Desktop is disconnected, and the desktop is shown on the server's own "
    "monitor while you are connected. The host is locked again when this viewer disconnects.\n\nContinue?";
constexpr const char* kMoveUnavailable =
    "This needs the OVRA Telvo Host Service enabled for the host's Windows account (Setup option: Windows "
    "sign-in helper).";
constexpr const char* kSasTitle = "Host Ctrl+Alt+Del unavailable";
constexpr const char* kSasUnavailable =
    "This host cannot currently send Ctrl+Alt+Del. An administrator must explicitly permit software Secure "
    "Attention Sequence for the enrolled Windows service, or deploy a trusted signed UIAccess host with the "
    "applicable policy. Setup does not change this policy automatically. Windows sign-in still requires your "
    "normal Windows credentials.";

// Releases and auto-repeats do not count, so holding F11 down switches full screen once instead of
// flickering between the two modes.
bool fresh_press(const keyboard_capture::KeyRecord& r, std::uint32_t usage) {
  return r.kind == keyboard_capture::KeyRecord::Kind::Key && r.usage == usage && r.pressed && !r.repeat;
}

SessionMessage pointer_message(InputEvent event) { return input_message(std::move(event)); }

// More changed rectangles than this between two draws are drawn as one.
constexpr std::size_t kMaxDamageRects = 64;

// Needs at least one rectangle: with none the start values survive and the subtractions wrap. Both
// callers check for more than kMaxDamageRects first. Example: {1,1,2,2} and {5,4,1,1} reach right
// 6 and bottom 5, which gives {1,1,5,4}.
viewer_window::Rect bounding_rect(const std::vector<viewer_window::Rect>& rects) {
  std::uint32_t left = UINT32_MAX, top = UINT32_MAX, right = 0, bottom = 0;
  for (const auto& r : rects) {
    left = std::min(left, r.x);
    top = std::min(top, r.y);
    right = std::max(right, r.x + r.width);
    bottom = std::max(bottom, r.y + r.height);
  }
  return {left, top, right - left, bottom - top};
}

}  // namespace

bool phone_mode_from_environment() {
  const char* value = std::getenv("OVRA_REMOTE_DEVICE_PLATFORM");
  // getenv returns null for an unset variable and strcmp must not see that, so the null test has
  // to stay first.
  return value != nullptr && std::strcmp(value, "android") == 0;
}

// The first frame is converted before the window is created, so a bad frame fails without a window
// appearing. Any later failure returns early and destroys the half-built session; its destructor
// runs close(), which skips the members that were not set yet.
common::Result<std::unique_ptr<ViewerSession>> ViewerSession::create(ViewerSetup setup,
                                                                     const capture::CapturedFrame& first,
                                                                     common::Sender<SessionMessage> outgoing) {
  // The constructor is private, which std::make_unique cannot reach.
  std::unique_ptr<ViewerSession> s(new ViewerSession());
  s->setup_ = std::move(setup);
  viewer_window::Pixels picture;
  auto size = frame_to_window_buffer(first, picture);
  if (!size) return common::fail(size.error());
  const auto client = viewer_window::initial_size(size->width, size->height, viewer_window::work_area());
  auto window = s->setup_.window_factory ? s->setup_.window_factory(s->setup_.title, client)
                                         : viewer_window::create_window(s->setup_.title, client);
  if (!window) return std::unexpected(std::move(window.error()));
  s->window_ = std::move(*window);
  const EffectivePermissions& p = s->setup_.grant.permissions;
  s->window_->set_control_menu(control_menu(p, s->setup_.phone_mode, s->setup_.route_label));

  // Shared with the clipboard worker, so it must exist before the worker starts. It begins closed,
  // matching previous_gate_; the first focused step with clipboard permission therefore sees a
  // change and sends EnableClipboardSync.
  s->gate_ = std::make_shared<std::atomic<bool>>(false);
  auto clip = clipboard::spawn_worker(outgoing, false, s->gate_);
  if (!clip) return std::unexpected(std::move(clip.error()));
  s->clipboard_ = std::move(*clip);
  auto engine = files::start_file_session(s->setup_.transfer_config, outgoing, false);
  if (!engine) return std::unexpected(std::move(engine.error()));
  // Shared ownership, because file_session() hands the engine to the reader and the file manager's
  // API is started on the same object.
  s->files_ = std::make_shared<files::FileSession>(std::move(*engine));
  s->window_->set_files_menu(files_menu(p.allow_file_transfer, s->setup_.grant.supports_file_browser, {}));

  s->picture_ = std::move(picture);
  s->picture_size_ = *size;
  // Kept as the base that take_packet passes to the decoder for the next packet. Nothing has to
  // request the first paint: dirty_ starts true with damage_ empty, which means the whole picture.
  s->last_frame_ = first;
  s->mouse_ = mouse::new_state(s->setup_.grant.supports_precise_scroll);
  return s;
}

ViewerSession::~ViewerSession() { close(); }

std::optional<SessionMessage> ViewerSession::resolution_message() const {
  auto screen = viewer_window::screen_size();
  if (!screen) return std::nullopt;
  SessionMessage m = control_message(to_wire(ControlCommand::ChangeResolution));
  m.mutable_control_message()->set_target_width(screen->width);
  m.mutable_control_message()->set_target_height(screen->height);
  return m;
}

// Takes one of three paths after decoding: a delta of the picture's size converts only its
// rectangles, a key frame of that size is compared with the picture, and everything else is
// converted whole and redrawn.
void ViewerSession::take_packet(const VideoPacket& packet) {
  auto frame = codec::decode_packet(last_frame_, packet, scratch_);
  if (!frame) return;  // dropped without a message
  const capture::CapturedFrame& f = frame->get();
  // The buffers are checked as well as the dimensions: one value per pixel in picture_, four bytes
  // per pixel in the frame. A 2 x 2 frame must bring 16 bytes. A mismatch falls through to the
  // full conversion, which checks the frame itself.
  const bool same_size = f.width == picture_size_.width && f.height == picture_size_.height &&
                         picture_.size() == static_cast<std::size_t>(f.width) * f.height &&
                         f.pixels.size() == picture_.size() * 4;
  // When a full redraw is already pending (dirty_ set, damage_ empty) the rectangle is not stored,
  // since a list with one entry would shrink that redraw to the one area.
  auto add_damage = [&](const viewer_window::Rect& rect) {
    if (!dirty_ || !damage_.empty()) damage_.push_back(rect);
    dirty_ = true;
  };
  if (same_size && !packet.is_keyframe()) {
    // Only the rectangles the Host sent changed; a burst of many is drawn
    // as one rectangle around them.
    for (const auto& r : packet.dirty_rects()) {
      const viewer_window::Rect rect{r.x(), r.y(), r.width(), r.height()};
      update_window_buffer(f, picture_, rect);
      add_damage(rect);
    }
    // The count covers all packets since the last draw, not just this one: 64 rectangles stay
    // separate, the 65th collapses the list into one.
    if (damage_.size() > kMaxDamageRects) damage_ = {bounding_rect(damage_)};
    return;
  }
  if (same_size) {
    // A key frame of the picture's size (the Host's periodic one) is drawn
    // only where it differs from the picture.
    for (const auto& rect : update_changed_window_buffer(f, picture_)) add_damage(rect);
    if (damage_.size() > kMaxDamageRects) damage_ = {bounding_rect(damage_)};
    return;
  }
  auto size = frame_to_window_buffer(f, picture_);
  if (!size) {
    spdlog::warn("Ignoring invalid remote frame: {}", size.error());
    return;
  }
  // Changed only after a successful conversion, because both drawing and pointer mapping rely on
  // this size. After a refused frame they go on with the previous one.
  picture_size_ = *size;
  redraw_all();
}

void ViewerSession::send_keys(const std::vector<KeyEvent>& keys, StepOutput& out) {
  for (const auto& k : keys) out.messages.push_back(key_message(k));
}

// Passing no point and no buttons makes pointer_events release whatever is down. Both calls work
// on the stored state (held_ and mouse_), so what the Host believes is pressed and what this
// session remembers stay in step.
void ViewerSession::release_everything(StepOutput& out) {
  send_keys(release_all_keys(held_), out);
  for (auto& e : mouse::pointer_events(mouse_, std::nullopt, 0, std::nullopt)) {
    out.messages.push_back(pointer_message(std::move(e)));
  }
}

void ViewerSession::handle_files_item(std::uint32_t id, StepOutput& out) {
  using namespace menu_id;
  if (id == kSendFile || id == kReceiveFolder || id == kFileManager) {
    release_everything(out);
    dialog_due_ = id;
    return;
  }
  switch (id) {
    case kRefreshShared: files::post_command(*files_, files::FileCommand::RefreshSharedFiles{}); return;
    case kCancelTransfer: files::post_command(*files_, files::FileCommand::Cancel{}); return;
    default:
      // The lower bound is tested first so that the unsigned subtraction cannot wrap. Download ids
      // are positions in shared_: kDownloadBase + 2 asks for shared_[2], and an id past the end of
      // the list is ignored.
      if (id >= kDownloadBase && id - kDownloadBase < shared_.size()) {
        files::post_command(*files_, files::FileCommand::RequestSharedFile{shared_[id - kDownloadBase].name});
      }
  }
}

void ViewerSession::open_files_dialog(std::uint32_t id) {
  using namespace menu_id;
  switch (id) {
    case kSendFile:
      if (auto path = window_->choose_file("Send file to remote computer")) {
        files::post_command(*files_, files::FileCommand::SendFile{*path});
      }
      // Keys and wheel movement collected while the chooser was open are discarded, whether or not
      // a path was chosen. The same step reads both queues later and would otherwise pass them on
      // to the Host.
      window_->drain_keys();
      window_->take_wheel();
      return;
    case kReceiveFolder:
      if (auto path = window_->choose_folder("Choose folder for received files")) {
        files::post_command(*files_, files::FileCommand::SetReceiveFolder{*path});
      }
      window_->drain_keys();
      window_->take_wheel();
      return;
    case kFileManager: open_file_manager(); return;
    default: return;
  }
}

void ViewerSession::open_file_manager() {
  // Started on first use and then reused. A failed start leaves file_api_ empty, so choosing the
  // item again makes a new attempt.
  if (!file_api_) {
    auto started = file_browser::start_api(files_, file_browser::local_start_folder(setup_.transfer_config));
    if (!started) {
      window_->message_box("Cannot open file manager", started.error().message());
      return;
    }
    file_api_ = std::move(*started);
  }
  if (auto opened = file_browser::open_file_window(*file_api_); !opened) {
    window_->message_box("Cannot open File Transfer window", opened.error().message());
  }
}

void ViewerSession::handle_message(const SessionMessage& message, StepOutput&) {
  if (message.has_control_message()) {
    const ControlMessage& c = message.control_message();
    const auto command = c.command();
    const bool status = command == to_wire(ControlCommand::SecureAttentionStatus) ||
                        command == to_wire(ControlCommand::WindowsSigninStatus) ||
                        command == to_wire(ControlCommand::MoveToConsoleStatus);
    // status_pending_ is set by step() when it sends a request, and clearing it here limits one
    // request to one box. A status that arrives with nothing pending is ignored.
    if (status && status_pending_) {
      status_pending_ = false;
      // Success is silent for secure attention and sign-in, while their failures are shown. The
      // result of a move to the console is shown either way.
      const bool quiet = command != to_wire(ControlCommand::MoveToConsoleStatus) && c.succeeded();
      if (!quiet) {
        const char* title = command == to_wire(ControlCommand::MoveToConsoleStatus) ? kMoveTitle
                            : command == to_wire(ControlCommand::WindowsSigninStatus) ? "Windows sign-in"
                                                                                       : "Host Ctrl+Alt+Del";
        window_->message_box(title, c.message());
      }
    } else if (command == to_wire(ControlCommand::ClipboardStatus)) {
      spdlog::warn("Remote clipboard: {}", c.message());
    }
    return;
  }
  if (message.has_clipboard_message()) {
    // step() updates previous_gate_ before it handles messages, so this is the current step's
    // gate. Clipboard content that arrives while the window is unfocused or the permission is
    // missing is dropped, not kept for later.
    if (previous_gate_) clipboard::send_request(*clipboard_, clipboard::Remote{message.clipboard_message()});
    return;
  }
  if (message.has_file_transfer_message()) {
    files::post_command(*files_, files::FileCommand::Peer{message.file_transfer_message()});
  }
}

StepOutput ViewerSession::step(std::vector<SessionMessage> incoming) {
  StepOutput out;
  const EffectivePermissions& p = setup_.grant.permissions;
  const bool allowed = input_allowed(p);
  // Cleared before the dialog opens, so one request opens one dialog. It comes ahead of all window
  // reads, so focus, keys and pointer below describe the window after the dialog has closed.
  if (auto due = std::exchange(dialog_due_, std::nullopt)) open_files_dialog(*due);

  // Focus and the clipboard gate.
  const bool focused = window_->focused();
  const bool gate = focused && p.allow_clipboard;
  // The worker's shared flag is refreshed on every step, while the worker request and the message
  // to the Host are sent only when the value changes.
  gate_->store(gate);
  if (gate != previous_gate_) {
    previous_gate_ = gate;
    clipboard::send_request(*clipboard_, clipboard::SetActive{gate});
    out.messages.push_back(control_message(
        to_wire(gate ? ControlCommand::EnableClipboardSync : ControlCommand::DisableClipboardSync)));
  }

  auto records = window_->drain_keys();
  const auto choice = window_->take_menu_choice();

  // Full screen and stretch. F11 (and Esc while in full screen) never reach
  // the Host this way.
  const bool was_fullscreen = window_->fullscreen();
  bool toggle = choice == menu_id::kFullscreen;
  for (const auto& r : records) {
    if (fresh_press(r, kUsageF11) || (was_fullscreen && fresh_press(r, kUsageEscape))) toggle = true;
  }
  // Removes presses, repeats and releases alike; otherwise the Host could receive a release for a
  // key it never saw pressed.
  std::erase_if(records, [&](const keyboard_capture::KeyRecord& r) {
    return r.kind == keyboard_capture::KeyRecord::Kind::Key &&
           (r.usage == kUsageF11 || (was_fullscreen && r.usage == kUsageEscape));
  });
  if (toggle) {
    window_->toggle_fullscreen();
    redraw_all();
  }
  if (choice == menu_id::kStretch && !setup_.phone_mode) {
    stretch_ = !stretch_;
    redraw_all();
  }
  // Only sets the flag. The rest of the step still runs, and its messages are returned along with
  // it.
  if (choice == menu_id::kDisconnect) out.leave = true;

  // Two id ranges lead here: the fixed Files items and the download entries from kDownloadBase up.
  // This must run before shared_ is replaced below, because a download id refers to the list the
  // menu was built from.
  if (choice && p.allow_file_transfer &&
      ((*choice >= menu_id::kSendFile && *choice <= menu_id::kFileManager) || *choice >= menu_id::kDownloadBase)) {
    handle_files_item(*choice, out);
  }
  if (p.allow_file_transfer && setup_.grant.supports_file_browser && file_api_) {
    file_browser::reap_file_window(*file_api_);
  }
  if (p.allow_file_transfer) {
    if (auto list = files::take_shared_files(*files_)) {
      shared_.clear();
      for (const auto& e : *list) shared_.push_back({e.name(), e.size()});
      // Rebuilt together with shared_, so that the position of each menu entry keeps matching its
      // index in the list.
      window_->set_files_menu(files_menu(true, setup_.grant.supports_file_browser, shared_));
    }
  }

  for (const auto& m : incoming) handle_message(m, out);
  follow_up_ = choice.has_value() || !incoming.empty();

  const bool keys_allowed = allowed && focused && p.allow_keyboard;
  // A menu choice or full-screen switch takes the place of this step's key records, which are not
  // translated. Held keys are released first so that they cannot mix with the chosen chord: with
  // Shift held, its release goes out before the chord's keys.
  if (choice || toggle) {
    send_keys(release_all_keys(held_), out);
    auto chord = choice ? chord_for(*choice) : std::span<const std::uint32_t>{};
    if (!chord.empty() && keys_allowed) send_keys(pressed_key_changes(held_, chord), out);
  } else {
    send_keys(translate_key_records(held_, keys_allowed, records), out);
  }

  // Unlike keys_allowed this does not ask for focus, so these menu items work even if the window
  // is unfocused in this step.
  const bool key_items = p.allow_keyboard && !p.view_only;
  if (choice == menu_id::kMoveToConsole && key_items && p.allow_mouse) {
    if (setup_.grant.supports_windows_signin) {
      if (window_->ask_yes_no(kMoveTitle, kMoveQuestion)) {
        out.messages.push_back(control_message(to_wire(ControlCommand::MoveToConsole)));
        // Set only after a yes, and lets handle_message show the Host's answer.
        status_pending_ = true;
      }
    } else {
      window_->message_box(kMoveTitle, kMoveUnavailable);
    }
  }
  if (choice == menu_id::kCtrlAltDel && key_items) {
    // The held keys were already released above because a menu item was chosen. The buttons follow
    // here, ahead of the secure attention request, so the Host handles it with no input held.
    for (auto& e : mouse::pointer_events(mouse_, std::nullopt, 0, std::nullopt)) {
      out.messages.push_back(pointer_message(std::move(e)));
    }
    if (setup_.grant.supports_secure_attention) {
      out.messages.push_back(control_message(to_wire(ControlCommand::SendSecureAttention)));
      status_pending_ = true;
    } else {
      window_->message_box(kSasTitle, kSasUnavailable);
    }
  }

  // Pointer.
  std::optional<mouse::Point> point;
  // If any condition fails, point stays empty, and pointer_events then releases pressed buttons
  // and drops the wheel. The step that switches full screen counts as such a case.
  if (allowed && focused && p.allow_mouse && !toggle) {
    if (auto pos = window_->pointer_position()) {
      const auto client = window_->client_size();
      // Each mapping has to mirror the branch draw() takes for the same mode (phone, stretch,
      // fit); if the two differ, clicks land beside what the user sees.
      if (setup_.phone_mode) {
        point = phone_viewer::map_point(pos->first, pos->second, client.width, client.height, picture_size_.width,
                                        picture_size_.height);
      } else if (stretch_) {
        point = mouse::map_stretch(pos->first, pos->second, client.width, client.height);
      } else {
        point = mouse::map_fit(pos->first, pos->second, client.width, client.height, picture_size_.width,
                               picture_size_.height);
      }
    }
  }
  // Taken on every step, even when it is not used, so that scrolling done during a menu choice
  // does not show up as a jump in a later step.
  const auto wheel = window_->take_wheel();
  std::optional<mouse::Wheel> moved;
  if (!choice) moved = wheel;
  for (auto& e : mouse::pointer_events(mouse_, point, window_->button_bits(), moved)) {
    out.messages.push_back(pointer_message(std::move(e)));
  }
  return out;
}

// A draw with nothing changed still pumps the window, as does each successful path below.
common::Result<void> ViewerSession::draw() {
  const auto client = window_->client_size();
  if (client != drawn_client_) dirty_ = true;
  if (!dirty_) {
    window_->pump();
    return {};
  }
  dirty_ = false;
  // A new window size redraws everything.
  if (client != drawn_client_) damage_.clear();
  drawn_client_ = client;
  // Moved out so that the next packet starts a new list. Only the fit branch uses it; the phone
  // and stretch branches rebuild scaled_ completely.
  const std::vector<viewer_window::Rect> damage = std::exchange(damage_, {});
  if (setup_.phone_mode) {
    // Skipping an empty window loses nothing: drawn_client_ now holds the empty size, so the next
    // real size differs from it and redraws everything.
    if (client.width == 0 || client.height == 0) {
      window_->pump();
      return {};
    }
    auto rendered =
        phone_viewer::render(picture_, picture_size_.width, picture_size_.height, client.width, client.height, scaled_);
    if (!rendered) return common::fail(rendered.error());
    window_->present(scaled_, client, 0, 0);
  } else if (stretch_ && client.width != 0 && client.height != 0) {
    viewer_window::scale_nearest(picture_, picture_size_.width, picture_size_.height, client.width, client.height,
                                 scaled_);
    window_->present(scaled_, client, 0, 0);
  } else {
    // Stretch mode also ends up here while a client side is zero, which keeps scale_nearest from
    // being given an empty target.
    const auto r = viewer_window::fit_rect(client.width, client.height, picture_size_.width, picture_size_.height);
    window_->present_fit(picture_, picture_size_, r, damage);
  }
  window_->pump();
  return {};
}

std::optional<viewer_window::WakeSources> ViewerSession::wake_sources() {
  auto sources = window_->wake_sources();
  // An absent result is passed on unchanged and makes StepWaker::wait return at once. Otherwise a
  // follow-up step, an undrawn change or a postponed dialog marks the sources ready, so that none
  // of them waits for an event.
  if (sources && (follow_up_ || dirty_ || dialog_due_)) sources->ready = true;
  return sources;
}

std::vector<SessionMessage> ViewerSession::leave_messages() {
  StepOutput out;
  release_everything(out);
  return std::move(out.messages);
}

// May be called again, as the destructor does, because each member is reset once it is closed. The
// engine is closed explicitly since resetting files_ only drops this reference: the reader or the
// file manager's API may still hold the object.
void ViewerSession::close() {
  if (files_) {
    files::close_session(*files_);
    files_.reset();
  }
  if (file_api_) {
    file_browser::close_file_manager(*file_api_);
    file_api_.reset();
  }
  clipboard_.reset();
  if (window_) {
    window_->close();
    window_.reset();
  }
}

}  // namespace telvo::lib
