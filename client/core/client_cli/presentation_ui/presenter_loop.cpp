/*
 * Keeps the state of the presenter's controls and drives recorder and windows from it. Page
 * messages, new app states and close requests change that state and then run tick(), which the
 * event loop also calls at intervals. A tick refreshes the recorder's status, pushes the state to
 * the pages when its script has changed, ends everything once the recorder is stopping, and
 * otherwise expands, collapses and places the toolbar. An empty last_script_ asks for an immediate
 * refresh and push; once final_ is set, event(), close_requested() and tick() do nothing.
 */
#include "client_cli/presentation_ui/presenter_loop.h"

#include "client_cli/presentation_ui/page_message.h"
#include "client_cli/presentation_ui/window_texts.h"

#include <algorithm>

namespace telvo::presentation_ui {

namespace {

// What each status refresh of the loop does: the hand-over, then the read.
presentation::recorder::RecorderStatus refresh(RecorderControl& recorder) {
  recorder.carry();
  return recorder.status();
}

}  // namespace

// Index 0 of width_ is the collapsed width and index 1 the expanded one. The first status comes
// from a full refresh, so the recorder's hand-over already runs here.
PresenterLoop::PresenterLoop(PresenterSurface& surface, PresenterShared& shared, Options options)
    : surface_(surface),
      shared_(shared),
      options_(std::move(options)),
      mode_(shared.broadcast ? Mode::Presenter : Mode::Recorder),
      width_{options_.collapsed_width, options_.expanded_width},
      recording_(shared.recording),
      last_tool_(shared.tool ? std::min<std::uint8_t>(shared.tool->load(), 3) : 0),
      last_refresh_(options_.now()),
      status_(refresh(*shared.recorder)) {}

void PresenterLoop::event(PresentationWindowEvent event) {
  if (final_) return;
  if (auto* p = std::get_if<PageEvent>(&event)) {
    page(p->text, p->role);
  } else {
    app_ = std::move(std::get<AppStateEvent>(event).state);
  }
  // Makes the tick below refresh and push at once instead of waiting for kStatusEvery.
  last_script_.clear();
  tick();
}

// Closing the panel clears panel_ as well, so the state pushed next agrees with the hidden window.
// For the toolbar the request only leads to a tick.
void PresenterLoop::close_requested(Role role) {
  if (final_) return;
  if (role == Role::Panel) {
    panel_.clear();
    surface_.hide_panel();
    last_script_.clear();
  }
  tick();
}

// Only asks the recorder to stop. The windows stay until a tick sees is_stopping(), and stopping_
// keeps the `ended` flag from asking a second time.
void PresenterLoop::stop() {
  if (shared_.on_stop) shared_.on_stop();
  shared_.recorder->control(2, true);
  stopping_ = true;
}

void PresenterLoop::page(const std::string& text, Role role) {
  // A text that cannot be decoded becomes an empty message, whose empty action is not forwarded.
  const PageMessage m = decode_page_message(text).value_or(PageMessage{});
  const std::string& local = m.local;
  if (local.empty()) {
    // A launcher that cannot be told anything more ends the presentation.
    if (forward_action(m, allowed_actions(mode_), options_.write) == Forwarded::WriteFailed) stop();
  } else if (local == "pin") {
    pinned_ = m.pinned;
  } else if (local == "mic") {
    mic_muted_ = !mic_muted_;
    shared_.recorder->control(4, mic_muted_);
  } else if (local == "size") {
    // Both limits are exclusive, and the width is stored for the state the toolbar is in now.
    // Zeroing applied_width_ makes the tick place the toolbar again.
    if (role == Role::Toolbar && m.width && *m.width > 40 && *m.width < 4000) {
      width_[expanded_ ? 1 : 0] = *m.width;
      applied_width_ = 0;
    }
  } else if (local == "tool") {
    if (shared_.tool) shared_.tool->store(m.tool ? std::min<std::uint8_t>(*m.tool, 3) : 0);
  } else if (local == "stop") {
    stop();
  } else if (local == "pause") {
    // The command is chosen from the state before the change: running sends 0 with true, paused
    // sends 1 with false.
    shared_.recorder->control(paused_ ? 1 : 0, !paused_);
    paused_ = !paused_;
  } else if (local == "sound") {
    sound_muted_ = !sound_muted_;
    shared_.recorder->control(3, sound_muted_);
  } else if (local == "clear") {
    if (shared_.clear) shared_.clear->store(true);
  } else if (local == "panel") {
    if (!shared_.broadcast) return;
    // Any name other than the two known ones closes the panel.
    panel_ = m.panel == "chat" || m.panel == "people" ? m.panel : "";
    if (panel_.empty()) {
      surface_.hide_panel();
    } else {
      surface_.show_panel(panel_ == "chat");
      surface_.make_topmost(Role::Panel);
    }
  } else if (local == "camera") {
    if (shared_.camera_visible) shared_.camera_visible->store(!shared_.camera_visible->load());
  } else if (local == "record") {
    // Only sets the request; the tick that follows this event picks it up in
    // start_requested_recording().
    if (shared_.pending) shared_.pending->start_requested = true;
  }
}

void PresenterLoop::start_requested_recording() {
  auto* pending = shared_.pending;
  // The exchange takes the request before recording_ is looked at, so one made during a recording
  // is used up and does not start another file later.
  if (pending == nullptr || !pending->start_requested.exchange(false) || recording_) return;
  const auto path = pending->next_path();
  if (auto started = shared_.recorder->start_file(path); started) {
    recording_ = true;
    pending->store(presentation::PendingRecording::Started{path});
  } else {
    // recording_ stays false after a failure, so a later request can try again.
    pending->store(presentation::PendingRecording::Failed{started.error().chain_text()});
  }
}

void PresenterLoop::tick() {
  if (final_) return;
  const auto now = options_.now();
  auto& recorder = *shared_.recorder;

  // The status is read at intervals, while the cursor check further down runs on each tick until
  // the recorder stops.
  if (now - last_refresh_ >= kStatusEvery || last_script_.empty()) {
    last_refresh_ = now;
    status_ = refresh(recorder);
    if (shared_.ended && shared_.ended->load() && !stopping_) {
      recorder.control(2, true);
      stopping_ = true;
    }
    start_requested_recording();
    const std::uint8_t tool = shared_.tool ? std::min<std::uint8_t>(shared_.tool->load(), 3) : 0;
    if (tool != last_tool_) {
      last_tool_ = tool;
      surface_.make_topmost(Role::Toolbar);
      if (surface_.panel_visible()) surface_.make_topmost(Role::Panel);
    }
    PresenterLocal local;
    local.expanded = expanded_;
    local.status = status_;
    local.paused = paused_;
    local.mic_muted = mic_muted_;
    local.sound_muted = sound_muted_;
    if (shared_.camera_visible) local.camera = shared_.camera_visible->load();
    local.recording = recording_;
    local.can_record = shared_.pending != nullptr;
    local.tool = last_tool_;
    local.panel = panel_;
    std::string script = push_state(app_, presenter_local_state(local));
    if (script != last_script_) {
      surface_.run_script(Role::Toolbar, script);
      // A hidden panel is skipped on ordinary changes but gets the script on forced pushes, so
      // last_script_ must still hold the old value here.
      if (surface_.panel_visible() || last_script_.empty()) surface_.run_script(Role::Panel, script);
      last_script_ = std::move(script);
    }
  }

  if (recorder.is_stopping()) {
    // The windows are hidden before stop() is called, so they do not remain on screen while it
    // runs.
    surface_.hide_all();
    final_ = recorder.stop();
    return;
  }

  const StageRect bar = surface_.toolbar_rect();
  const auto [cx, cy] = surface_.cursor();
  // The wider margin while expanded keeps the toolbar from flickering at its edge. For a bar at x
  // 800 with width 320, the cursor counts as over it from 798 to 1121 when collapsed and from 790
  // to 1129 when expanded.
  const std::int64_t margin = expanded_ ? 10 : 2;
  const bool over = cx >= bar.x - margin && cx < bar.x + static_cast<std::int64_t>(bar.width) + margin &&
                    cy >= bar.y - margin && cy < bar.y + static_cast<std::int64_t>(bar.height) + margin;
  if (over || pinned_) {
    collapse_since_.reset();
    if (!expanded_) {
      expanded_ = true;
      // Remembers the program in front for the collapse, but not when one of the presenter's own
      // windows holds that place.
      const WindowHandle front = surface_.foreground();
      if (front != surface_.window(Role::Toolbar) && front != surface_.window(Role::Panel))
        previous_foreground_ = front;
      surface_.make_topmost(Role::Toolbar);
      applied_width_ = 0;
      // This tick's push is already done, so clearing the script makes the next tick send the new
      // state.
      last_script_.clear();
    }
  } else if (expanded_) {
    // The time runs from the first tick with the cursor outside and is reset when it returns or
    // the toolbar is pinned. A tick at exactly 600 ms does not collapse it yet.
    if (!collapse_since_) collapse_since_ = now;
    if (now - *collapse_since_ > std::chrono::milliseconds(600)) {
      expanded_ = false;
      collapse_since_.reset();
      // The front place is given back only if the toolbar holds it, so a program the user has
      // chosen meanwhile is left alone.
      if (surface_.foreground() == surface_.window(Role::Toolbar)) surface_.bring_to_front(previous_foreground_);
      applied_width_ = 0;
      last_script_.clear();
    }
  }

  const ToolbarFrame frame = toolbar_frame(width_[expanded_ ? 1 : 0], expanded_, surface_.toolbar_scale(), shared_.screen);
  // The window is touched only when the frame differs from the one last applied, or after
  // applied_width_ was zeroed.
  if (frame.width != applied_width_ || frame.height != applied_height_) {
    applied_width_ = frame.width;
    applied_height_ = frame.height;
    surface_.set_toolbar(frame.window, StageRect{0, 0, std::max(frame.window.width, 1u), std::max(frame.height, 1u)});
  }
}

}  // namespace telvo::presentation_ui
