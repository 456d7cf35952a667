// A notification area on the StatusNotifier protocol for tests: a private
// session bus (its own dbus-daemon in a temporary folder) and a watcher of
// our own on it, named org.kde.StatusNotifierWatcher, that records the items
// registering with it. Point DBUS_SESSION_BUS_ADDRESS of the program under
// test at bus_address().
//
//   StatusNotifierDouble tray;                       // host registered
//   ... start the program with DBUS_SESSION_BUS_ADDRESS=tray.bus_address() ...
//   poll until tray.items() has one entry
//   auto menu = tray.menu(tray.items()[0]);          // via the item's Menu
//   tray.click(tray.items()[0], menu->back().id);    // as the host does
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace telvo::testing {

struct MenuEntry {
  int id = 0;
  std::string label;
  bool enabled = true;
  bool separator = false;
};

class StatusNotifierDouble {
public:
  // `host_registered`: what IsStatusNotifierHostRegistered says.
  explicit StatusNotifierDouble(bool host_registered = true);
  ~StatusNotifierDouble();
  StatusNotifierDouble(const StatusNotifierDouble&) = delete;
  StatusNotifierDouble& operator=(const StatusNotifierDouble&) = delete;

  // Empty when the bus or the watcher did not come up.
  const std::string& bus_address() const;

  // The registered items, in order, as "bus name" + "object path".
  std::vector<std::string> items() const;

  // The notification area restarts: the watcher leaves the bus and comes
  // back on a new connection with no items. With `refuse` it then refuses
  // every registration.
  bool restart(bool refuse = false);

  // A string property of a registered item (org.kde.StatusNotifierItem).
  std::optional<std::string> item_property(const std::string& item, const std::string& name) const;
  // The top level of the item's menu (com.canonical.dbusmenu GetLayout).
  std::optional<std::vector<MenuEntry>> menu(const std::string& item) const;
  // A click on a menu entry, as a host sends it.
  bool click(const std::string& item, int id) const;

  struct Impl;

private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace telvo::testing
