// Session state from systemd-logind: sd-login for the session of a process
// and its state, the session object's LockedHint over the system bus.
#include <systemd/sd-bus.h>
#include <systemd/sd-login.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "capture/desktop.h"

namespace telvo::capture {

namespace {

struct FreeChars {
  void operator()(char* p) const { std::free(p); }
};
using CString = std::unique_ptr<char, FreeChars>;

struct UnrefBus {
  void operator()(sd_bus* bus) const { sd_bus_unref(bus); }
};

// LockedHint of an active session; nullopt when it cannot be read (no system
// bus, no logind, an old logind without the property).
std::optional<bool> locked_hint(const std::string& id) {
  sd_bus* raw = nullptr;
  if (sd_bus_open_system(&raw) < 0) return std::nullopt;
  std::unique_ptr<sd_bus, UnrefBus> bus(raw);
  char* path_raw = nullptr;
  if (sd_bus_path_encode("/org/freedesktop/login1/session", id.c_str(), &path_raw) < 0) {
    return std::nullopt;
  }
  CString path(path_raw);
  sd_bus_error error = SD_BUS_ERROR_NULL;
  int value = 0;
  int r = sd_bus_get_property_trivial(bus.get(), "org.freedesktop.login1", path.get(),
                                      "org.freedesktop.login1.Session", "LockedHint", &error, 'b',
                                      &value);
  sd_bus_error_free(&error);
  if (r < 0) return std::nullopt;
  return value != 0;
}

}  // namespace

std::optional<std::string> own_session_id() {
  char* raw = nullptr;
  if (sd_pid_get_session(0, &raw) < 0 || raw == nullptr) return std::nullopt;
  CString id(raw);
  return std::string(id.get());
}

SessionLockState session_lock_state(const std::string& id) {
  char* raw = nullptr;
  if (sd_session_get_state(id.c_str(), &raw) < 0 || raw == nullptr) return SessionLockState::Unknown;
  CString state(raw);
  if (std::strcmp(state.get(), "active") != 0) return SessionLockState::Other;
  auto locked = locked_hint(id);
  if (!locked) return SessionLockState::Unknown;
  return *locked ? SessionLockState::Locked : SessionLockState::Unlocked;
}

SessionLockState own_session_lock_state() {
  auto id = own_session_id();
  return id ? session_lock_state(*id) : SessionLockState::Unknown;
}

bool is_remote_session() {
  auto id = own_session_id();
  return id && sd_session_is_remote(id->c_str()) > 0;
}

bool input_desktop_is(std::string_view name, bool /*require_input*/) {
  return ascii_iequals(name, "Default");
}

}  // namespace telvo::capture
