// The X11 CLIPBOARD selection as the clipboard worker's backend, on a
// connection and a hidden window of its own (made and used by one thread).
//
// Text written here is owned by the window and served to other programs as
// TARGETS, UTF8_STRING and, when marked, the private target
// "OVRA Telvo remote text v1" holding the byte 0x01. Reads ask the owner
// with XConvertSelection, wait at most kAnswerTimeout for each answer and
// follow the INCR protocol for large texts.
#pragma once

#include "auxiliary/clipboard/backend.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct _XDisplay;
union _XEvent;

namespace telvo::clipboard {

class X11Clipboard : public ClipboardBackend {
public:
  // `marked`: whether written text carries the private target (the
  // worker's texts do; the launcher's copy does not). Connects lazily, so a
  // missing display is an error of each operation, not of construction.
  explicit X11Clipboard(bool marked, std::string display_name = {});
  ~X11Clipboard() override;
  X11Clipboard(const X11Clipboard&) = delete;
  X11Clipboard& operator=(const X11Clipboard&) = delete;

  TextOrError read_text() override;
  std::expected<void, std::string> write_text(std::string_view text) override;
  std::expected<std::optional<std::string>, std::string> read_marked_text() override;
  std::expected<bool, std::string> foreground_is_ours() override;
  void serve_pending() override;

  // Whether this window still owns the selection (another program's copy
  // takes it away).
  bool owns_selection() const { return owned_.has_value(); }
  bool serving() const override { return owns_selection(); }
  // Waits up to `timeout` for X events and handles them.
  void serve_for(std::chrono::milliseconds timeout);

  static constexpr std::chrono::milliseconds kAnswerTimeout{1000};

private:
  struct Atoms;
  std::expected<void, std::string> connect();
  std::expected<std::vector<std::uint8_t>, std::string> convert(unsigned long target, std::size_t limit);
  std::expected<std::vector<std::uint8_t>, std::string> read_incr(std::size_t limit);
  bool wait_for(int type, std::chrono::steady_clock::time_point deadline, _XEvent& out);
  void dispatch(_XEvent& event);
  void serve_request(_XEvent& event);

  bool marked_;
  std::string display_name_;
  _XDisplay* display_ = nullptr;
  unsigned long window_ = 0;
  std::unique_ptr<Atoms> atoms_;
  std::optional<std::string> owned_;  // the text we serve while we own CLIPBOARD
};

}  // namespace telvo::clipboard
