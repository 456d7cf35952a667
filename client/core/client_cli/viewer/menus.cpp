#include "client_cli/viewer/menus.h"

#include "proto/control_command.h"
#include "proto/session.h"

#include <array>

namespace telvo::lib {

std::vector<MenuItem> control_menu(const EffectivePermissions& p, bool phone_mode,
                                   const std::optional<std::string>& route_label) {
  using namespace menu_id;
  const bool keys = p.allow_keyboard && !p.view_only;
  std::vector<MenuItem> items;
  if (route_label) {
    items.push_back({kConnection, "Connection: " + *route_label, false});
    items.push_back({std::nullopt, "", true});
  }
  items.push_back({kDisconnect, "Disconnect", true});
  items.push_back({kFullscreen, "Full screen / restore menus (F11; Esc returns)", true});
  items.push_back({kStretch, "Stretch picture to fill window (on/off)", !phone_mode});
  items.push_back({std::nullopt, "", true});
  items.push_back({kCapsLock, "Toggle remote Caps Lock", keys});
  items.push_back({kNumLock, "Toggle remote Num Lock", keys});
  items.push_back({kScrollLock, "Toggle remote Scroll Lock", keys});
  items.push_back({std::nullopt, "", true});
  items.push_back({kF8, "Send remote F8", keys});
  items.push_back({kF11, "Send remote F11", keys});
  items.push_back({kAltTab, "Send remote Alt+Tab", keys});
  items.push_back({kGuiR, "Send remote Windows/Command+R", keys});
  items.push_back({kCtrlShiftEsc, "Send remote Ctrl+Shift+Esc", keys});
  items.push_back({kCtrlAltDel, "Send Ctrl+Alt+Del to host", keys});
  items.push_back({std::nullopt, "", true});
  items.push_back({kMoveToConsole, "Move host session to console (ends host RDP connection)",
                   keys && p.allow_mouse});
  return items;
}

std::vector<MenuItem> files_menu(bool allow, bool browser, std::span<const SharedFile> shared) {
  using namespace menu_id;
  std::vector<MenuItem> items;
  items.push_back({kFileManager, "Open file manager\u2026", allow && browser});
  items.push_back({std::nullopt, "", true});
  if (!browser) {
    items.push_back({kSendFile, "Send file to remote\u2026", allow});
    items.push_back({kRefreshShared, "Refresh remote shared files", allow});
    items.push_back({kReceiveFolder, "Choose receive folder\u2026", allow});
  }
  items.push_back({kCancelTransfer, "Cancel transfer", allow});
  if (!browser) {
    items.push_back({std::nullopt, "", true});
    for (std::size_t i = 0; i < shared.size(); ++i) {
      items.push_back({kDownloadBase + static_cast<std::uint32_t>(i),
                       "Download " + shared[i].name + " (" + std::to_string(shared[i].size) + " bytes)", allow});
    }
  }
  return items;
}

std::span<const std::uint32_t> chord_for(std::uint32_t id) {
  static constexpr std::array<std::uint32_t, 1> caps{57}, num{83}, scroll{71}, f8{65}, f11{68};
  static constexpr std::array<std::uint32_t, 2> alt_tab{226, 43}, gui_r{227, 21};
  static constexpr std::array<std::uint32_t, 3> ctrl_shift_esc{224, 225, 41};
  switch (id) {
    case menu_id::kCapsLock: return caps;
    case menu_id::kNumLock: return num;
    case menu_id::kScrollLock: return scroll;
    case menu_id::kF8: return f8;
    case menu_id::kF11: return f11;
    case menu_id::kAltTab: return alt_tab;
    case menu_id::kGuiR: return gui_r;
    case menu_id::kCtrlShiftEsc: return ctrl_shift_esc;
    default: return {};
  }
}

SessionMessage control_message(std::int32_t command) {
  ControlMessage control;
  control.set_command(command);
  return proto::new_session_message(std::move(control));
}

}  // namespace telvo::lib
