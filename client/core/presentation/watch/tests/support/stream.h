// A presenter's stream made with the real encoders, for the attendee's
// decoder and session tests: H.264 access units of a moving pattern and AAC
// frames of a tone, with the matching stream configuration.
#pragma once

#include "presentation/codec/packet.h"
#include "presentation/hub_client/messages.h"

#include <cstdint>
#include <string>
#include <vector>

namespace telvo::presentation::watch::testing {

// `count` access units of a width x height picture at `fps`; the first is a
// key frame, a key frame every `key_every` pictures.
std::vector<codec::CodecPacket> encode_pictures(std::uint32_t width, std::uint32_t height, std::uint32_t fps,
                                                std::uint32_t count, std::uint32_t key_every = 30,
                                                std::int64_t first_time = 0);

struct SoundStream {
  std::string configuration;  // base64 of the decoder configuration
  std::vector<codec::CodecPacket> frames;
};
// `seconds` of a tone at 16000 bytes a second.
SoundStream encode_tone(double hz, double seconds, std::int64_t first_time = 0);

std::vector<std::uint8_t> config_payload(const hub_client::StreamConfig& config);

}  // namespace telvo::presentation::watch::testing
