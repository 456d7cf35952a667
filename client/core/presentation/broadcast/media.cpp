/*
 * Builds the queues for pictures and sound between recorder and broadcast and splits their ends:
 * the senders go into the recorder's link, the receivers stay with the pipeline.
 */
#include "presentation/broadcast/media.h"

namespace telvo::presentation::broadcast {

LiveChannels make_live_channels() {
  auto [picture_tx, picture_rx] = common::make_channel<recorder::BroadcastVideo>(recorder::kBroadcastVideoQueue);
  auto [sound_tx, sound_rx] = common::make_channel<recorder::BroadcastAudio>(recorder::kBroadcastAudioQueue);
  LiveChannels live;
  live.link.video = std::move(picture_tx);
  live.link.audio = std::move(sound_tx);
  live.pictures = std::move(picture_rx);
  live.sound = std::move(sound_rx);
  return live;
}

}  // namespace telvo::presentation::broadcast
