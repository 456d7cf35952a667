// X11 display wake (screen-saver suspension and DPMS force-on) and show
// desktop (EWMH client list, iconify).
#include "client_cli/host/display_wake.h"

#include "capture/linux/x11_display.h"
#include "common/thread_name.h"

#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/dpms.h>
#include <X11/extensions/scrnsaver.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace telvo::lib {

struct DisplayWakeGuard::State {
  std::mutex mutex;
  std::condition_variable cv;
  bool stop = false;
};

DisplayWakeGuard::DisplayWakeGuard(std::shared_ptr<State> state) : state_(std::move(state)) {}

DisplayWakeGuard::~DisplayWakeGuard() {
  if (!state_) return;
  std::lock_guard lock(state_->mutex);
  state_->stop = true;
  state_->cv.notify_all();
}

namespace {

using DisplayPtr = capture::x11::DisplayPtr;

// A connection under the capture layer's I/O-error guard: losing the X
// server fails its requests instead of ending the process.
common::Result<DisplayPtr> open_display() {
  auto display = capture::x11::open_display();
  if (!display) return common::fail("Cannot open X display");
  return std::move(*display);
}

// Keeps the system from going to sleep while it is held: a logind
// "sleep:idle" inhibitor in block mode. No system bus, or a logind that
// refuses, leaves nothing to hold.
class SleepInhibitor {
public:
  SleepInhibitor() {
    sd_bus* bus = nullptr;
    if (sd_bus_open_system(&bus) < 0) return;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    if (sd_bus_call_method(bus, "org.freedesktop.login1", "/org/freedesktop/login1",
                           "org.freedesktop.login1.Manager", "Inhibit", &error, &reply, "ssss", "sleep:idle",
                           "Telvo", "A remote session is active", "block") >= 0) {
      int fd = -1;
      if (sd_bus_message_read(reply, "h", &fd) >= 0 && fd >= 0) fd_ = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    }
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    sd_bus_flush_close_unref(bus);
  }
  ~SleepInhibitor() {
    if (fd_ >= 0) close(fd_);
  }
  SleepInhibitor(const SleepInhibitor&) = delete;
  SleepInhibitor& operator=(const SleepInhibitor&) = delete;

private:
  int fd_ = -1;
};

void wake_thread(std::shared_ptr<DisplayWakeGuard::State> state, std::promise<common::Result<void>> reply) {
  common::set_current_thread_name("host-display-wake");
  auto display = open_display();
  if (!display) {
    reply.set_value(std::unexpected(display.error()));
    return;
  }
  Display* d = display->get();
  int event_base = 0, error_base = 0;
  if (!XScreenSaverQueryExtension(d, &event_base, &error_base)) {
    reply.set_value(common::fail("The X server has no screen-saver extension"));
    return;
  }
  XScreenSaverSuspend(d, True);
  XResetScreenSaver(d);
  int dpms_event = 0, dpms_error = 0;
  if (DPMSQueryExtension(d, &dpms_event, &dpms_error) && DPMSCapable(d)) {
    DPMSForceLevel(d, DPMSModeOn);
  }
  XSync(d, False);
  SleepInhibitor no_sleep;
  reply.set_value({});

  std::unique_lock lock(state->mutex);
  state->cv.wait(lock, [&] { return state->stop; });
  XScreenSaverSuspend(d, False);
  XSync(d, False);
}

std::vector<Window> window_list(Display* d, Window root, Atom property) {
  std::vector<Window> out;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, root, property, 0, 1 << 16, False, XA_WINDOW, &type, &format, &count, &after,
                         &data) == Success &&
      data != nullptr) {
    if (type == XA_WINDOW && format == 32) {
      auto* windows = reinterpret_cast<unsigned long*>(data);
      out.assign(windows, windows + count);
    }
    XFree(data);
  }
  return out;
}

std::vector<Atom> atom_list(Display* d, Window w, Atom property, bool* present) {
  std::vector<Atom> out;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  *present = false;
  if (XGetWindowProperty(d, w, property, 0, 1024, False, XA_ATOM, &type, &format, &count, &after, &data) ==
          Success &&
      data != nullptr) {
    if (type == XA_ATOM && format == 32) {
      *present = true;
      auto* atoms = reinterpret_cast<unsigned long*>(data);
      out.assign(atoms, atoms + count);
    }
    XFree(data);
  }
  return out;
}

bool contains(const std::vector<Atom>& atoms, Atom a) {
  for (Atom x : atoms) {
    if (x == a) return true;
  }
  return false;
}

}  // namespace

common::Result<std::optional<DisplayWakeGuard>> wake_host_display(bool skip) {
  if (skip) return std::optional<DisplayWakeGuard>{};
  auto state = std::make_shared<DisplayWakeGuard::State>();
  std::promise<common::Result<void>> reply;
  auto answer = reply.get_future();
  std::thread thread;
  try {
    thread = std::thread(wake_thread, state, std::move(reply));
  } catch (const std::system_error& e) {
    return common::fail(e.what());
  }
  auto result = answer.get();
  if (!result) {
    thread.join();
    return std::unexpected(result.error());
  }
  // The session does not wait for the thread at its end: the guard only
  // signals it.
  thread.detach();
  return std::optional<DisplayWakeGuard>(DisplayWakeGuard(state));
}

common::Result<void> show_host_desktop() {
  auto display = open_display();
  if (!display) return common::fail("Cannot enumerate desktop applications: " + display.error().message());
  Display* d = display->get();
  const Window root = DefaultRootWindow(d);
  const Atom client_list = XInternAtom(d, "_NET_CLIENT_LIST", False);
  const Atom wm_state = XInternAtom(d, "_NET_WM_STATE", False);
  const Atom hidden = XInternAtom(d, "_NET_WM_STATE_HIDDEN", False);
  const Atom allowed = XInternAtom(d, "_NET_WM_ALLOWED_ACTIONS", False);
  const Atom minimize = XInternAtom(d, "_NET_WM_ACTION_MINIMIZE", False);

  // Without a window manager there is no client list and nothing to minimise.
  for (Window w : window_list(d, root, client_list)) {
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(d, w, &attributes) == 0 || attributes.map_state != IsViewable) continue;
    bool has_state = false;
    if (contains(atom_list(d, w, wm_state, &has_state), hidden)) continue;  // already minimised
    bool has_actions = false;
    auto actions = atom_list(d, w, allowed, &has_actions);
    if (has_actions && !contains(actions, minimize)) continue;  // no minimise button
    Window owner = None;
    if (XGetTransientForHint(d, w, &owner) != 0 && owner != None) continue;  // owned window
    XIconifyWindow(d, w, DefaultScreen(d));
  }
  XSync(d, False);
  return {};
}

}  // namespace telvo::lib
