// The viewer's Control and Files menus as data: item ids, captions, order
// and enable rules, the key chords of the Control menu, and the
// ControlMessage builder. The window turns these into toolkit menus.
#pragma once

#include "client_cli/controller/auth.h"
#include "proto/session.pb.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace telvo::lib {

struct MenuItem {
  // nullopt: a separator.
  std::optional<std::uint32_t> id;
  std::string caption;
  bool enabled = true;
  friend bool operator==(const MenuItem&, const MenuItem&) = default;
};

namespace menu_id {
inline constexpr std::uint32_t kDisconnect = 3;
inline constexpr std::uint32_t kCapsLock = 4;
inline constexpr std::uint32_t kNumLock = 5;
inline constexpr std::uint32_t kScrollLock = 6;
inline constexpr std::uint32_t kF8 = 7;
inline constexpr std::uint32_t kAltTab = 8;
inline constexpr std::uint32_t kGuiR = 9;
inline constexpr std::uint32_t kCtrlShiftEsc = 20;
inline constexpr std::uint32_t kF11 = 21;
inline constexpr std::uint32_t kCtrlAltDel = 22;
inline constexpr std::uint32_t kMoveToConsole = 23;
inline constexpr std::uint32_t kSendFile = 100;
inline constexpr std::uint32_t kRefreshShared = 101;
inline constexpr std::uint32_t kReceiveFolder = 102;
inline constexpr std::uint32_t kCancelTransfer = 103;
inline constexpr std::uint32_t kFileManager = 104;
inline constexpr std::uint32_t kFullscreen = 200;
inline constexpr std::uint32_t kStretch = 201;
inline constexpr std::uint32_t kConnection = 300;
inline constexpr std::uint32_t kDownloadBase = 1000;
}  // namespace menu_id

struct SharedFile {
  std::string name;
  std::uint64_t size = 0;
};

std::vector<MenuItem> control_menu(const EffectivePermissions& p, bool phone_mode,
                                   const std::optional<std::string>& route_label);

std::vector<MenuItem> files_menu(bool allow_file_transfer, bool supports_file_browser,
                                 std::span<const SharedFile> shared);

// The HID usages a chord item sends, in press order; empty for other ids.
std::span<const std::uint32_t> chord_for(std::uint32_t id);

// type 7, a ControlMessage with only `command` set.
SessionMessage control_message(std::int32_t command);

}  // namespace telvo::lib
