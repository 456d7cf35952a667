// The presenter pipeline of this build as the present-record child holds
// it: the broadcast's handle and the thread that carries its events into
// the child's line records.
//
//   auto started = broadcast::start_broadcast(std::move(inputs));
//   auto pipeline = std::make_shared<MediaPipeline>(std::move(*started), std::move(bridge));
//   pipeline->send(presentation::End{});
//   pipeline->stop();   // joins the session, the encoders and the bridge
#pragma once

#include "client_cli/presentation/record_child.h"
#include "presentation/broadcast/pipeline.h"

#include <memory>
#include <mutex>
#include <thread>

namespace telvo::main {

class MediaPipeline final : public presentation::PresenterPipeline {
public:
  MediaPipeline(presentation::broadcast::BroadcastHandle h, std::thread events);
  // A bridge still running (the pipeline was never stopped) is left to end
  // with the process.
  ~MediaPipeline() override;
  void send(const presentation::PresenterCommand& command) override;
  void stop() override;

  std::mutex mutex;
  std::unique_ptr<presentation::broadcast::BroadcastHandle> handle;
  std::thread event_bridge;
};

}  // namespace telvo::main
