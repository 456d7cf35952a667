// The window loop, once it exists, for the launcher's UI state lines that
// the command reader hands over. The launcher writes its line once right
// after the start and then only when its view changes, so the newest state
// that comes before the loop exists is kept and handed over when it does.
//
//   auto slot = std::make_shared<LoopSlot>();
//   ports.post_ui = [slot](nlohmann::json state) { slot->post(std::move(state)); };
//   slot->attach(loop->proxy());   // on the window thread, once
#pragma once

#include "client_cli/presentation_ui/event_loop.h"

#include <nlohmann/json.hpp>

#include <mutex>
#include <optional>

namespace telvo::main {

struct LoopSlot {
  std::mutex mutex;
  presentation_ui::EventLoopProxy proxy;
  std::optional<nlohmann::json> early;

  // From any thread.
  void post(nlohmann::json state);
  void attach(presentation_ui::EventLoopProxy loop);
};

}  // namespace telvo::main
