// Writes the presentation page and state pushes for the browser tests, each
// the script a presentation window runs: presentation_fixture OUT_DIR.
// OUT_DIR gets page.html and one <state>.js per push; the app states come
// from the launcher's own UI state line, the local states from the windows'
// builders.
#include "client_cli/presentation/views.h"
#include "client_cli/presentation_ui/page/page.h"
#include "client_cli/presentation_ui/page_bridge.h"
#include "client_cli/presentation_ui/window_texts.h"
#include "connections/identity/device_id.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using namespace telvo;
using nlohmann::json;

// Combines three things that would show if the text were treated as HTML: a handler that sets
// window.__ran, a closing tag that would end an inline script early, and an unclosed bold tag.
constexpr const char* kMarkup = "<img src=x onerror=\"window.__ran=1\"></script><b>";

bool write(const std::filesystem::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  return static_cast<bool>(out.flush());
}

// Goes through the serialized state line and parses it back, so the app state has the shape the
// launcher sends and is not built by hand. nullopt stands for a role that is not taken.
json app_of(const std::optional<presentation::PresenterView>& p, const std::optional<presentation::AttendeeView>& w,
            const std::vector<library::SavedDevice>& devices = {}) {
  return json::parse(presentation::ui_state_line(p, w, devices))["state"];
}

// handAt takes the joined number when the hand is up and 0 otherwise: a2 with joined 4 gets 4, a1
// gets 0.
json attendee(const char* id, const std::string& name, const char* state, bool hand, bool speaking, int joined) {
  return {{"id", id}, {"name", name}, {"email", std::string(id) + "@example.com"}, {"deviceId", "123456789"},
          {"state", state}, {"hand", hand}, {"handAt", hand ? joined : 0}, {"speaking", speaking}, {"joined", joined}};
}

// The title and the first chat text are parameters so that markup can be put in both. The second
// line is the viewer's own, sent to the presenter alone, and has an empty sender name.
presentation::AttendeeView watching_view(const std::string& title, const std::string& chat_text) {
  presentation::AttendeeView w;
  w.id = "P1";
  w.title = title;
  w.presenter_name = "Ann Lee";
  w.state = "watching";
  w.chat_enabled = true;
  w.chat = {{"presenter", "Ann Lee", "all", chat_text, 1700000000000},
            {"you", "", "presenter", "A private question", 1700000060000}};
  return w;
}

// The name goes to attendee a1 and to the chat line a1 sent, so one argument reaches both places.
presentation::PresenterView presenting_view(const std::string& name) {
  presentation::PresenterView p;
  p.id = "123456789";
  p.title = "Quarterly review";
  p.state = "live";
  p.max_attendees = 50;
  p.chat_enabled = true;
  // Two wait and three watch, one of these speaking and one with a hand up; w2 has no name, and
  // the joined numbers rise in list order.
  p.attendees = {attendee("w1", "Wait One", "waiting", false, false, 1), attendee("w2", "", "waiting", false, false, 2),
                 attendee("a1", name, "watching", false, true, 3), attendee("a2", "Bea Hand", "watching", true, false, 4),
                 attendee("a3", "Cy Quiet", "watching", false, false, 5)};
  p.chat = {{"a1", name, "all", "Hello <b>all</b>", 1700000000000}, {"you", "", "a2", "Just for you", 1700000030000}};
  return p;
}

// The id must parse, as the result is dereferenced unchecked.
library::SavedDevice saved(const char* id, const char* name) {
  library::SavedDevice d;
  d.device_id = *connections::parse_device_id(id);
  d.display_name = name;
  return d;
}

// The window's own state repeats the title and presenter name that the app state carries, so a
// case that changes them has to change both.
presentation_ui::AttendeeLocal attendee_local() {
  presentation_ui::AttendeeLocal l;
  l.status = {"watching", "Quarterly review", "Ann Lee", "", true, false};
  l.can_record = true;
  l.volume = 60;
  return l;
}

presentation_ui::PresenterLocal presenter_local(bool expanded) {
  presentation_ui::PresenterLocal l;
  l.expanded = expanded;
  // 3723000 ms is 1 hour, 2 minutes and 3 seconds, so each part of the clock has a different
  // digit.
  l.status.elapsed_ms = 3723000;
  // Both sources are set here, which the later changes through microphone-> rely on.
  l.status.microphone = presentation::recorder::AudioSourceStatus{"mic", true, false, 0.2f, std::nullopt};
  l.status.system_audio = presentation::recorder::AudioSourceStatus{"out", true, false, 0.32f, std::nullopt};
  l.camera = true;
  l.can_record = true;
  return l;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: presentation_fixture OUT_DIR\n");
    return 2;
  }
  std::filesystem::path dir = argv[1];
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return 1;
  bool ok = write(dir / "page.html", presentation_ui::presentation_page());
  // Writes before it looks at ok, so one failed file does not keep the later ones from being
  // written.
  auto put = [&](const char* name, const json& app, const json& local) {
    ok = write(dir / (std::string(name) + ".js"), presentation_ui::push_state(app, local)) && ok;
  };
  using presentation_ui::attendee_local_state;
  using presentation_ui::presenter_local_state;

  // nullptr becomes JSON null: a push with no app state at all and an empty local state.
  put("null", nullptr, json::object());

  auto l = attendee_local();
  put("attendee", app_of(std::nullopt, watching_view("Quarterly review", "Welcome")), attendee_local_state(l));
  auto speaking = watching_view("Quarterly review", "Welcome");
  speaking.speaking = true;
  speaking.echo_cancelled = false;
  put("attendee_speaking", app_of(std::nullopt, speaking), attendee_local_state(l));
  // Chat is turned off while the two earlier lines stay in the state.
  auto chat_off = watching_view("Quarterly review", "Welcome");
  chat_off.chat_enabled = false;
  put("attendee_chat_off", app_of(std::nullopt, chat_off), attendee_local_state(l));
  auto markup = watching_view(kMarkup, kMarkup);
  markup.presenter_name = kMarkup;
  markup.chat[0].from_name = kMarkup;
  // Copied from l so that the markup does not reach attendee_panel, which starts from l again.
  auto markup_local = l;
  markup_local.status.title = kMarkup;
  markup_local.status.presenter_name = kMarkup;
  put("attendee_markup", app_of(std::nullopt, markup), attendee_local_state(markup_local));
  auto panel_open = l;
  panel_open.panel_open = true;
  put("attendee_panel", app_of(std::nullopt, watching_view("Quarterly review", "Welcome")),
      attendee_local_state(panel_open));

  const std::vector<library::SavedDevice> devices = {saved("987654321", "Front desk"), saved("555000111", "")};
  // Shared by the presenter pushes up to presenter_drawing, so those differ only in their local
  // state.
  const auto app = app_of(presenting_view("Al Speaker"), std::nullopt, devices);
  put("presenter_collapsed", app, presenter_local_state(presenter_local(false)));
  put("presenter_expanded", app, presenter_local_state(presenter_local(true)));
  // The expanded window one second later: only the clock, now 1:02:04, and the microphone level
  // change, as in a routine update.
  auto tick = presenter_local(true);
  tick.status.elapsed_ms = 3724000;
  tick.status.microphone->level = 0.05f;
  put("presenter_expanded_tick", app, presenter_local_state(tick));
  auto people = presenter_local(true);
  people.panel = "people";
  put("presenter_people", app, presenter_local_state(people));
  auto chat = presenter_local(true);
  chat.panel = "chat";
  put("presenter_chat", app, presenter_local_state(chat));
  // Changes the clock and level again, this time with the chat panel open, so a test can push it
  // after presenter_chat and see what an update does to that panel.
  chat.status.elapsed_ms = 3725000;
  chat.status.microphone->level = 0.9f;
  put("presenter_chat_tick", app, presenter_local_state(chat));
  auto drawing = presenter_local(true);
  drawing.tool = 2;
  drawing.mic_muted = true;
  put("presenter_drawing", app, presenter_local_state(drawing));
  // Uses the local state with the people panel open, where the attendee named with markup belongs.
  put("presenter_markup", app_of(presenting_view(kMarkup), std::nullopt, devices), presenter_local_state(people));

  auto recorder = presenter_local(true);
  // Empties the optional, so there is no camera value at all, which is not the same as false.
  recorder.camera.reset();
  // Neither role is taken, so the presenter's local state comes with an app state that has no
  // presentation.
  put("recorder_expanded", app_of(std::nullopt, std::nullopt), presenter_local_state(recorder));
  // One failed write, whichever file it was, makes the exit status 1.
  return ok ? 0 : 1;
}
