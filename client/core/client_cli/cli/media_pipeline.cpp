#include "client_cli/cli/media_pipeline.h"

namespace telvo::main {

namespace bc = presentation::broadcast;

MediaPipeline::MediaPipeline(bc::BroadcastHandle h) : handle(std::make_unique<bc::BroadcastHandle>(std::move(h))) {}

void MediaPipeline::send(const bc::PresenterCommand& command) {
  std::lock_guard lock(mutex);
  if (handle) (void)handle->send(command);
}

void MediaPipeline::stop() {
  std::unique_ptr<bc::BroadcastHandle> h;
  {
    std::lock_guard lock(mutex);
    h = std::move(handle);
  }
  if (h) bc::stop_broadcast(std::move(*h));
}

}  // namespace telvo::main
