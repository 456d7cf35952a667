/*
 * Reads, owns and serves the X CLIPBOARD selection through one unmapped window on a connection of
 * its own. The reading and writing calls connect first, then work from owned_, the text this
 * object holds while it owns the selection, or ask the current owner through convert, which passes
 * long transfers on to read_incr. Every wait goes through wait_for, which dispatches unrelated
 * events, so other programs' requests are answered even in the middle of a read. Ownership ends
 * with a SelectionClear event, so the queue has to be served before owned_ is relied on.
 */
#include "auxiliary/clipboard/linux/x11_clipboard.h"

#include "auxiliary/clipboard/clipboard.h"
#include "capture/linux/x11_display.h"
#include "common/utf8.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace telvo::clipboard {

struct X11Clipboard::Atoms {
  Atom clipboard, targets, utf8, incr, marker, property, active_window, wm_pid;
};

namespace {

const std::string kTooLarge = "Clipboard text exceeds 1 MiB";

// XFree for the data of XGetWindowProperty.
struct XData {
  // Holds one result only: a second call writing into the same object would leak the first, so
  // each property read declares its own.
  unsigned char* data = nullptr;
  ~XData() {
    if (data) XFree(data);
  }
};

}  // namespace

// Opens nothing yet; an unreachable display shows up as the error of the first call that needs it.
// An empty name means the DISPLAY variable.
X11Clipboard::X11Clipboard(bool marked, std::string display_name)
    : marked_(marked), display_name_(std::move(display_name)) {}

X11Clipboard::~X11Clipboard() {
  // Closing the connection also destroys the window, and the selection then has no owner.
  if (display_) capture::x11::CloseDisplay{}(display_);
}

// Called at the start of each operation that needs the server; with a live connection it returns
// at once.
std::expected<void, std::string> X11Clipboard::connect() {
  // A connection whose server went away is dropped; the next call opens the
  // display again.
  if (display_ && capture::x11::connection_lost(display_)) {
    capture::x11::CloseDisplay{}(display_);
    display_ = nullptr;
  }
  if (display_) return {};
  const char* name = display_name_.empty() ? std::getenv("DISPLAY") : display_name_.c_str();
  if (name == nullptr || *name == '\0') return std::unexpected("DISPLAY is not set");
  // Under the capture layer's I/O-error guard: losing the server fails the
  // requests instead of ending the process.
  auto opened = capture::x11::open_display(name);
  if (!opened) return std::unexpected(std::string("Cannot open X display ") + name);
  display_ = opened->release();
  XSetWindowAttributes attrs{};
  // read_incr depends on this mask: without it no PropertyNotify would announce the chunks.
  attrs.event_mask = PropertyChangeMask;
  // Never mapped: it only owns the selection and receives the answers.
  window_ = XCreateWindow(display_, DefaultRootWindow(display_), -10, -10, 1, 1, 0, CopyFromParent, InputOnly,
                          CopyFromParent, CWEventMask, &attrs);
  // XInternAtom needs a NUL-terminated string, which a string_view does not promise.
  const std::string marker(kRemoteTextFormat);
  // Atom numbers are valid only on the server that gave them, so they are fetched anew with each
  // connection.
  atoms_ = std::make_unique<Atoms>(Atoms{
      XInternAtom(display_, "CLIPBOARD", False), XInternAtom(display_, "TARGETS", False),
      XInternAtom(display_, "UTF8_STRING", False), XInternAtom(display_, "INCR", False),
      XInternAtom(display_, marker.c_str(), False), XInternAtom(display_, "TELVO_CLIPBOARD", False),
      XInternAtom(display_, "_NET_ACTIVE_WINDOW", False), XInternAtom(display_, "_NET_WM_PID", False)});
  return {};
}

// Gives the first event of `type` for our window, or false at the deadline. Queued events are
// looked at before the clock, so an answer that has already arrived counts even when the time is
// up.
bool X11Clipboard::wait_for(int type, std::chrono::steady_clock::time_point deadline, XEvent& out) {
  for (;;) {
    while (XPending(display_)) {
      XNextEvent(display_, &out);
      if (out.type == type && out.xany.window == window_) return true;
      dispatch(out);
    }
    // Rounded up, so that a remaining 0.3 ms polls for 1 ms instead of ending the wait early.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd fd{ConnectionNumber(display_), POLLIN, 0};
    ::poll(&fd, 1, static_cast<int>(std::min<long long>(left.count(), 50)));
  }
}

// Takes what wait_for and the serve functions do not want themselves. Events other than these two,
// such as late PropertyNotify ones, are dropped here.
void X11Clipboard::dispatch(XEvent& event) {
  if (event.type == SelectionRequest) {
    serve_request(event);
  } else if (event.type == SelectionClear && event.xselectionclear.selection == atoms_->clipboard) {
    owned_.reset();
  }
}

// Answers one request for our text. A reply goes out in every case, because the requestor waits
// for it; a property of None tells it that the request was refused.
void X11Clipboard::serve_request(XEvent& event) {
  const XSelectionRequestEvent& request = event.xselectionrequest;
  XSelectionEvent reply{};
  reply.type = SelectionNotify;
  reply.display = request.display;
  reply.requestor = request.requestor;
  reply.selection = request.selection;
  reply.target = request.target;
  reply.time = request.time;
  reply.property = None;
  // Old clients name no property: the target is the property then.
  const Atom property = request.property != None ? request.property : request.target;
  // The requestor's window may be gone by now: its errors must not end us.
  capture::x11::ErrorTrap trap(display_);
  if (owned_ && request.selection == atoms_->clipboard) {
    if (request.target == atoms_->targets) {
      std::vector<Atom> offered = {atoms_->targets, atoms_->utf8};
      // This entry in the target list is what read_marked_text looks for at the other end.
      if (marked_) offered.push_back(atoms_->marker);
      XChangeProperty(display_, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(offered.data()), static_cast<int>(offered.size()));
      reply.property = property;
    } else if (request.target == atoms_->utf8) {
      // One request holds the whole text (texts are at most 1 MiB; servers
      // with BIG-REQUESTS take 16 MiB).
      const long max_bytes = XExtendedMaxRequestSize(display_) > 0 ? XExtendedMaxRequestSize(display_) * 4
                                                                   : XMaxRequestSize(display_) * 4;
      // The request limits count units of 4 bytes, and the 64 leaves room for the request's
      // header. With a limit of 65535 units, 262140 bytes, a text of 300000 bytes is refused
      // rather than sent in pieces.
      if (static_cast<long>(owned_->size()) + 64 <= max_bytes) {
        XChangeProperty(display_, request.requestor, property, atoms_->utf8, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(owned_->data()), static_cast<int>(owned_->size()));
        reply.property = property;
      }
    } else if (request.target == atoms_->marker && marked_) {
      // The content carries no meaning in this code, which tests only whether the target is
      // offered.
      const unsigned char one = 0x01;
      XChangeProperty(display_, request.requestor, property, atoms_->marker, 8, PropModeReplace, &one, 1);
      reply.property = property;
    }
  }
  XEvent notify{};
  notify.xselection = reply;
  XSendEvent(display_, request.requestor, False, NoEventMask, &notify);
  // X errors arrive later than the calls that cause them, so they are collected while the trap
  // still stands.
  trap.sync();
}

// Handles what has arrived and returns without waiting. With no connection there is nothing to
// serve, and none is opened.
void X11Clipboard::serve_pending() {
  if (!display_) return;
  while (XPending(display_)) {
    XEvent event;
    XNextEvent(display_, &event);
    dispatch(event);
  }
}

void X11Clipboard::serve_for(std::chrono::milliseconds timeout) {
  if (!display_) return;
  XEvent ignored;
  // No event is awaited: everything that arrives is dispatched.
  wait_for(-1, std::chrono::steady_clock::now() + timeout, ignored);
}

// Receives a text that its owner sends in chunks. Each chunk is stored in our property, and
// deleting the property asks for the next one. The PropertyNotify for the INCR announcement itself
// comes before SelectionNotify, so the wait in convert has already used it up.
std::expected<std::vector<std::uint8_t>, std::string> X11Clipboard::read_incr(std::size_t limit) {
  std::vector<std::uint8_t> out;
  // Deleting the INCR property asks the owner for the first chunk.
  XDeleteProperty(display_, window_, atoms_->property);
  XFlush(display_);
  bool too_large = false;
  for (;;) {
    XEvent event;
    // The timeout starts afresh for each chunk, so a long transfer may take longer in total as
    // long as the owner keeps answering.
    auto deadline = std::chrono::steady_clock::now() + kAnswerTimeout;
    bool got = false;
    while (wait_for(PropertyNotify, deadline, event)) {
      if (event.xproperty.atom == atoms_->property && event.xproperty.state == PropertyNewValue) {
        got = true;
        break;
      }
    }
    if (!got) return std::unexpected("Clipboard owner stopped answering");
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    XData chunk;
    // The True deletes the property once it is read, which is the owner's signal to send the next
    // chunk.
    XGetWindowProperty(display_, window_, atoms_->property, 0, 0x7fffffff / 4, True, AnyPropertyType, &type,
                       &format, &count, &after, &chunk.data);
    const std::size_t bytes = count * static_cast<std::size_t>(format / 8);
    if (bytes == 0) break;  // the zero-length chunk ends the transfer
    // Past the limit the rest is still taken (so the owner finishes) but
    // not kept.
    if (!too_large && out.size() + bytes > limit) {
      too_large = true;
      out.clear();
      out.shrink_to_fit();
    }
    if (!too_large) out.insert(out.end(), chunk.data, chunk.data + bytes);
  }
  if (too_large) return std::unexpected(kTooLarge);
  return out;
}

// Asks the selection's owner for `target` and returns the raw bytes, at most `limit` as counted on
// the server. Items of format 32 come back as an array of long, as Xlib delivers them.
std::expected<std::vector<std::uint8_t>, std::string> X11Clipboard::convert(unsigned long target,
                                                                             std::size_t limit) {
  // read_marked_text compares this exact text, so the two must change together.
  if (XGetSelectionOwner(display_, atoms_->clipboard) == None) return std::unexpected("Clipboard is empty");
  // Clears what an earlier conversion may have left, so that it is not taken for this answer.
  XDeleteProperty(display_, window_, atoms_->property);
  XConvertSelection(display_, atoms_->clipboard, target, atoms_->property, window_, CurrentTime);
  XFlush(display_);
  XEvent event;
  if (!wait_for(SelectionNotify, std::chrono::steady_clock::now() + kAnswerTimeout, event)) {
    return std::unexpected("Clipboard owner did not answer");
  }
  // The owner answered but cannot supply this target.
  if (event.xselection.property == None) return std::unexpected("Clipboard holds no text");

  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  XData probe;
  // A read of length 0 fetches no data: it tells the type and leaves the full size in `after`, so
  // an oversized text is turned down before it is transferred.
  XGetWindowProperty(display_, window_, atoms_->property, 0, 0, False, AnyPropertyType, &type, &format, &count,
                     &after, &probe.data);
  if (type == atoms_->incr) return read_incr(limit);
  if (after > limit) {
    XDeleteProperty(display_, window_, atoms_->property);
    return std::unexpected(kTooLarge);
  }
  XData value;
  // The length is in units of 4 bytes, rounded up: 5 bytes ask for 2 units. As this reads
  // everything, the True also deletes the property.
  XGetWindowProperty(display_, window_, atoms_->property, 0, static_cast<long>((after + 3) / 4), True,
                     AnyPropertyType, &type, &format, &count, &after, &value.data);
  // Xlib hands out each 32-bit item as a long. Three atoms are 12 bytes in `after`, but 24 bytes
  // here where long has 8.
  const std::size_t bytes = count * static_cast<std::size_t>(format == 32 ? sizeof(long) : format / 8);
  return std::vector<std::uint8_t>(value.data, value.data + bytes);
}

TextOrError X11Clipboard::read_text() {
  if (auto ok = connect(); !ok) return std::unexpected(ok.error());
  serve_pending();  // a pending SelectionClear tells that our text is gone
  // Our own text needs no trip through the server.
  if (owned_) return *owned_;
  auto bytes = convert(atoms_->utf8, kMaxTextBytes);
  if (!bytes) return std::unexpected(bytes.error());
  std::string text(bytes->begin(), bytes->end());
  // Owners may put anything in a UTF8_STRING; only real UTF-8 is text.
  if (!common::is_valid_utf8(text)) return std::unexpected("Clipboard is not valid UTF-8");
  return text;
}

// Looks for the marker among the owner's targets first and fetches the text only when it is there.
// None means unmarked or empty; an error means that the owner could not be asked.
std::expected<std::optional<std::string>, std::string> X11Clipboard::read_marked_text() {
  if (auto ok = connect(); !ok) return std::unexpected(ok.error());
  serve_pending();
  if (owned_) return marked_ ? std::optional<std::string>(*owned_) : std::nullopt;
  auto targets = convert(atoms_->targets, 64 * 1024);
  if (!targets) {
    if (targets.error() == "Clipboard is empty") return std::optional<std::string>{};
    return std::unexpected(targets.error());
  }
  // The bytes hold longs, as convert returns them for format 32, hence the division by
  // sizeof(long) below.
  const auto* atoms = reinterpret_cast<const long*>(targets->data());
  const bool carries = std::find(atoms, atoms + targets->size() / sizeof(long),
                                 static_cast<long>(atoms_->marker)) != atoms + targets->size() / sizeof(long);
  if (!carries) return std::optional<std::string>{};
  auto text = read_text();
  if (!text) return std::unexpected(text.error());
  // Like the Windows text read: the text ends at the first NUL.
  return std::optional<std::string>(text->substr(0, text->find('\0')));
}

// Replaces the text and takes the selection. Writing again while we own it keeps the same window
// as owner, so the server sends no SelectionClear that would drop the new text.
std::expected<void, std::string> X11Clipboard::write_text(std::string_view text) {
  if (auto ok = connect(); !ok) return std::unexpected(ok.error());
  owned_ = std::string(text);
  XSetSelectionOwner(display_, atoms_->clipboard, window_, CurrentTime);
  // XSetSelectionOwner reports no failure, so the owner is read back; the round trip also sends
  // the request out.
  if (XGetSelectionOwner(display_, atoms_->clipboard) != window_) {
    owned_.reset();
    return std::unexpected("Cannot take the X clipboard");
  }
  return {};
}

// Finds the window in front and compares the first process id found on it or its ancestors with
// ours. When none of them names a process, the answer is false.
std::expected<bool, std::string> X11Clipboard::foreground_is_ours() {
  if (auto ok = connect(); !ok) return std::unexpected(ok.error());
  const Window root = DefaultRootWindow(display_);
  capture::x11::ErrorTrap trap(display_);
  Window front = None;
  {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    XData data;
    // A window manager names the active window; a bare server has only the
    // input focus.
    if (XGetWindowProperty(display_, root, atoms_->active_window, 0, 1, False, XA_WINDOW, &type, &format, &count,
                           &after, &data.data) == Success &&
        type == XA_WINDOW && count == 1) {
      // Again a 32-bit item stored as a long, so it is read as one and then narrowed.
      front = static_cast<Window>(*reinterpret_cast<long*>(data.data));
    } else {
      int revert;
      XGetInputFocus(display_, &front, &revert);
    }
  }
  // The pid lives on the top-level window: walk up from the one in front.
  for (int depth = 0; depth < 32 && front != None && front != PointerRoot && front != root; ++depth) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    XData data;
    if (XGetWindowProperty(display_, front, atoms_->wm_pid, 0, 1, False, XA_CARDINAL, &type, &format, &count,
                           &after, &data.data) == Success &&
        type == XA_CARDINAL && count == 1) {
      // The nearest window that carries a pid decides, and the walk stops there.
      return static_cast<pid_t>(*reinterpret_cast<long*>(data.data)) == ::getpid();
    }
    Window parent = None, root_return;
    Window* children = nullptr;
    unsigned n = 0;
    // Fails when the window has gone meanwhile; the trap then turns that into an error below
    // instead of a plain false.
    if (!XQueryTree(display_, front, &root_return, &parent, &children, &n)) break;
    // Only the parent is wanted, but Xlib allocates the list of children and the caller has to
    // free it.
    if (children) XFree(children);
    front = parent;
  }
  if (trap.sync() != 0) return std::unexpected("Cannot inspect the focused window: " + trap.text());
  return false;
}

// Marked, so that the workers can tell text written by this system from the user's own; copy_text
// uses an unmarked one.
std::unique_ptr<ClipboardBackend> system_clipboard() { return std::make_unique<X11Clipboard>(true); }

}  // namespace telvo::clipboard
