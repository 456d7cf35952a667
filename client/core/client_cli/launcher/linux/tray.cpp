#include "client_cli/launcher/linux/tray.h"

#include "client_cli/launcher/linux/ui_libraries.h"
#include "client_cli/ui/app_icon.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>

#include <X11/Xlib.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <system_error>

namespace telvo::launcher_tray {

struct TrayIcon {
  std::function<void(TrayEvent)> events;
  TrayKind kind = TrayKind::XEmbed;
  bool hosting = false;
  GtkWidget* show_item = nullptr;  // item 1 of the StatusNotifier menu, kept for hosting changes

  // A StatusNotifier item, made through the library's functions in `calls`.
  const ui_libraries::IndicatorCalls* calls = nullptr;
  AppIndicator* indicator = nullptr;
  GtkWidget* menu = nullptr;
  GDBusConnection* bus = nullptr;
  guint watch = 0;
  bool watcher_present = false;
  bool started = false;  // created and registered once
  bool refused = false;  // the watcher refused the item
  bool registered = false;
  guint lost_source = 0;

  // An XEmbed status icon.
  GtkStatusIcon* status_icon = nullptr;
};

namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kIconName = "telvo-launcher";
constexpr auto kRegisterLimit = std::chrono::seconds(5);

const char* show_label(bool hosting) { return hosting ? "Show (available after host session)" : "Show OVRA Telvo"; }

void on_menu_item(GtkMenuItem* item, gpointer data) {
  auto* tray = static_cast<TrayIcon*>(data);
  auto id = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(item), "telvo-command"));
  if (id >= 1 && id <= 3 && tray->events) tray->events(static_cast<TrayEvent>(id - 1));
}

GtkWidget* build_menu(TrayIcon* tray) {
  GtkWidget* menu = gtk_menu_new();
  auto add = [&](const char* text, int id, bool sensitive) {
    GtkWidget* item = gtk_menu_item_new_with_label(text);
    g_object_set_data(G_OBJECT(item), "telvo-command", GINT_TO_POINTER(id));
    gtk_widget_set_sensitive(item, sensitive);
    g_signal_connect(item, "activate", G_CALLBACK(on_menu_item), tray);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    return item;
  };
  tray->show_item = add(show_label(tray->hosting), 1, !tray->hosting);
  add("Hide to tray", 2, true);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
  add("Exit OVRA Telvo", 3, true);
  gtk_widget_show_all(menu);
  return menu;
}

// ---- StatusNotifier item ----

// A session bus that this process was given or that the user's session
// runs; without one no bus is started on the display's behalf.
bool session_bus_configured() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return false;
  struct stat st {};
  return ::stat((std::string(runtime) + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

bool host_registered(GDBusConnection* bus) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, kWatcherName, "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", kWatcherName, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr, &error);
  if (!reply) {
    g_clear_error(&error);
    return false;
  }
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  bool registered = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
  g_variant_unref(value);
  g_variant_unref(reply);
  return registered;
}

// The icon as a file the notification host can read: "tray" in the data
// folder, private to the user.
bool write_icon(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return false;
  std::filesystem::permissions(dir, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace, ec);
  const auto file = dir / (std::string(kIconName) + ".png");
  auto png = ui::app_icon_png();
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    if (!out.flush()) return false;
  }
  std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::replace, ec);
  return !ec;
}

gboolean send_icon_lost(gpointer data) {
  auto* tray = static_cast<TrayIcon*>(data);
  tray->lost_source = 0;
  if (tray->events) tray->events(TrayEvent::IconLost);  // may remove the icon
  return G_SOURCE_REMOVE;
}

// Called by the indicator when it is not registered with a watcher. While
// the watcher is away (the notification area restarts) the item waits and
// registers again by itself when the watcher is back; a watcher that is
// there and refused the item means the icon is lost.
GtkStatusIcon* on_unregistered(AppIndicator* indicator) {
  auto* tray = static_cast<TrayIcon*>(g_object_get_data(G_OBJECT(indicator), "telvo-tray"));
  if (tray && tray->watcher_present) {
    tray->refused = true;
    if (tray->started && tray->lost_source == 0) tray->lost_source = g_idle_add(send_icon_lost, tray);
  }
  return nullptr;  // no icon of its own in the meantime
}

void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
  static_cast<TrayIcon*>(data)->watcher_present = true;
}

void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer data) {
  static_cast<TrayIcon*>(data)->watcher_present = false;
}

// The watcher took the item (true) or the item is no longer registered.
void on_connection_changed(AppIndicator*, gboolean connected, gpointer data) {
  static_cast<TrayIcon*>(data)->registered = connected;
}

void remove_status_notifier(TrayIcon* tray) {
  if (tray->lost_source) g_source_remove(tray->lost_source);
  tray->lost_source = 0;
  if (tray->indicator) {
    g_object_set_data(G_OBJECT(tray->indicator), "telvo-tray", nullptr);
    g_signal_handlers_disconnect_by_data(tray->indicator, tray);
    tray->calls->app_indicator_set_status(tray->indicator, APP_INDICATOR_STATUS_PASSIVE);
    g_object_unref(tray->indicator);
  }
  if (tray->menu) gtk_widget_destroy(tray->menu);
  if (tray->watch) g_bus_unwatch_name(tray->watch);
  if (tray->bus) g_object_unref(tray->bus);
}

TrayIcon* create_status_notifier(const std::filesystem::path& data_dir, std::function<void(TrayEvent)>& events) {
  if (!session_bus_configured()) return nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return nullptr;
  if (!host_registered(bus) || !write_icon(data_dir / "tray")) {
    g_object_unref(bus);
    return nullptr;
  }
  auto calls = ui_libraries::indicator();
  if (!calls) {
    spdlog::warn("[telvo_cli::launcher_tray] {}", calls.error().chain_text());
    g_object_unref(bus);
    return nullptr;
  }
  // Without an icon of its own while it is not registered.
  auto* klass = static_cast<AppIndicatorClass*>(g_type_class_ref((*calls)->app_indicator_get_type()));
  klass->fallback = on_unregistered;
  klass->unfallback = nullptr;

  auto* tray = new TrayIcon{};
  tray->kind = TrayKind::StatusNotifier;
  tray->calls = *calls;
  tray->bus = bus;
  tray->watch = g_bus_watch_name_on_connection(bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE, on_watcher_appeared,
                                               on_watcher_vanished, tray, nullptr);
  tray->watcher_present = true;
  tray->indicator = tray->calls->app_indicator_new_with_path(kIconName, kIconName,
                                                             APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                                             (data_dir / "tray").c_str());
  g_object_set_data(G_OBJECT(tray->indicator), "telvo-tray", tray);
  g_signal_connect(tray->indicator, "connection-changed", G_CALLBACK(on_connection_changed), tray);
  tray->calls->app_indicator_set_title(tray->indicator, kTooltip);
  tray->menu = build_menu(tray);
  tray->calls->app_indicator_set_menu(tray->indicator, GTK_MENU(tray->menu));
  // The middle button opens the launcher, as a double-click does elsewhere.
  tray->calls->app_indicator_set_secondary_activate_target(tray->indicator, tray->show_item);
  tray->calls->app_indicator_set_status(tray->indicator, APP_INDICATOR_STATUS_ACTIVE);

  // The item counts as added once the watcher has taken it.
  const auto deadline = std::chrono::steady_clock::now() + kRegisterLimit;
  while (!tray->registered && !tray->refused && std::chrono::steady_clock::now() < deadline) {
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(10000);
  }
  if (!tray->registered) {
    remove_status_notifier(tray);
    delete tray;
    return nullptr;
  }
  tray->started = true;
  tray->events = std::move(events);
  return tray;
}

// ---- XEmbed status icon ----

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

void open_status_menu(GtkStatusIcon* icon, guint button, guint32 time, gpointer data) {
  auto* tray = static_cast<TrayIcon*>(data);
  GtkWidget* menu = build_menu(tray);
  tray->show_item = nullptr;  // built anew each time it opens
  g_signal_connect(menu, "deactivate", G_CALLBACK(+[](GtkMenuShell* m, gpointer) {
                     g_idle_add(+[](gpointer w) -> gboolean { gtk_widget_destroy(GTK_WIDGET(w)); return G_SOURCE_REMOVE; }, m);
                   }), nullptr);
  gtk_menu_popup(GTK_MENU(menu), nullptr, nullptr, gtk_status_icon_position_menu, icon, button, time);
}

gboolean on_status_button(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
  if (event->button != 1) return FALSE;  // the right button opens the menu
  auto* tray = static_cast<TrayIcon*>(data);
  if (event->type == GDK_2BUTTON_PRESS && tray->events) tray->events(TrayEvent::Show);
  return TRUE;  // a single left click does nothing
}

// True when a notification area has claimed the screen's tray selection.
bool tray_manager_present() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(x));
  Atom selection = XInternAtom(x, name.c_str(), False);
  return XGetSelectionOwner(x, selection) != None;
}

TrayIcon* create_xembed(std::function<void(TrayEvent)>& events) {
  if (!tray_manager_present()) return nullptr;
  auto png = ui::app_icon_png();
  GInputStream* stream = g_memory_input_stream_new_from_data(png.data(), static_cast<gssize>(png.size()), nullptr);
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_stream(stream, nullptr, nullptr);
  g_object_unref(stream);
  if (!pixbuf) return nullptr;
  auto* tray = new TrayIcon{};
  tray->kind = TrayKind::XEmbed;
  tray->events = std::move(events);
  tray->status_icon = gtk_status_icon_new_from_pixbuf(pixbuf);
  g_object_unref(pixbuf);
  gtk_status_icon_set_tooltip_text(tray->status_icon, kTooltip);
  gtk_status_icon_set_title(tray->status_icon, "OVRA Telvo");
  gtk_status_icon_set_name(tray->status_icon, kIconName);
  g_signal_connect(tray->status_icon, "popup-menu", G_CALLBACK(open_status_menu), tray);
  g_signal_connect(tray->status_icon, "button-press-event", G_CALLBACK(on_status_button), tray);
  gtk_status_icon_set_visible(tray->status_icon, TRUE);
  return tray;
}

void remove_xembed(TrayIcon* tray) {
  gtk_status_icon_set_visible(tray->status_icon, FALSE);
  g_signal_handlers_disconnect_by_data(tray->status_icon, tray);
  g_object_unref(tray->status_icon);
}

#pragma GCC diagnostic pop

}  // namespace

TrayIcon* create_icon(const std::filesystem::path& data_dir, std::function<void(TrayEvent)> events) {
  if (auto* tray = create_status_notifier(data_dir, events)) return tray;
  return create_xembed(events);
}

void remove_icon(TrayIcon* tray) {
  if (!tray) return;
  tray->events = nullptr;
  if (tray->kind == TrayKind::StatusNotifier) remove_status_notifier(tray);
  else remove_xembed(tray);
  delete tray;
}

void set_hosting(TrayIcon* tray, bool hosting) {
  if (!tray || tray->hosting == hosting) return;
  tray->hosting = hosting;
  if (tray->show_item) {
    gtk_menu_item_set_label(GTK_MENU_ITEM(tray->show_item), show_label(hosting));
    gtk_widget_set_sensitive(tray->show_item, !hosting);
  }
}

TrayKind kind(const TrayIcon* tray) { return tray->kind; }

}  // namespace telvo::launcher_tray
