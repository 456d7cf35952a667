// copy_text on X11: a selection has to be served by a live owner, so each
// copy hands its text to a small thread of its own that owns CLIPBOARD and
// answers requests until another program (or the next copy) takes it over.
#include "auxiliary/clipboard/clipboard.h"
#include "auxiliary/clipboard/linux/x11_clipboard.h"

#include "common/thread_name.h"

#include <future>
#include <system_error>
#include <thread>

namespace telvo::clipboard {

common::Result<void> copy_text(std::string_view text) {
  std::promise<std::expected<void, std::string>> taken;
  auto result = taken.get_future();
  try {
    std::thread([text = std::string(text), taken = std::move(taken)]() mutable {
      common::set_current_thread_name("clipboard-copy");
      X11Clipboard clipboard(/*marked=*/false);
      auto written = clipboard.write_text(text);
      const bool ok = written.has_value();
      taken.set_value(std::move(written));
      while (ok && clipboard.owns_selection()) clipboard.serve_for(std::chrono::milliseconds(200));
    }).detach();
  } catch (const std::system_error& e) {
    return common::fail(std::string("Cannot start the clipboard thread: ") + e.what());
  }
  auto written = result.get();
  if (!written) return common::fail(written.error());
  return {};
}

}  // namespace telvo::clipboard
