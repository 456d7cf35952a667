// The bounded feed-and-drain loop that every codec runs: a codec that will
// not take input until its output is collected gets drained and asked
// again, a bounded number of times; one that refuses input and has nothing
// to give fails with "Codec refused input" instead of looping.
#pragma once

#include "common/error.h"

#include <cstddef>
#include <functional>

namespace telvo::presentation::codec {

// At most this many output units are collected per drain; the rest come
// out with the next call.
inline constexpr int kMaxDrainIterations = 64;
// At most this many drains and retries before an input counts as refused.
inline constexpr int kMaxFeedRetries = 64;

enum class SendOutcome { accepted, not_accepting };
enum class ReceiveOutcome { got_output, needs_input };

// Collects output until the codec needs input or kMaxDrainIterations units
// were taken; returns how many units `receive` produced.
common::Result<int> drain(const std::function<common::Result<ReceiveOutcome>()>& receive);

// Offers the input with `send`; while the codec is not accepting, drains it
// and offers again. Once accepted, drains once more.
common::Result<void> feed(const std::function<common::Result<SendOutcome>()>& send,
                          const std::function<common::Result<ReceiveOutcome>()>& receive);

}  // namespace telvo::presentation::codec
