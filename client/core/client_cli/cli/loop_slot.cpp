#include "client_cli/cli/loop_slot.h"

namespace telvo::main {

void LoopSlot::post(nlohmann::json state) {
  std::lock_guard lock(mutex);
  if (!proxy.shared) {
    early = std::move(state);
    return;
  }
  (void)proxy.send(presentation_ui::AppStateEvent{std::move(state)});
}

void LoopSlot::attach(presentation_ui::EventLoopProxy loop) {
  std::lock_guard lock(mutex);
  proxy = std::move(loop);
  if (early) (void)proxy.send(presentation_ui::AppStateEvent{std::move(*early)});
  early.reset();
}

}  // namespace telvo::main
