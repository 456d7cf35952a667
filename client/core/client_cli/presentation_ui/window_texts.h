// The texts and state documents the presentation windows derive from their
// sessions: the attendee window's title and overlay text, when a stopped
// local recording is shown in the file manager, and the "local" member each
// window pushes to its pages.
#pragma once

#include "client_cli/presentation/lines.h"
#include "presentation/watch/playout.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace telvo::presentation_ui {

// "<title> — <presenter> · OVRA Telvo", "<title> · OVRA Telvo" without a
// presenter, "OVRA Telvo presentation" without a title.
std::string watch_window_title(const presentation::watch::WatchStatus& status);

inline constexpr const char* kWaitingForScreen = "Waiting for the presenter's screen\u2026";

// The status message; without one, the waiting text while watching before
// the first picture has arrived.
std::string overlay_text(const presentation::watch::WatchStatus& status, bool picture_arrived);

// True when a recording that was active stopped without an error: its file
// is then revealed.
bool reveals_recording(const presentation::watch::LocalRecordingStatus& before,
                       const presentation::watch::LocalRecordingStatus& after);

struct AttendeeLocal {
  presentation::watch::LocalRecordingStatus recording;
  bool can_record = false;
  presentation::watch::WatchStatus status;
  std::uint32_t volume = 100;
  bool muted = false;
  bool fullscreen = false;
  bool panel_open = false;
};
nlohmann::json attendee_local_state(const AttendeeLocal& local);

struct PresenterLocal {
  bool expanded = false;
  presentation::recorder::RecorderStatus status;
  bool paused = false;
  bool mic_muted = false;
  bool sound_muted = false;
  std::optional<bool> camera;  // none without a camera
  bool recording = false;
  bool can_record = false;
  std::uint8_t tool = 0;
  std::string panel;
};
nlohmann::json presenter_local_state(const PresenterLocal& local);

}  // namespace telvo::presentation_ui
