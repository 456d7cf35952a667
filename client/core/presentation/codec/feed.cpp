/*
 * Drives a codec through two callbacks: feed offers one input with send, runs drain on receive
 * whenever the input is turned away, and drains again once it is taken; an error from either
 * callback ends the call and is passed on.
 */
#include "presentation/codec/feed.h"

namespace telvo::presentation::codec {

common::Result<int> drain(const std::function<common::Result<ReceiveOutcome>()>& receive) {
  int produced = 0;
  for (int i = 0; i < kMaxDrainIterations; ++i) {
    auto outcome = receive();
    if (!outcome) return std::unexpected(outcome.error());
    if (*outcome == ReceiveOutcome::needs_input) break;
    ++produced;
  }
  return produced;
}

common::Result<void> feed(const std::function<common::Result<SendOutcome>()>& send,
                          const std::function<common::Result<ReceiveOutcome>()>& receive) {
  for (int attempt = 0;; ++attempt) {
    auto sent = send();
    if (!sent) return std::unexpected(sent.error());
    if (*sent == SendOutcome::accepted) break;
    // attempt starts at 0, so send runs at most 65 times, with 64 drains between.
    if (attempt == kMaxFeedRetries) return common::fail("Codec refused input");
    auto drained = drain(receive);
    if (!drained) return std::unexpected(drained.error());
    if (*drained == 0) return common::fail("Codec refused input");
  }
  if (auto drained = drain(receive); !drained) return std::unexpected(drained.error());
  return {};
}

}  // namespace telvo::presentation::codec
