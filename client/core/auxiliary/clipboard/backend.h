// The clipboard worker's access to one clipboard, and the in-memory one.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace telvo::clipboard {

using TextOrError = std::expected<std::string, std::string>;

// Used by the worker thread only.
class ClipboardBackend {
public:
  virtual ~ClipboardBackend() = default;
  // The current text, or an error text (also for an empty clipboard).
  virtual TextOrError read_text() = 0;
  // Puts `text` on the clipboard, marked as written by this system.
  virtual std::expected<void, std::string> write_text(std::string_view text) = 0;
  // The current text when it carries the marker, none when it does not.
  virtual std::expected<std::optional<std::string>, std::string> read_marked_text() = 0;
  // Whether the window in front belongs to this process (the Controller's
  // gate); an error text when that cannot be found out.
  virtual std::expected<bool, std::string> foreground_is_ours() { return true; }
  // Answers other programs' pending requests for text this backend owns;
  // the worker calls it often while it waits.
  virtual void serve_pending() {}
  // Whether it owns text that other programs may ask for, so that the
  // worker must keep serving; while not, the worker sleeps until its next
  // poll or request.
  virtual bool serving() const { return false; }
};

// One text in memory, initially empty; marked whenever it was written.
class MemoryClipboard : public ClipboardBackend {
public:
  TextOrError read_text() override { return text_; }
  std::expected<void, std::string> write_text(std::string_view text) override {
    text_ = std::string(text);
    return {};
  }
  std::expected<std::optional<std::string>, std::string> read_marked_text() override { return text_; }
  std::expected<bool, std::string> foreground_is_ours() override { return foreground; }

  // For tests: what the "foreground" check answers.
  bool foreground = true;
  const std::string& text() const { return text_; }

private:
  std::string text_;
};

// The system clipboard of this platform (X11 CLIPBOARD selection on
// Linux), opened on the calling thread.
std::unique_ptr<ClipboardBackend> system_clipboard();

}  // namespace telvo::clipboard
