#include "client_cli/host/handshake.h"

#include "client_cli/host/blocking.h"
#include "client_cli/host/deadline.h"

namespace telvo::lib {
namespace {

constexpr std::string_view kAuthStep = "Waiting for authentication response";
// Before authentication a Controller sends only its AuthResponse, a few
// hundred bytes at most; longer frames are refused unread.
constexpr std::size_t kAnswerFrameLimit = 65536;

}  // namespace

asio::awaitable<common::Result<void>> write_within(HostStream& stream, const SessionMessage& message,
                                                   std::vector<std::uint8_t>& buffer,
                                                   std::chrono::milliseconds limit) {
  std::function<void()> close = [&stream] { stream.close(); };
  auto written = co_await with_deadline(limit, std::move(close), stream.write(message, buffer));
  if (written.timed_out) co_return common::fail("Sending the verdict timed out");
  if (!written.value) co_return std::unexpected(written.value.error().to_error());
  co_return common::Result<void>{};
}

asio::awaitable<common::Result<void>> password_handshake(HostSessionArgs& args,
                                                         std::vector<std::uint8_t>& buffer) {
  auto& stream = *args.stream;
  const auto limit = args.environment->auth_response_limit;

  // The limiter's lock covers the check only; the refusal is written after
  // it was released, so a stalled peer never holds up other connections.
  if (auto locked = check_lockout(*args.limiter, args.client_ip)) {
    auto text = AuthError(AuthError::LockedOut{*locked}).display();
    // Messages are named, not temporaries: GCC 12 mishandles temporaries
    // inside co_await.
    const auto refusal = auth_refusal_message(1, text);
    (void)co_await write_within(stream, refusal, buffer, limit);
    co_return common::fail(text);
  }

  const auto challenge = auth_challenge_message();
  if (auto sent = co_await stream.write(challenge, buffer); !sent) {
    co_return std::unexpected(sent.error().to_error());
  }

  std::function<void()> close = [&stream] { stream.close(); };
  auto answer = co_await with_deadline(limit, std::move(close), stream.read(kAnswerFrameLimit));
  if (answer.timed_out) co_return common::fail(std::string(kAuthStep) + " timed out");
  if (!answer.value) {
    // A longer answer than any AuthResponse is a failed attempt; its body
    // is never read.
    if (answer.value.error().kind() == framed::TransportError::Kind::MessageTooLarge) {
      record_failure(*args.limiter, args.client_ip);
    }
    co_return std::unexpected(answer.value.error().to_error());
  }

  // Anything but an AuthResponse counts as a wrong answer.
  std::optional<std::string> candidate;
  if (answer.value->has_auth_response()) {
    candidate = lossy_utf8(answer.value->auth_response().auth_tag());
  }
  auto limiter = args.limiter;
  auto hasher = args.hasher;
  auto phc = *args.password_hash;
  auto client = args.client_ip;
  // Verification costs about 19 MiB and tens of milliseconds: off the
  // connection's executor.
  // A named job: GCC 12 mishandles lambda temporaries inside co_await.
  auto verify = [=] {
    return verify_attempt(*limiter, client, [&] { return candidate && verify_password(*hasher, *candidate, phc); });
  };
  auto job = co_await run_blocking("host-auth", std::move(verify), verification_pool());
  if (!job) co_return std::unexpected(job.error());
  const auto outcome = *job;

  switch (outcome.verdict) {
    case AttemptOutcome::Verdict::Accepted:
      co_return common::Result<void>{};
    case AttemptOutcome::Verdict::LockedOut: {
      // Another attempt from the same address locked it while this one
      // waited for its turn.
      auto text = AuthError(AuthError::LockedOut{outcome.locked_seconds}).display();
      const auto refusal = auth_refusal_message(2, text);
      (void)co_await write_within(stream, refusal, buffer, limit);
      co_return common::fail(text);
    }
    case AttemptOutcome::Verdict::Rejected:
      break;
  }
  const auto refusal = auth_refusal_message(2, AuthError(AuthError::InvalidPassword{}).display());
  auto refused = co_await write_within(stream, refusal, buffer, limit);
  if (!refused) co_return std::unexpected(refused.error());
  co_return common::fail("Client " + args.client_ip + " authentication failed");
}

}  // namespace telvo::lib
