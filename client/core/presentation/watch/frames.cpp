/*
 * Sorts the hub's binary messages by epoch and passes them on. on_binary tries a message as a
 * relayed voice first, then as a plain frame, which is dispatched at once if its key is held and
 * goes to hold otherwise. add_key replays the held-back frames through the same dispatch_frame, so
 * video_gap_ carries over between replayed and live frames.
 */
#include "presentation/watch/frames.h"

#include "presentation/crypto/frame.h"
#include "presentation/hub_client/messages.h"

namespace telvo::presentation::watch {

namespace {

// A plain frame: at least a header, version 1, kind 1 to 4.
bool well_formed(std::span<const std::uint8_t> frame) {
  return frame.size() >= crypto::kFrameHeaderBytes && frame[0] == 1 && frame[1] >= 1 && frame[1] <= 4;
}

}  // namespace

void dispatch_frame(const crypto::SessionKey& key, std::span<const std::uint8_t> frame,
                    const common::Sender<DecoderInput>& decoder, bool& video_gap) {
  auto opened = crypto::open_frame(key, frame);
  if (!opened) return;
  const auto time = static_cast<std::int64_t>(opened->media_time);
  switch (opened->kind) {
    case crypto::FrameKind::Video:
      if (video_gap && !opened->key_frame) break;
      // Assigned on each send, so a key frame that gets through clears the gap and one that finds
      // the channel full keeps it set.
      video_gap = decoder.try_send(VideoInput{opened->key_frame, time, std::move(opened->payload)}) != common::TrySend::Ok;
      break;
    case crypto::FrameKind::Audio:
      decoder.try_send(AudioInput{time, std::move(opened->payload)});
      break;
    case crypto::FrameKind::Config: {
      auto config = hub_client::read_stream_config(opened->payload);
      if (config) decoder.try_send(ConfigInput{std::move(*config)});
      break;
    }
    case crypto::FrameKind::Voice:
      break;
  }
}

FrameRouter::FrameRouter(common::Sender<DecoderInput> decoder, common::Sender<voice::VoiceFrame> voices)
    : decoder_(std::move(decoder)), voices_(std::move(voices)) {}

const crypto::SessionKey* FrameRouter::key_of(std::uint32_t epoch) const {
  auto it = keys_.find(epoch);
  return it == keys_.end() ? nullptr : &it->second;
}

const crypto::SessionKey* FrameRouter::newest_key() const {
  return keys_.empty() ? nullptr : &keys_.rbegin()->second;
}

void FrameRouter::add_key(const crypto::SessionKey& key) {
  // The map is sorted by epoch, so begin() is the oldest key. With epochs 5 and 6 held, a late key
  // for 4 is stored and evicted again at once.
  keys_[key.epoch] = key;
  while (keys_.size() > kMaxSessionKeys) keys_.erase(keys_.begin());
  std::deque<std::vector<std::uint8_t>> waiting;
  // hold appends to pending_ and adds to pending_bytes_ during the loop, so the old queue is moved
  // out and the count restarts at zero; otherwise the loop would walk a growing deque and count
  // frames twice.
  waiting.swap(pending_);
  pending_bytes_ = 0;
  for (auto& frame : waiting) {
    if (!well_formed(frame)) continue;
    const auto epoch = *crypto::frame_epoch(frame);
    if (const auto* k = key_of(epoch)) {
      dispatch_frame(*k, frame, decoder_, video_gap_);
      continue;
    }
    hold(std::move(frame), epoch);
  }
}

void FrameRouter::hold(std::vector<std::uint8_t> frame, std::uint32_t epoch) {
  // With epochs 4 and 7 held, a frame of 3 is dropped while frames of 5 and 8 wait.
  if (!keys_.empty() && epoch < keys_.begin()->first) return;
  if (pending_.size() >= kMaxPendingFrames || pending_bytes_ + frame.size() > kMaxPendingBytes) return;
  pending_bytes_ += frame.size();
  pending_.push_back(std::move(frame));
}

void FrameRouter::on_binary(std::span<const std::uint8_t> message) {
  if (message.size() < 2) return;
  if (auto relayed = crypto::parse_relayed(message)) {
    on_relayed(relayed->sender, relayed->frame);
    return;
  }
  if (!well_formed(message)) return;
  const auto epoch = *crypto::frame_epoch(message);
  if (const auto* key = key_of(epoch)) {
    dispatch_frame(*key, message, decoder_, video_gap_);
    return;
  }
  hold(std::vector<std::uint8_t>(message.begin(), message.end()), epoch);
}

void FrameRouter::on_relayed(std::string_view sender, std::span<const std::uint8_t> frame) {
  if (frame.size() < crypto::kFrameHeaderBytes || frame[0] != 1 || !crypto::is_slotted_voice(frame)) return;
  // Unlike a presenter's frame, a voice whose key is not held is dropped, not held back.
  const auto* key = key_of(*crypto::frame_epoch(frame));
  if (!key) return;
  auto opened = crypto::open_frame(*key, frame);
  if (!opened) return;
  voices_.try_send(voice::VoiceFrame{std::string(sender), std::move(opened->payload)});
}

void FrameRouter::close() {
  decoder_.reset();
  voices_.reset();
}

}  // namespace telvo::presentation::watch
