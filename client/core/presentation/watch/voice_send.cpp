#include "presentation/watch/voice_send.h"

namespace telvo::presentation::watch {

std::unique_ptr<VoiceSend> start_voice(std::uint8_t slot, common::Sender<codec::CodecPacket> frames,
                                       const voice::VoiceOptions& options) {
  auto send = std::make_unique<VoiceSend>();
  auto [blocks_tx, blocks_rx] = common::make_channel<voice::PcmBlock>(kMicrophoneBlocks);
  send->capture = voice::spawn_voice(std::move(blocks_tx), options);
  send->stop = std::make_shared<std::atomic<bool>>(false);
  if (auto encoder = voice::spawn_encoder(std::move(blocks_rx), std::move(frames), send->stop))
    send->encoder = std::move(*encoder);
  send->started = std::chrono::steady_clock::now();
  send->slot = slot;
  return send;
}

void stop_voice(VoiceSend& send) {
  if (send.stop) send.stop->store(true);
  if (send.capture) send.capture->stop();
  if (send.encoder.joinable()) send.encoder.join();
}

}  // namespace telvo::presentation::watch
