#include "client_cli/presentation_ui/window_texts.h"

#include "client_cli/presentation_ui/page_bridge.h"

namespace telvo::presentation_ui {

std::string watch_window_title(const presentation::watch::WatchStatus& s) {
  if (s.title.empty()) return "OVRA Telvo presentation";
  if (s.presenter_name.empty()) return s.title + " \u00b7 OVRA Telvo";
  return s.title + " \u2014 " + s.presenter_name + " \u00b7 OVRA Telvo";
}

std::string overlay_text(const presentation::watch::WatchStatus& s, bool picture_arrived) {
  if (!s.status_text.empty()) return s.status_text;
  if (s.state == "watching" && !picture_arrived) return kWaitingForScreen;
  return {};
}

bool reveals_recording(const presentation::watch::LocalRecordingStatus& before,
                       const presentation::watch::LocalRecordingStatus& after) {
  return before.active && !after.active && after.error.empty();
}

nlohmann::json attendee_local_state(const AttendeeLocal& l) {
  return {
      {"recording",
       {{"active", l.recording.active},
        {"starting", l.recording.starting},
        {"path", l.recording.path},
        {"error", l.recording.error}}},
      {"canRecord", l.can_record},
      {"status",
       {{"state", l.status.state},
        {"title", l.status.title},
        {"presenter", l.status.presenter_name},
        {"presenterOnline", l.status.presenter_online},
        {"paused", l.status.paused},
        {"message", l.status.status_text}}},
      {"volume", l.volume},
      {"muted", l.muted},
      {"fullscreen", l.fullscreen},
      {"panel", l.panel_open ? "chat" : ""},
  };
}

nlohmann::json presenter_local_state(const PresenterLocal& l) {
  const auto& mic = l.status.microphone;
  const auto& sound = l.status.system_audio;
  return {
      {"expanded", l.expanded},
      {"elapsedMs", l.status.elapsed_ms},
      {"paused", l.paused},
      {"mic", audio_state(mic.has_value(), l.mic_muted, mic ? mic->level : 0.0f)},
      {"sound", audio_state(sound.has_value(), l.sound_muted, sound ? sound->level : 0.0f)},
      {"camera", l.camera ? nlohmann::json(*l.camera) : nlohmann::json(nullptr)},
      {"recording", l.recording},
      {"canRecord", l.can_record},
      {"tool", l.tool},
      {"panel", l.panel},
  };
}

}  // namespace telvo::presentation_ui
