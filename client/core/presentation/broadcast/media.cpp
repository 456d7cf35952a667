#include "presentation/broadcast/media.h"

namespace telvo::presentation::broadcast {

LiveChannels make_live_channels() {
  auto [picture_tx, picture_rx] = common::make_channel<Picture>(kPictureChannelSize);
  auto [sound_tx, sound_rx] = common::make_channel<SoundBlock>(kSoundChannelSize);
  LiveChannels live;
  live.link.pictures = std::move(picture_tx);
  live.link.sound = std::move(sound_tx);
  live.link.paused = std::make_shared<std::atomic<bool>>(false);
  live.pictures = std::move(picture_rx);
  live.sound = std::move(sound_rx);
  return live;
}

}  // namespace telvo::presentation::broadcast
