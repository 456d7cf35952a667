/*
 * Runs the presenter's session against the hub double and gives tests the other end of its
 * channels. The constructor of SessionRun splits each channel between test and session, then moves
 * the session's inputs into a new thread with its own io_context. Tests poll the accumulated
 * events, voices and result under one mutex, while the flags and clock are shared directly.
 * HubFixture registers the users and creates the presentation that sessions and attendees connect
 * to.
 */
#include "session_fixture.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace telvo::presentation::broadcast::testing {

namespace asio = boost::asio;
using nlohmann::json;
using telvo::testing::HubDouble;
using telvo::testing::HubUser;

namespace {

struct User {
  const char* token;
  const char* session;
  HubUser user;
};

// The first entry must stay the presenter: presenter_credentials() and the HubFixture constructor
// pick it by index 0. join() looks entries up by user id.
const User kUsers[] = {
    {"tokenpresenter01", "s1", {"pat1", "Pat", "pat@example.test", "111111111"}},
    {"tokenann1", "s2", {"ann1", "Ann", "ann@example.test", "222222222"}},
    {"tokenbo2", "s3", {"bo2", "Bo", "bo@example.test", "333333333"}},
    {"tokency3", "s4", {"cy3", "Cy", "cy@example.test", "444444444"}},
};

}  // namespace

std::chrono::steady_clock::time_point FakeClock::now() {
  return start_ + std::chrono::nanoseconds(offset_ns_.load());
}

// Moves the time forward instead of waiting: a sleep of 2 s adds 2,000,000,000 to offset_ns_. The
// post still suspends the caller once, so other handlers on the executor get a turn even when a
// coroutine sleeps in a loop.
asio::awaitable<void> FakeClock::sleep(std::chrono::steady_clock::duration duration) {
  advance(duration);
  ++sleeps_;
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
}

void FakeClock::advance(std::chrono::steady_clock::duration duration) {
  offset_ns_ += std::chrono::duration_cast<std::chrono::nanoseconds>(duration).count();
}

signaling::PresentationCredentials presenter_credentials(const HubDouble& hub) {
  return {hub.base_url(), kUsers[0].token, kUsers[0].session};
}

SessionRun::SessionRun(HubDouble& hub, const std::string& presentation_id, SessionOptions options) {
  auto [media_tx, media_rx] = common::make_channel<EncodedMedia>(kMediaQueueSize);
  auto [command_tx, command_rx] = common::make_channel<PresenterCommand>(1024);
  auto [event_tx, event_rx] = common::make_channel<PresenterEvent>(4096);
  auto [voice_tx, voice_rx] = common::make_channel<voice::VoiceFrame>(kVoiceChannelSize);
  media_ = std::move(media_tx);
  commands_ = std::move(command_tx);
  events_rx_ = std::move(event_rx);
  voice_rx_ = std::move(voice_rx);

  SessionInputs in;
  in.credentials = presenter_credentials(hub);
  if (!options.base_url.empty()) in.credentials.base_url = options.base_url;
  in.presentation_id = presentation_id;
  in.width = 64;
  in.height = 48;
  in.fps = 10;
  in.sound_config = sound_config_;
  in.flags = flags_;
  in.paused = paused_;
  in.media = std::move(media_rx);
  in.commands = std::move(command_rx);
  // Without voice the sender is not handed over and is destroyed when this constructor returns.
  if (options.voice) in.voice = std::move(voice_tx);
  in.events = std::move(event_tx);
  in.clock = clock_;
  in.first_epoch = options.first_epoch;
  if (options.send_limit) in.socket.send_limit = *options.send_limit;
  // Started last, since the thread uses members of this object; the destructor joins it before
  // they are destroyed.
  thread_ = std::thread([this, in = std::move(in)]() mutable {
    asio::io_context io(1);
    asio::co_spawn(io, session_task(std::move(in)), [this](std::exception_ptr e, common::Result<void> r) {
      std::lock_guard lock(mutex_);
      if (e) {
        result_ = common::fail("exception");
      } else {
        result_ = std::move(r);
      }
    });
    io.run();
    // Set after io.run() has returned, and so after the completion handler stored result_. A test
    // that sees finished() true therefore finds a value in result().
    finished_ = true;
  });
}

SessionRun::~SessionRun() {
  // The flag comes before the join, which waits for the session to end.
  flags_->stop = true;
  thread_.join();
}

// Draining the channel consumes events, so they are collected in seen_ and each call returns the
// full list from the start.
std::vector<PresenterEvent> SessionRun::events() {
  std::lock_guard lock(mutex_);
  while (auto e = events_rx_.try_recv()) seen_.push_back(std::move(*e));
  return seen_;
}

std::vector<voice::VoiceFrame> SessionRun::voices() {
  std::lock_guard lock(mutex_);
  while (auto v = voice_rx_.try_recv()) voices_.push_back(std::move(*v));
  return voices_;
}

std::optional<common::Result<void>> SessionRun::result() {
  std::lock_guard lock(mutex_);
  return result_;
}

// hub is declared before cert_ in the class, so it is already constructed when its CA file is read
// here.
HubFixture::HubFixture()
    : cert_("SSL_CERT_FILE", hub.ca_file().string()), cert_dir_("SSL_CERT_DIR", std::nullopt) {
  for (const auto& u : kUsers) hub.add_user(u.token, u.session, u.user);
  presentation_id = hub.create_presentation(kUsers[0].token, "Review").id;
}

// Returns before the client has connected, and returns null for an id that is not in kUsers.
std::unique_ptr<AttendeeClient> HubFixture::join(const std::string& attendee) {
  for (const auto& u : kUsers) {
    if (u.user.id == attendee)
      return std::make_unique<AttendeeClient>(signaling::PresentationCredentials{hub.base_url(), u.token, u.session},
                                              presentation_id);
  }
  return nullptr;
}

bool HubFixture::admit(SessionRun& session, AttendeeClient& client, const std::string& attendee,
                       std::uint32_t epoch) {
  // The hub admits only attendees it lists.
  const bool listed = telvo::testing::wait_until([&] {
    for (const auto& roster : session.events_of<RosterEvent>()) {
      for (const auto& entry : roster.attendees) {
        // The id alone is not enough: each client generates its own key pair, so a roster listing
        // an earlier connection of the same user does not match.
        if (entry.id == attendee && entry.public_key == client.public_key()) return true;
      }
    }
    return false;
  });
  if (!listed) return false;
  session.send(Admit{attendee});
  return telvo::testing::wait_until([&] { return client.keys().contains(epoch); });
}

std::vector<json> HubFixture::presenter_texts(const std::string& type) const {
  std::vector<json> out;
  for (const auto& r : hub.records().received) {
    if (r.role != "presenter" || !r.text) continue;
    json m = json::parse(r.data, nullptr, false);
    // With an empty type, texts that do not parse are returned too, as discarded JSON values; a
    // named type leaves them out.
    if (type.empty() || (m.is_object() && m.value("type", "") == type)) out.push_back(m);
  }
  return out;
}

}  // namespace telvo::presentation::broadcast::testing
