/*
 * Runs the rules of the attendee window between the playout, the two page views and the surface.
 * Page messages, app state, keys and resizes change a few flags and then call tick(), which
 * compares the present state with what it last applied and passes on only the differences. An
 * empty last_script_ marks the pages as out of date, and redraw_ does the same for the picture.
 * Once exit_ is set, events and ticks do nothing more.
 */
#include "client_cli/presentation_ui/watch_loop.h"

#include "client_cli/presentation/timestamp.h"
#include "client_cli/presentation_ui/page_message.h"
#include "client_cli/presentation_ui/window_texts.h"
#include "common/atomic_file.h"
#include "common/private_files.h"
#include "presentation/stage/letterbox.h"

#include <algorithm>

namespace telvo::presentation_ui {

namespace watch = presentation::watch;

// The surface and the session are kept by reference, so both must outlive the loop.
WatchLoop::WatchLoop(WatchSurface& surface, watch::WatchHandle& session, Options options)
    : surface_(surface), session_(session), playout_(session.playout), options_(std::move(options)) {
  // Starting from the present status keeps the first tick from taking an earlier recording's end
  // for a change.
  last_recording_ = watch::recording_status(session_);
}

// std::get throws on any other alternative, so a further kind of event needs its own branch here.
void WatchLoop::event(PresentationWindowEvent event) {
  if (exit_) return;
  if (auto* p = std::get_if<PageEvent>(&event)) page(p->text);
  else app_state(std::move(std::get<AppStateEvent>(event).state));
}

// A state of an unexpected shape counts as nobody speaking and no chat, but is still stored and
// pushed to the pages.
void WatchLoop::app_state(nlohmann::json state) {
  bool speaking = false;
  std::size_t chat = 0;
  if (state.is_object()) {
    auto w = state.find("watching");
    if (w != state.end() && w->is_object()) {
      auto s = w->find("speaking");
      speaking = s != w->end() && s->is_boolean() && s->get<bool>();
      auto c = w->find("chat");
      if (c != w->end() && c->is_array()) chat = c->size();
    }
  }
  // Compared before the seen values are replaced, so only a change reveals the toolbar: a chat
  // growing from 3 to 5 lines with the panel closed shows it for four seconds, while speech that
  // simply goes on does not extend the time.
  if ((speaking && !speaking_seen_) || (chat > chat_seen_ && !panel_open_)) reveal_until_ = options_.now() + kRevealFor;
  speaking_seen_ = speaking;
  chat_seen_ = chat;
  app_ = std::move(state);
  last_script_.clear();
  tick();
}

// Zero also mutes, and any other volume lifts a mute set earlier.
void WatchLoop::set_volume(std::uint32_t volume) {
  playout_.set_volume(volume);
  playout_.set_sound_muted(volume == 0);
}

void WatchLoop::toggle_fullscreen() {
  fullscreen_ = !fullscreen_;
  surface_.set_fullscreen(fullscreen_);
}

void WatchLoop::toggle_record() {
  const auto status = watch::recording_status(session_);
  // A recording that is still starting counts as running, so a second press stops it instead of
  // starting another.
  if (status.active || status.starting) {
    watch::stop_recording(session_);
    return;
  }
  if (!options_.record_dir) return;
  // Like the launcher's own folders: a missing one is made this user's
  // alone. A failure shows when the recording cannot be written.
  (void)common::create_directories(*options_.record_dir, common::kPrivateFolderMode);
  const auto path =
      *options_.record_dir / ("watched_presentation_" + presentation::timestamp_name(options_.wall()) + ".mp4");
  watch::start_recording(session_, path);
}

// Text that cannot be decoded becomes an empty message and takes the same path as one without a
// local action, where forward_action checks it against the attendee's allowed actions.
void WatchLoop::page(const std::string& text) {
  const PageMessage m = decode_page_message(text).value_or(PageMessage{});
  if (m.local.empty()) {
    // A line that cannot be written ends the loop; other outcomes are ignored.
    if (forward_action(m, allowed_actions(Mode::Attendee), options_.write) == Forwarded::WriteFailed) exit_ = true;
  } else if (m.local == "pin") {
    pinned_ = m.pinned;
  } else if (m.local == "mute") {
    playout_.set_sound_muted(!playout_.is_sound_muted());
    last_script_.clear();
  } else if (m.local == "size") {
    // Both bounds are exclusive. Dropping layout_ makes the next tick place the views again, even
    // if the new width is cut to the same toolbar width.
    if (m.width && *m.width > 40 && *m.width < 4000) {
      options_.width_setting = *m.width;
      layout_.reset();
    }
  } else if (m.local == "ready") {
    // A page that has just loaded has missed earlier scripts, so the state is sent again.
    last_script_.clear();
  } else if (m.local == "panel") {
    panel_open_ = m.panel == "chat";
    if (panel_open_) surface_.focus_chat();
    last_script_.clear();
  } else if (m.local == "leave") {
    exit_ = true;
  } else if (m.local == "volume") {
    if (m.volume) {
      set_volume(*m.volume);
      last_script_.clear();
    }
  } else if (m.local == "record") {
    toggle_record();
    last_script_.clear();
  } else if (m.local == "fullscreen") {
    toggle_fullscreen();
    last_script_.clear();
  }
  if (!exit_) tick();
}

void WatchLoop::key(WatchKey key) {
  if (exit_) return;
  switch (key) {
    case WatchKey::M: playout_.set_sound_muted(!playout_.is_sound_muted()); break;
    // Steps down to 0 without passing below it: 25, 15, 5, 0. Unlike set_volume(), reaching 0 here
    // does not mute.
    case WatchKey::Down: playout_.set_volume(playout_.volume() >= 10 ? playout_.volume() - 10 : 0); break;
    case WatchKey::Up:
      playout_.set_volume(playout_.volume() + 10);
      playout_.set_sound_muted(false);
      break;
    case WatchKey::Escape:
      // Outside fullscreen nothing has changed, so the pages get no new script.
      if (!fullscreen_) return tick();
      toggle_fullscreen();
      break;
    case WatchKey::F11: toggle_fullscreen(); break;
  }
  last_script_.clear();
  tick();
}

void WatchLoop::resized() {
  redraw_ = true;
  if (!exit_) tick();
}

std::optional<presentation::stage::Picture> WatchLoop::take_picture() {
  auto shown = playout_.take_picture();
  if (!shown) return std::nullopt;
  return presentation::stage::Picture{shown->pixels.data(), shown->pixels.size(), shown->width, shown->height};
}

void WatchLoop::tick() {
  if (exit_) return;
  if (playout_.is_finished()) {
    exit_ = true;
    return;
  }
  const auto now = options_.now();
  const double scale = surface_.scale();
  const auto [w, h] = surface_.client_size();
  const auto [left, top] = surface_.client_origin();
  const auto status = playout_.status();
  const auto [cx, cy] = surface_.cursor();
  const bool minimized = surface_.minimized();
  const std::int64_t strip = presentation::stage::scaled(60, scale);

  // The wider zone while expanded stops flicker at the edge. With scale 1 and the window's top at
  // 50, the cursor opens the toolbar at rows 50 to 109 and holds it open at rows 38 to 121.
  const std::int64_t margin = expanded_ ? 12 : 0;
  const bool over = !minimized && cx >= left - margin && cx < left + static_cast<std::int64_t>(w) + margin &&
                    cy >= top - margin && cy < top + strip + margin;
  // The toolbar may collapse only while watching and unpinned; otherwise it stays open and the
  // countdown is dropped, so a later one starts afresh.
  if (status.state == "watching" && !pinned_) {
    const bool wanted = over || (reveal_until_ && now < *reveal_until_);
    if (wanted) {
      collapse_since_.reset();
      expanded_ = true;
    } else if (expanded_) {
      if (!collapse_since_) collapse_since_ = now;
      // The cursor must stay away without a break: leaving at 0 ms, returning at 500 and leaving
      // again at 900 collapses it only after 1500.
      if (now - *collapse_since_ > kCollapseAfter) {
        expanded_ = false;
        collapse_since_.reset();
      }
    }
  } else {
    collapse_since_.reset();
    expanded_ = true;
  }

  const AttendeeLayout layout = attendee_layout(w, h, scale, options_.width_setting);
  // Holds what decides the placement, so the views are not moved on every tick. A closed panel
  // counts as width 0.
  const LayoutKey key{panel_open_ ? layout.panel_width : 0, expanded_, panel_open_, w, h, layout.toolbar_width};
  if (!layout_ || *layout_ != key) {
    layout_ = key;
    surface_.place_view(Role::Toolbar, layout.toolbar, expanded_);
    surface_.place_view(Role::Panel, layout.panel, panel_open_);
    redraw_ = true;
  }

  // Lists the fields the pages and the title depend on; a new one shown there must be added here,
  // or its changes go unnoticed.
  if (!last_status_ || !(last_status_->state == status.state && last_status_->title == status.title &&
                         last_status_->presenter_name == status.presenter_name &&
                         last_status_->status_text == status.status_text &&
                         last_status_->presenter_online == status.presenter_online &&
                         last_status_->paused == status.paused)) {
    if (!last_status_ || last_status_->status_text != status.status_text || last_status_->paused != status.paused)
      redraw_ = true;
    last_status_ = status;
    last_script_.clear();
    const std::string title = watch_window_title(status);
    // Many status changes, such as a pause, leave the title as it was.
    if (title != last_title_) {
      last_title_ = title;
      surface_.set_title(title);
    }
  }

  const auto recording = watch::recording_status(session_);
  if (recording != last_recording_) {
    // Needs both the old and the new status, so it must run before last_recording_ is replaced.
    if (reveals_recording(last_recording_, recording)) surface_.reveal_file(recording.path);
    last_recording_ = recording;
    last_script_.clear();
  }

  // Volume and mute are read only when a push is due, so code that changes them must also clear
  // last_script_.
  if (last_script_.empty()) {
    AttendeeLocal local;
    local.recording = recording;
    local.can_record = options_.record_dir.has_value();
    local.status = status;
    local.volume = playout_.volume();
    local.muted = playout_.is_sound_muted();
    local.fullscreen = fullscreen_;
    local.panel_open = panel_open_;
    last_script_ = push_state(app_, attendee_local_state(local));
    surface_.run_script(Role::Toolbar, last_script_);
    surface_.run_script(Role::Panel, last_script_);
  }

  // Pictures are decoded at the size they take in the client area, so the
  // paint copies them as they are.
  if (!minimized) playout_.set_picture_area(w, h);
  // picture_arrived_ is never reset, so the waiting text does not return after the first picture.
  if (playout_.next_picture()) {
    redraw_ = true;
    picture_arrived_ = true;
  }
  // While minimized, redraw_ stays set and the first tick after restoring paints.
  if (redraw_ && !minimized) {
    redraw_ = false;
    surface_.paint(overlay_text(status, picture_arrived_));
  }
}

}  // namespace telvo::presentation_ui
