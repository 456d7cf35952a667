// Sealed media out, relayed voices in.
#include "presentation/broadcast/connection.h"

#include "presentation/crypto/frame.h"

namespace telvo::presentation::broadcast {

namespace asio = boost::asio;

namespace {

// A frame that cannot be sealed ends the session as Failed, while a send that fails ends it as
// Lost, or as Finished when the presenter is stopping.
asio::awaitable<std::optional<Outcome>> send_sealed(TaskState& task, Connection& c, const crypto::FrameHeader& header,
                                                    std::span<const std::uint8_t> payload) {
  auto sealed = crypto::seal_frame(task.current, header, payload);
  if (!sealed) co_return Outcome{Failed{sealed.error()}};
  co_return co_await send_binary(c, *sealed);
}

}  // namespace

// Each video key frame is preceded by a stream configuration with the same time and its own
// number: with the counter at 7, the configuration goes out as 8 and the key frame as 9. The
// counter lives in TaskState, so numbering goes on across connections.
asio::awaitable<std::optional<Outcome>> serve_media(TaskState& task, Connection& c, EncodedMedia entry) {
  const bool video_key = entry.kind == MediaKind::Video && entry.key_frame;
  if (video_key) {
    // Until the audio encoder has published its configuration, the message is built with an empty
    // one.
    const auto audio = task.in.sound_config ? task.in.sound_config->get() : std::nullopt;
    const std::string config = hub_client::stream_config_json(
        task.in.width, task.in.height, task.in.fps,
        audio ? std::span<const std::uint8_t>(*audio) : std::span<const std::uint8_t>());
    crypto::FrameHeader header{crypto::FrameKind::Config, false, ++task.counter, entry.time};
    if (auto out = co_await send_sealed(
            task, c, header, std::span(reinterpret_cast<const std::uint8_t*>(config.data()), config.size())))
      co_return out;
  }
  const auto kind = entry.kind == MediaKind::Video ? crypto::FrameKind::Video : crypto::FrameKind::Audio;
  crypto::FrameHeader header{kind, video_key, ++task.counter, entry.time};
  co_return co_await send_sealed(task, c, header, entry.bytes);
}

// A voice that fails a check is dropped quietly and never ends the connection.
void serve_voice(TaskState& task, std::span<const std::uint8_t> message) {
  auto relayed = crypto::parse_relayed(message);
  if (!relayed || !task.in.voice) return;
  // The length is tested first, because the bytes after it are read by index.
  if (relayed->frame.size() < crypto::kFrameHeaderBytes || relayed->frame[0] != 1) return;
  const auto kind = relayed->frame[1];
  if (kind < 1 || kind > 4) return;
  if (!crypto::is_slotted_voice(relayed->frame)) return;
  std::optional<crypto::OpenedFrame> opened;
  // Frames from another epoch are tried with the previous key, so voices sealed shortly before a
  // key change can still be heard.
  if (crypto::frame_epoch(relayed->frame) == task.current.epoch) {
    if (auto frame = crypto::open_frame(task.current, relayed->frame)) opened = std::move(*frame);
  } else {
    opened = crypto::try_open_frame(task.previous, relayed->frame);
  }
  if (!opened) return;
  (void)task.in.voice->try_send(voice::VoiceFrame{std::string(relayed->sender), std::move(opened->payload)});
}

}  // namespace telvo::presentation::broadcast
