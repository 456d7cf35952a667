// The presenter's hub session on a thread of its own against the hub
// double, with a clock whose waits pass at once, the channels a test feeds
// and reads, and attendees that join as test clients.
#pragma once

#include "attendee_client.h"
#include "presentation/broadcast/session.h"
#include "service/hub_double/hub_double.h"
#include "support/test_support.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace telvo::presentation::broadcast::testing {

// Time moves only when the session sleeps or the test advances it.
class FakeClock final : public SessionClock {
public:
  std::chrono::steady_clock::time_point now() override;
  boost::asio::awaitable<void> sleep(std::chrono::steady_clock::duration duration) override;
  std::int64_t unix_ms() override { return 1'700'000'000'123; }
  void advance(std::chrono::steady_clock::duration duration);
  int sleeps() const { return sleeps_.load(); }

private:
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::atomic<std::int64_t> offset_ns_{0};
  std::atomic<int> sleeps_{0};
};

struct SessionOptions {
  std::uint32_t first_epoch = 1;
  bool voice = true;
  std::string base_url;  // empty: the hub double's
  std::optional<std::chrono::steady_clock::duration> send_limit{};  // none: the hub client's
};

class SessionRun {
public:
  SessionRun(telvo::testing::HubDouble& hub, const std::string& presentation_id, SessionOptions options = {});
  ~SessionRun();

  bool send(PresenterCommand command) { return commands_.try_send(std::move(command)) == common::TrySend::Ok; }
  common::Sender<EncodedMedia>& media() { return media_; }
  SharedFlags& flags() { return *flags_; }
  std::atomic<bool>& paused() { return *paused_; }
  SoundConfigSlot& sound_config() { return *sound_config_; }
  FakeClock& clock() { return *clock_; }
  void close_commands() { commands_.reset(); }

  // Every event so far, in order.
  std::vector<PresenterEvent> events();
  template <typename Event>
  std::vector<Event> events_of() {
    std::vector<Event> out;
    for (auto& e : events()) {
      if (auto* x = std::get_if<Event>(&e)) out.push_back(*x);
    }
    return out;
  }
  template <typename Event>
  bool wait_events(std::size_t count) {
    return telvo::testing::wait_until([&] { return events_of<Event>().size() >= count; });
  }
  std::vector<voice::VoiceFrame> voices();

  bool finished() const { return finished_.load(); }
  bool wait_finished() { return telvo::testing::wait_until([&] { return finished(); }); }
  std::optional<common::Result<void>> result();

private:
  std::shared_ptr<SharedFlags> flags_ = std::make_shared<SharedFlags>();
  std::shared_ptr<std::atomic<bool>> paused_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<SoundConfigSlot> sound_config_ = std::make_shared<SoundConfigSlot>();
  std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
  common::Sender<EncodedMedia> media_;
  common::Sender<PresenterCommand> commands_;
  common::Receiver<PresenterEvent> events_rx_;
  common::Receiver<voice::VoiceFrame> voice_rx_;
  std::mutex mutex_;
  std::vector<PresenterEvent> seen_;
  std::vector<voice::VoiceFrame> voices_;
  std::optional<common::Result<void>> result_;
  std::atomic<bool> finished_{false};
  std::thread thread_;
};

// The hub double with a presenter and three attendee users, over HTTPS
// trusted through SSL_CERT_FILE.
class HubFixture {
public:
  HubFixture();
  telvo::testing::HubDouble hub;
  std::string presentation_id;
  std::unique_ptr<AttendeeClient> join(const std::string& attendee);
  // Admits and waits until the attendee holds a key of `epoch`.
  bool admit(SessionRun& session, AttendeeClient& client, const std::string& attendee, std::uint32_t epoch = 1);
  // Messages the presenter sent, parsed, of one type ("" = all texts).
  std::vector<nlohmann::json> presenter_texts(const std::string& type = "") const;

private:
  telvo::testing::ScopedEnv cert_;
  telvo::testing::ScopedEnv cert_dir_;
};

signaling::PresentationCredentials presenter_credentials(const telvo::testing::HubDouble& hub);

}  // namespace telvo::presentation::broadcast::testing
