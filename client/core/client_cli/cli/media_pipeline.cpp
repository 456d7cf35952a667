#include "client_cli/cli/media_pipeline.h"

#include "client_cli/presentation/broadcast_bridge.h"

namespace telvo::main {

namespace bc = presentation::broadcast;

MediaPipeline::MediaPipeline(bc::BroadcastHandle h, std::thread events)
    : handle(std::make_unique<bc::BroadcastHandle>(std::move(h))), event_bridge(std::move(events)) {}

MediaPipeline::~MediaPipeline() {
  if (event_bridge.joinable()) event_bridge.detach();
}

void MediaPipeline::send(const presentation::PresenterCommand& command) {
  std::lock_guard lock(mutex);
  if (handle) (void)handle->send(presentation::to_broadcast_command(command));
}

void MediaPipeline::stop() {
  std::unique_ptr<bc::BroadcastHandle> h;
  {
    std::lock_guard lock(mutex);
    h = std::move(handle);
  }
  if (h) bc::stop_broadcast(std::move(*h));
  if (event_bridge.joinable()) event_bridge.join();
}

}  // namespace telvo::main
