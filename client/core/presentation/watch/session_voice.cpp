// The attendee's own voice within the session: started and stopped by the
// presenter's "speak", muted by the child, sealed frame by frame with the
// newest key, and the state of its echo cancellation reported.
#include "presentation/watch/session_link.h"

#include "presentation/crypto/frame.h"

#include <chrono>

namespace telvo::presentation::watch::detail {

namespace {

using namespace std::chrono_literals;

// A new voice is reported as without echo cancellation only once this has
// passed and it still has none.
constexpr auto kEchoGrace = 5s;

}  // namespace

void stop_speaking(SessionLink& link) {
  if (link.voice) stop_voice(*link.voice);
  link.voice.reset();
}

void on_speak(SessionLink& link, bool allowed, std::uint8_t slot) {
  stop_speaking(link);
  if (allowed && slot != 0) {
    link.voice = start_voice(slot, link.voice_sender, link.options.voice);
    link.voice->started = link.options.now();
    link.event(SpeakEvent{true});
    link.event(MicEvent{false, true});
  } else {
    link.event(SpeakEvent{false});
  }
  if (allowed && link.hand_raised) {
    link.hand_raised = false;
    link.event(HandEvent{false});
  }
}

void on_mic(SessionLink& link, const MicCommand& mic) {
  if (!link.voice) return;
  link.voice->muted = mic.muted;
  link.event(MicEvent{mic.muted, link.voice->echo_cancelling()});
}

asio::awaitable<void> send_voice_frame(SessionLink& link, const codec::CodecPacket& frame) {
  if (!link.voice || link.voice->muted) co_return;
  const auto* key = link.router.newest_key();
  if (!key) co_return;
  crypto::FrameHeader header{crypto::FrameKind::Voice, false, link.counter.next(link.voice->slot),
                             static_cast<std::uint64_t>(frame.time)};
  auto sealed = crypto::seal_frame(*key, header, frame.data);
  if (!sealed) co_return;
  co_await link.send(false, std::string(sealed->begin(), sealed->end()));
}

void report_echo(SessionLink& link) {
  if (!link.voice) return;
  auto& voice = *link.voice;
  const bool echo = voice.echo_cancelling();
  if (!echo && link.options.now() - voice.started <= kEchoGrace) return;
  if (voice.reported_echo == echo) return;
  voice.reported_echo = echo;
  link.event(MicEvent{voice.muted, echo});
}

}  // namespace telvo::presentation::watch::detail
