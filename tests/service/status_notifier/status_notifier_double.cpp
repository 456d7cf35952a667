#include "service/status_notifier/status_notifier_double.h"

#include "support/child_process.h"
#include "support/test_support.h"

#include <gio/gio.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

namespace telvo::testing {
namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

constexpr const char* kWatcherXml = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

// Only the user's own connections, every name may be owned.
constexpr const char* kBusConfig = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=@DIR@</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

GDBusConnection* connect_to(const std::string& address) {
  return g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
}

// "bus name" + "object path" split at the path's first solidus.
std::pair<std::string, std::string> split_item(const std::string& item) {
  auto at = item.find('/');
  if (at == std::string::npos) return {item, "/StatusNotifierItem"};
  return {item.substr(0, at), item.substr(at)};
}

}  // namespace

struct StatusNotifierDouble::Impl {
  TempDir dir;
  std::unique_ptr<ChildProcess> daemon;
  std::string address;
  bool host_registered = true;

  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  std::thread thread;
  GDBusNodeInfo* info = nullptr;

  // Owned by the watcher's thread.
  GDBusConnection* watcher = nullptr;
  guint object = 0;

  mutable std::mutex mutex;
  std::vector<std::string> items;
  bool refuse = false;

  // Runs `work` on the watcher's thread and waits for it.
  template <typename F>
  auto on_thread(F work) -> decltype(work()) {
    using R = decltype(work());
    std::packaged_task<R()> task(std::move(work));
    auto result = task.get_future();
    auto* call = new std::function<void()>([&task] { task(); });
    g_main_context_invoke_full(
        context, G_PRIORITY_DEFAULT,
        +[](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        call, +[](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    return result.get();
  }

  static void method_call(GDBusConnection* connection, const gchar* sender, const gchar*, const gchar*,
                          const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                          gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const gchar* service = nullptr;
    g_variant_get(parameters, "(&s)", &service);
    if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
      std::string item = service[0] == '/' ? std::string(sender) + service : std::string(service) + "/StatusNotifierItem";
      {
        std::lock_guard lock(self->mutex);
        if (self->refuse) {
          g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.AccessDenied",
                                                     "The notification area takes no items");
          return;
        }
        self->items.push_back(item);
      }
      g_dbus_connection_emit_signal(connection, nullptr, kWatcherPath, kWatcherName, "StatusNotifierItemRegistered",
                                    g_variant_new("(s)", item.c_str()), nullptr);
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  static GVariant* get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                GError** error, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (g_strcmp0(name, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(self->host_registered);
    if (g_strcmp0(name, "ProtocolVersion") == 0) return g_variant_new_int32(0);
    if (g_strcmp0(name, "RegisteredStatusNotifierItems") == 0) {
      GVariantBuilder list;
      g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
      std::lock_guard lock(self->mutex);
      for (const auto& item : self->items) g_variant_builder_add(&list, "s", item.c_str());
      return g_variant_builder_end(&list);
    }
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No property %s", name);
    return nullptr;
  }

  // On the watcher's thread: a new connection that takes the watcher's name.
  bool come_up() {
    watcher = connect_to(address);
    if (!watcher) return false;
    static const GDBusInterfaceVTable vtable = {method_call, get_property, nullptr, {}};
    object = g_dbus_connection_register_object(watcher, kWatcherPath, info->interfaces[0], &vtable, this, nullptr,
                                               nullptr);
    GVariant* reply = g_dbus_connection_call_sync(watcher, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", kWatcherName, 4u), G_VARIANT_TYPE("(u)"),
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (!reply) return false;
    guint32 answer = 0;
    g_variant_get(reply, "(u)", &answer);
    g_variant_unref(reply);
    return object != 0 && answer == 1;
  }

  void go_down() {
    if (!watcher) return;
    if (object) g_dbus_connection_unregister_object(watcher, object);
    object = 0;
    g_dbus_connection_close_sync(watcher, nullptr, nullptr);
    g_object_unref(watcher);
    watcher = nullptr;
  }
};

StatusNotifierDouble::StatusNotifierDouble(bool host_registered) : impl_(std::make_unique<Impl>()) {
  Impl& d = *impl_;
  d.host_registered = host_registered;
  const auto config = d.dir / "bus.conf";
  std::string text = kBusConfig;
  text.replace(text.find("@DIR@"), 5, d.dir.path().string());
  write_file(config, text);
  ChildOptions options;
  options.stdout_path = (d.dir / "address").string();
  options.null_stdin = true;
  d.daemon = std::make_unique<ChildProcess>(
      std::vector<std::string>{"/usr/bin/dbus-daemon", "--nofork", "--print-address", "--config-file=" + config.string()},
      options);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline && d.daemon->running()) {
    std::string printed = read_file(d.dir / "address");
    if (auto end = printed.find('\n'); end != std::string::npos) {
      d.address = printed.substr(0, end);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (d.address.empty()) return;

  d.info = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
  d.context = g_main_context_new();
  d.loop = g_main_loop_new(d.context, FALSE);
  std::promise<bool> up;
  auto ready = up.get_future();
  d.thread = std::thread([&d, &up] {
    g_main_context_push_thread_default(d.context);
    up.set_value(d.come_up());
    g_main_loop_run(d.loop);
    d.go_down();
    g_main_context_pop_thread_default(d.context);
  });
  if (!ready.get()) d.address.clear();
}

StatusNotifierDouble::~StatusNotifierDouble() {
  Impl& d = *impl_;
  if (d.thread.joinable()) {
    g_main_loop_quit(d.loop);
    d.thread.join();
  }
  if (d.loop) g_main_loop_unref(d.loop);
  if (d.context) g_main_context_unref(d.context);
  if (d.info) g_dbus_node_info_unref(d.info);
  if (d.daemon) {
    d.daemon->signal(SIGTERM);
    d.daemon->wait(std::chrono::seconds(10));
  }
}

const std::string& StatusNotifierDouble::bus_address() const { return impl_->address; }

std::vector<std::string> StatusNotifierDouble::items() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->items;
}

bool StatusNotifierDouble::restart(bool refuse) {
  Impl& d = *impl_;
  if (!d.thread.joinable()) return false;
  return d.on_thread([&d, refuse] {
    d.go_down();
    {
      std::lock_guard lock(d.mutex);
      d.items.clear();
      d.refuse = refuse;
    }
    return d.come_up();
  });
}

std::optional<std::string> StatusNotifierDouble::item_property(const std::string& item, const std::string& name) const {
  GDBusConnection* bus = connect_to(impl_->address);
  if (!bus) return std::nullopt;
  auto [service, path] = split_item(item);
  std::optional<std::string> out;
  GVariant* reply = g_dbus_connection_call_sync(bus, service.c_str(), path.c_str(), "org.freedesktop.DBus.Properties",
                                                "Get", g_variant_new("(ss)", "org.kde.StatusNotifierItem", name.c_str()),
                                                G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (reply) {
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH))
      out = g_variant_get_string(value, nullptr);
    g_variant_unref(value);
    g_variant_unref(reply);
  }
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
  return out;
}

std::optional<std::vector<MenuEntry>> StatusNotifierDouble::menu(const std::string& item) const {
  auto menu_path = item_property(item, "Menu");
  if (!menu_path) return std::nullopt;
  GDBusConnection* bus = connect_to(impl_->address);
  if (!bus) return std::nullopt;
  const std::string service = split_item(item).first;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, service.c_str(), menu_path->c_str(), "com.canonical.dbusmenu", "GetLayout",
      g_variant_new("(ii@as)", 0, 1, g_variant_new_strv(nullptr, 0)), G_VARIANT_TYPE("(u(ia{sv}av))"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  std::optional<std::vector<MenuEntry>> out;
  if (reply) {
    out.emplace();
    GVariant* root = g_variant_get_child_value(reply, 1);
    GVariant* children = g_variant_get_child_value(root, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
      GVariant* boxed = g_variant_get_child_value(children, i);
      GVariant* child = g_variant_get_variant(boxed);
      MenuEntry entry;
      GVariant* props = nullptr;
      g_variant_get(child, "(i@a{sv}@av)", &entry.id, &props, nullptr);
      const gchar* text = nullptr;
      if (g_variant_lookup(props, "label", "&s", &text)) entry.label = text;
      gboolean enabled = TRUE;
      if (g_variant_lookup(props, "enabled", "b", &enabled)) entry.enabled = enabled;
      const gchar* type = nullptr;
      if (g_variant_lookup(props, "type", "&s", &type)) entry.separator = g_strcmp0(type, "separator") == 0;
      gboolean visible = TRUE;
      g_variant_lookup(props, "visible", "b", &visible);
      if (visible) out->push_back(entry);
      g_variant_unref(props);
      g_variant_unref(child);
      g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(root);
    g_variant_unref(reply);
  }
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
  return out;
}

bool StatusNotifierDouble::click(const std::string& item, int id) const {
  auto menu_path = item_property(item, "Menu");
  if (!menu_path) return false;
  GDBusConnection* bus = connect_to(impl_->address);
  if (!bus) return false;
  const std::string service = split_item(item).first;
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, service.c_str(), menu_path->c_str(), "com.canonical.dbusmenu", "Event",
      g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
      nullptr, &error);
  bool sent = reply != nullptr;
  if (error) std::fprintf(stderr, "menu click %d on %s: %s\n", id, item.c_str(), error->message);
  g_clear_error(&error);
  if (reply) g_variant_unref(reply);
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
  return sent;
}

}  // namespace telvo::testing
