/*
 * Turns PCM blocks into timed AAC packets and received AAC frames back into float samples, each on
 * a named thread. The spawn functions move channels and shared pointers into the thread, whose
 * body loops until the stop flag, a closed channel or an error. Both bodies start Media Foundation
 * before they create a codec. Codec state belongs to one thread, so it needs no lock; only the
 * stop flag, the channels and the shared speakers and tap cross threads.
 */
#include "presentation/voice/link.h"

#include "common/log.h"
#include "common/thread_name.h"
#include "presentation/audio/source_buffer.h"
#include "presentation/mp4/startup.h"
#include "presentation/speakers/speakers.h"

#include <spdlog/logger.h>

#include <algorithm>
#include <system_error>

namespace telvo::presentation::voice {
namespace {

using namespace std::chrono_literals;

// Runs `body` on a named thread that logs `warning` + the error it ends with.
template <typename Body>
common::Result<std::thread> spawn_named(const char* name, const char* warning, Body body) {
  // The name and warning are captured as bare pointers, so they must outlive the thread; the
  // callers here pass string literals. The body moves into the thread, which then owns all it
  // captured.
  try {
    return std::thread([name, warning, body = std::move(body)]() mutable {
      common::set_current_thread_name(name);
      if (auto ended = body(); !ended) {
        common::log::logger("telvo_presentation::voice")->warn("{}{}", warning, ended.error().chain_text());
      }
    });
  } catch (const std::system_error& e) {
    // The thread constructor throws when the system cannot start a thread; callers get that as an
    // error result instead.
    return common::fail(e.what());
  }
}

}  // namespace

common::Result<VoiceEncoder> VoiceEncoder::create() {
  auto encoder = codec::create_aac_encoder(kVoiceByteRate);
  if (!encoder) return std::unexpected(encoder.error());
  return VoiceEncoder(std::move(*encoder));
}

std::int64_t VoiceEncoder::next_time() const {
  // Computed from the running total, so rounding never adds up: 960 frames give 200000 ticks, and
  // 3 frames give 625 where three rounded single frames would give 624.
  return static_cast<std::int64_t>(frames_sent_ * codec::kTicksPerSecond / codec::kSampleRate);
}

common::Result<std::vector<codec::CodecPacket>> VoiceEncoder::encode(std::span<const std::uint8_t> block) {
  auto packets = codec::encode_aac(encoder_, block, next_time());
  if (!packets) return packets;
  // Counted only after a successful encode, so the block's packets carry its start time and a
  // failed block leaves the clock where it was.
  frames_sent_ += block.size() / codec::kBytesPerFrame;
  return packets;
}

common::Result<DecoderTable> DecoderTable::create() {
  // Only the configuration of a voice encoder is kept.
  auto encoder = codec::create_aac_encoder(kVoiceByteRate);
  if (!encoder) return std::unexpected(encoder.error());
  return DecoderTable(encoder->configuration());
}

common::Result<std::vector<float>> DecoderTable::decode(const VoiceFrame& frame) {
  // Checked before the lookup, so an oversized frame neither creates a decoder nor empties the
  // table.
  if (frame.frame.size() > kMaxVoiceFrameBytes) return std::vector<float>{};
  auto found = decoders_.find(frame.sender);
  if (found == decoders_.end()) {
    // Senders dropped here get a fresh decoder with their next frame. Clearing comes before the
    // new decoder is made, so if that fails the table stays empty.
    if (decoders_.size() >= kMaxSenderDecoders) decoders_.clear();
    auto decoder = codec::create_aac_decoder(configuration_);
    if (!decoder) return std::unexpected(decoder.error());
    found = decoders_.emplace(frame.sender, std::move(*decoder)).first;
  }
  // The time can be a constant 0 because only the packets' data is read below.
  auto packets = codec::decode_aac(found->second, frame.frame, 0);
  if (!packets) return std::vector<float>{};  // one bad frame is skipped
  std::vector<float> samples;
  for (const auto& packet : *packets) {
    auto converted = speakers::pcm16_to_float(packet.data);
    samples.insert(samples.end(), converted.begin(), converted.end());
  }
  return samples;
}

std::size_t top_up_frames(std::size_t buffer_frames, std::size_t queued_frames) {
  const std::size_t target = std::min<std::size_t>(buffer_frames, 2880);
  // The comparison keeps the unsigned subtraction from wrapping. With a buffer of 4800 frames,
  // 2000 queued gives 880 to add and 3000 queued gives 0.
  return queued_frames < target ? target - queued_frames : 0;
}

common::Result<void> run_encoder(common::Receiver<PcmBlock>& blocks, const common::Sender<codec::CodecPacket>& queue,
                                 const std::atomic<bool>& stop) {
  if (auto started = mp4::start_media_foundation(); !started) return started;
  auto encoder = VoiceEncoder::create();
  if (!encoder) return std::unexpected(encoder.error());
  while (!stop.load()) {
    // The timeout bounds how long an idle thread takes to notice the stop flag.
    auto block = blocks.recv_for(200ms);
    if (!block) {
      // No block means either a timeout or a closed channel; only the closed one ends the thread,
      // and without an error.
      if (blocks.is_closed()) return {};
      continue;
    }
    auto packets = encoder->encode(*block);
    // An encoding error ends the thread, unlike a bad frame in the decoder, which is skipped.
    if (!packets) return std::unexpected(packets.error());
    // A full or closed queue drops the packet; the encoder never waits.
    for (auto& packet : *packets) queue.try_send(std::move(packet));
  }
  return {};
}

common::Result<void> run_decoder(common::Receiver<VoiceFrame>& frames, speakers::Speakers& speakers,
                                 audio::SourceBuffer* tap, const std::atomic<bool>& stop) {
  if (auto started = mp4::start_media_foundation(); !started) return started;
  auto table = DecoderTable::create();
  if (!table) return std::unexpected(table.error());
  while (!stop.load()) {
    auto frame = frames.recv_for(200ms);
    if (!frame) {
      if (frames.is_closed()) return {};
      continue;
    }
    auto samples = table->decode(*frame);
    // Reached only when a sender's decoder could not be made; that ends decoding for every sender.
    if (!samples) return std::unexpected(samples.error());
    // Covers refused and undecodable frames as well as a decoder that has produced no sound yet.
    if (samples->empty()) continue;
    speakers.push(frame->sender, *samples);
    // The tap gets the senders' samples one frame after another as they arrive, not mixed
    // together.
    if (tap != nullptr) tap->append(*samples);
  }
  return {};
}

common::Result<std::thread> spawn_encoder(common::Receiver<PcmBlock> blocks, common::Sender<codec::CodecPacket> queue,
                                          StopFlag stop) {
  return spawn_named("voice-encoder", "Voice encoder stopped: ",
                     [blocks = std::move(blocks), queue = std::move(queue), stop = std::move(stop)]() mutable {
                       return run_encoder(blocks, queue, *stop);
                     });
}

common::Result<std::thread> spawn_decoder(common::Receiver<VoiceFrame> frames,
                                          std::shared_ptr<speakers::Speakers> speakers,
                                          std::shared_ptr<audio::SourceBuffer> tap, StopFlag stop) {
  // The thread holds the shared pointers until its body returns, which keeps the reference and the
  // raw tap pointer valid; a null tap is passed on as null.
  return spawn_named("voice-decoder", "Voice decoder stopped: ",
                     [frames = std::move(frames), speakers = std::move(speakers), tap = std::move(tap),
                      stop = std::move(stop)]() mutable { return run_decoder(frames, *speakers, tap.get(), *stop); });
}

common::Result<std::thread> spawn_player(std::shared_ptr<speakers::Speakers> speakers, StopFlag stop) {
  return spawn_named("voice-player", "Voice playback stopped: ",
                     [speakers = std::move(speakers), stop = std::move(stop)] { return run_player(*speakers, *stop); });
}

}  // namespace telvo::presentation::voice
