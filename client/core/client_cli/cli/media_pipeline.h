// The presenter pipeline of this build as the present-record child holds
// it: the broadcast's handle, which the session's events leave through the
// child's own event queue.
//
//   auto started = broadcast::start_broadcast(std::move(inputs));
//   auto pipeline = std::make_shared<MediaPipeline>(std::move(*started));
//   pipeline->send(presentation::broadcast::End{});
//   pipeline->stop();   // joins the session and the encoders
#pragma once

#include "client_cli/presentation/record_child.h"
#include "presentation/broadcast/pipeline.h"

#include <memory>
#include <mutex>

namespace telvo::main {

class MediaPipeline final : public presentation::PresenterPipeline {
public:
  explicit MediaPipeline(presentation::broadcast::BroadcastHandle h);
  void send(const presentation::broadcast::PresenterCommand& command) override;
  void stop() override;

  std::mutex mutex;
  std::unique_ptr<presentation::broadcast::BroadcastHandle> handle;
};

}  // namespace telvo::main
