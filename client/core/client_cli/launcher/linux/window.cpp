#include "client_cli/launcher/linux/window.h"

#include "common/private_files.h"

#include "client_cli/launcher/linux/page.h"
#include "client_cli/launcher/linux/ticker.h"
#include "client_cli/launcher/linux/tray.h"
#include "client_cli/launcher/linux/ui_libraries.h"
#include "client_cli/launcher/linux/web_rules.h"
#include "client_cli/launcher/linux/web_view.h"
#include "client_cli/launcher/client_log.h"
#include "client_cli/launcher/launcher_start.h"
#include "client_cli/launcher/state.h"
#include "client_cli/ui/app_icon.h"
#include "client_cli/ui/file_chooser.h"
#include "connections/identity/data_dir.h"

#include <gtk/gtk.h>

#include <cstdlib>
#include <spdlog/spdlog.h>


#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <deque>
#include <optional>
#include <set>
#include <string>
#include <system_error>

namespace telvo::launcher_web {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kTick = std::chrono::milliseconds(200);
using launcher_tray::TrayEvent;
using launcher_tray::TrayIcon;

// WebKit's functions; create_window loads them before anything here runs.
const ui_libraries::WebKitCalls& web() { return **ui_libraries::webkit(); }

struct LauncherWindow {
  std::deque<TrayEvent> tray_events;
  LauncherHandle launcher;
  WebKitWebView* webview = nullptr;
  std::filesystem::path profile;  // the web view's storage
  std::optional<std::string> last_incoming_session;
  bool hidden_by_user = false;
  GtkWindow* window = nullptr;
  std::set<std::string> connected_sessions;
  TrayIcon* tray = nullptr;
  bool hidden_for_hosting = false;
  GMainLoop* loop = nullptr;
  bool exiting = false;
  // While the tray icon is being created the close button only hides the
  // window; what it means is decided once it is known whether there is an icon.
  bool tray_pending = false;
  bool closed_while_pending = false;
  // The periodic tick, held while a dialog of the window is open.
  Ticker* ticker = nullptr;
};

int run_dialog(LauncherWindow& w, GtkDialog* dialog) {
  return w.ticker ? w.ticker->run_dialog(dialog) : gtk_dialog_run(dialog);
}

// ---- window behaviour ----

void handle_events(LauncherWindow& w);

void send_tray(LauncherWindow& w, TrayEvent event) {
  w.tray_events.push_back(event);
  handle_events(w);
}

void bring_forward(GtkWindow* window) {
  gtk_widget_show(GTK_WIDGET(window));
  gtk_window_deiconify(window);
  if (!gtk_window_is_active(window)) gtk_window_present(window);
}

void exit_loop(LauncherWindow& w) {
  w.exiting = true;
  g_main_loop_quit(w.loop);
}

bool confirm_exit(LauncherWindow& w) {
  GtkWidget* box = gtk_message_dialog_new(w.window, GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION, GTK_BUTTONS_YES_NO,
                                          "Active remote sessions will disconnect. Exit OVRA Telvo?");
  gtk_window_set_title(GTK_WINDOW(box), "Exit OVRA Telvo?");
  int answer = run_dialog(w, GTK_DIALOG(box));
  gtk_widget_destroy(box);
  return answer == GTK_RESPONSE_YES;
}

// Drains the tray events in order; an exit ends the loop at once.
void handle_events(LauncherWindow& w) {
  while (!w.tray_events.empty() && !w.exiting) {
    TrayEvent event = w.tray_events.front();
    w.tray_events.pop_front();
    switch (event) {
      case TrayEvent::Show: {
        if (launcher::snapshot_state(*w.launcher.shared).hosting) break;
        w.hidden_by_user = false;
        bring_forward(w.window);
        break;
      }
      case TrayEvent::HideToTray:
        w.hidden_by_user = true;
        gtk_widget_hide(GTK_WIDGET(w.window));
        break;
      case TrayEvent::Exit: {
        auto s = launcher::snapshot_state(*w.launcher.shared);
        if ((s.hosting || !s.active_sessions.empty()) && !confirm_exit(w)) break;
        exit_loop(w);
        return;
      }
      case TrayEvent::IconLost: {
        launcher_tray::remove_icon(w.tray);
        w.tray = nullptr;
        w.hidden_by_user = false;
        if (!launcher::snapshot_state(*w.launcher.shared).hosting) {
          gtk_widget_show(GTK_WIDGET(w.window));
          gtk_window_deiconify(w.window);
        }
        break;
      }
    }
  }
}

void push_state(LauncherWindow& w) {
  auto quoted = quote_json(serialize_state(launcher::snapshot_state(*w.launcher.shared)));
  if (!quoted) return;
  std::string script = push_script(kUpdateFunction, *quoted);
  web().webkit_web_view_evaluate_javascript(w.webview, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
}

void tick(LauncherWindow& w) {
  if (w.exiting) return;
  auto s = launcher::snapshot_state(*w.launcher.shared);
  launcher_tray::set_hosting(w.tray, s.hosting);

  bool incoming_new = false;
  if (s.incoming) {
    incoming_new = !w.last_incoming_session || *w.last_incoming_session != s.incoming->session_id;
    w.last_incoming_session = s.incoming->session_id;
  } else {
    w.last_incoming_session.reset();
  }
  if (incoming_new) w.hidden_by_user = false;

  std::set<std::string> connected;
  for (const auto& session : s.active_sessions)
    if (session.status == "Connected") connected.insert(session.session_id);
  bool newly_connected = false;
  for (const auto& id : connected) newly_connected = newly_connected || !w.connected_sessions.contains(id);
  bool all_ended = connected.empty() && !w.connected_sessions.empty();
  w.connected_sessions = std::move(connected);

  push_state(w);

  if (s.hosting) {
    w.hidden_for_hosting = true;
    gtk_widget_hide(GTK_WIDGET(w.window));
  } else if (incoming_new || (w.hidden_for_hosting && !w.hidden_by_user)) {
    w.hidden_for_hosting = false;
    bring_forward(w.window);
  } else if (w.hidden_by_user) {
    w.hidden_for_hosting = false;
  } else if (newly_connected) {
    gtk_window_iconify(w.window);
  } else if (all_ended) {
    bring_forward(w.window);
  }
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto& w = *static_cast<LauncherWindow*>(data);
  if (w.tray_pending) {
    w.closed_while_pending = true;
    gtk_widget_hide(GTK_WIDGET(w.window));
  } else if (w.tray) {
    w.hidden_by_user = true;
    gtk_widget_hide(GTK_WIDGET(w.window));
  } else if (launcher::snapshot_state(*w.launcher.shared).hosting) {
    if (launcher::snapshot_state(*w.launcher.shared).hosting) gtk_widget_hide(GTK_WIDGET(w.window));
    else gtk_window_iconify(w.window);
  } else {
    exit_loop(w);
  }
  return TRUE;  // the window itself stays until the loop has ended
}

// ---- page bridge ----

std::optional<std::string> pick(LauncherWindow& w, bool folder, const std::string& start) {
  GtkWidget* dialog = ui::new_file_picker(folder ? "Choose recording folder" : "Select a recording to play", w.window,
                                          folder, folder ? "_Select" : "_Open");
  if (!folder) gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), GTK_FILE_FILTER(ui::recordings_filter()));
  if (!start.empty()) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), start.c_str());
  std::optional<std::string> chosen;
  if (run_dialog(w, GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    if (char* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      // Paths are bytes on this system; the page and the store want UTF-8.
      char* text = g_utf8_make_valid(path, -1);
      chosen = text;
      g_free(text);
      g_free(path);
    }
  }
  gtk_widget_destroy(dialog);
  return chosen;
}

void handle_ipc(LauncherWindow& w, std::string_view body) {
  if (body.size() > launcher::kMaxActionBytes) return;
  auto action = launcher::parse_action(body);
  if (!action) return;
  if (action->action == "view_recordings" || action->action == "choose_recording_folder") {
    auto s = launcher::snapshot_state(*w.launcher.shared);
    if (s.authenticated) {
      bool folder = action->action == "choose_recording_folder";
      if (auto path = pick(w, folder, s.recording_directory)) {
        launcher::Action picked;
        picked.action = folder ? "recording_folder" : "play_recording";
        picked.notes = *path;
        launcher::send_action(w.launcher.sender, *w.launcher.shared, std::move(picked));
      }
      return;
    }
  }
  if (is_page_action(action->action))
    launcher::send_action(w.launcher.sender, *w.launcher.shared, std::move(*action));
}

common::Result<void> make_private_folder(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return std::unexpected(common::Error::caused_by(kProfileError, dir.string() + ": " + ec.message()));
  std::filesystem::permissions(dir, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace, ec);
  if (ec) return std::unexpected(common::Error::caused_by(kProfileError, dir.string() + ": " + ec.message()));
  return {};
}

}  // namespace

common::Result<void> create_window(LauncherHandle handle, const std::filesystem::path& data_dir) {
  const auto profile = data_dir / "webview";
  for (const auto& dir : {profile, profile / "data", profile / "cache"})
    if (auto made = make_private_folder(dir); !made) return made;

  web_window::keep_driver_caches_off();

  if (!gtk_init_check(nullptr, nullptr))
    return std::unexpected(common::Error::caused_by(kWindowError, "no display could be opened"));

  if (auto calls = ui_libraries::webkit(); !calls)
    return std::unexpected(calls.error().context(kWindowError));
  auto* manager = static_cast<WebKitWebsiteDataManager*>(
      g_object_new(web().webkit_website_data_manager_get_type(), "base-data-directory", (profile / "data").c_str(),
                   "base-cache-directory", (profile / "cache").c_str(), nullptr));
  WebKitWebContext* context = web().webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);

  auto* w = new LauncherWindow{};
  w->launcher = std::move(handle);
  w->window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  if (!w->window) {
    g_object_unref(context);
    delete w;
    return std::unexpected(common::Error::caused_by(kWindowError, "the toolkit made no window"));
  }
  gtk_window_set_title(w->window, std::string(kWindowTitle).c_str());
  gtk_window_set_default_size(w->window, 1180, 780);
  GdkGeometry hints{};
  hints.min_width = 860;
  hints.min_height = 620;
  gtk_window_set_geometry_hints(w->window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  ui::set_app_icon(w->window);

  web_window::ViewOptions page;
  page.html = render_page();
  page.on_message = [w](std::string_view text) { handle_ipc(*w, text); };
  auto view = web_window::create_view(context, std::move(page));
  g_object_unref(context);
  if (!view) {
    gtk_widget_destroy(GTK_WIDGET(w->window));
    delete w;
    return std::unexpected(view.error().context(kPageError));
  }
  w->webview = *view;
  gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->webview));
  // Narrowed to this user once the page is up, and again at the end.
  w->profile = profile;
  web_window::narrow_profile_after_load(w->webview, profile);

  g_signal_connect(w->window, "delete-event", G_CALLBACK(on_delete), w);
  gtk_widget_show_all(GTK_WIDGET(w->window));
  gtk_window_present(w->window);

  w->loop = g_main_loop_new(nullptr, FALSE);
  w->tray_pending = true;
  w->tray = launcher_tray::create_icon(data_dir, [w](TrayEvent event) { send_tray(*w, event); });
  w->tray_pending = false;
  if (!w->tray)
    spdlog::warn("[telvo_cli::launcher_web] Notification icon unavailable; keeping normal window close behavior");
  // A close while the icon was being made: to the tray, or without one the
  // launcher ends unless it is hosting (then the window stays hidden).
  if (w->closed_while_pending) {
    if (w->tray) w->hidden_by_user = true;
    else if (!launcher::snapshot_state(*w->launcher.shared).hosting) w->exiting = true;
  }

  {
    Ticker ticker(kTick, [w] { tick(*w); });
    w->ticker = &ticker;
    if (!w->exiting) g_main_loop_run(w->loop);
    w->ticker = nullptr;
  }
  launcher_tray::remove_icon(w->tray);
  w->tray = nullptr;
  common::narrow_private_tree(w->profile);
  // The end of the loop ends the process with exit code 0 at once. The
  // launcher's other threads (the controller, the monitors, activity
  // measurement) are still running and are not waited for; tearing the
  // program down under them would let them reach freed libraries. Their
  // children's standard input closes with the process.
  spdlog::default_logger()->flush();
  std::fflush(nullptr);
  std::cout.flush();
  std::cerr.flush();
  _exit(0);
}

common::Result<void> run_launcher(const std::filesystem::path& data_dir) {
  auto [sender, shared] = launcher::new_state(data_dir);
  auto made = create_window({std::move(sender), std::move(shared)}, data_dir);
  if (!made) launcher::log_error(data_dir, "launcher startup", made.error());
  return made;
}

}  // namespace telvo::launcher_web
