// A stand-in for the online presentation service on 127.0.0.1 with a port
// of its own: HTTPS with a certificate from a test authority made when it
// starts (ca_file(); point SSL_CERT_FILE at it), or plain HTTP. It serves
// the five HTTP calls under "/api/presentations/" and the hub WebSocket
// "/api/presentations/ws", keeping presentations, invitations and rosters
// in a HubState, and records every request, upgrade and received message.
//
//   testing::HubDouble hub;
//   testing::ScopedEnv cert("SSL_CERT_FILE", hub.ca_file().string());
//   hub.add_user("token-a", "session-a", {"a1", "Ann", "ann@example.test", "123456789"});
//   ... calls against hub.base_url() ...
//   hub.wait_for([](const HubRecords& r) { return r.received.size() == 2; });
//
// Callers are known by their device token: a token that add_user named must
// come with its session; any other token stands for a user of its own (id:
// the token's letters and digits, at most 16). Runs on a thread of its own;
// every member is thread-safe.
#pragma once

#include "service/hub_double/hub_state.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace telvo::testing {

struct HubHttpRecord {
  std::string method;
  std::string target;  // path and query as received
  std::vector<std::pair<std::string, std::string>> headers;  // in order, as sent
  std::string body{};
  // The value of a header (case-insensitive name); nullopt when absent.
  std::optional<std::string> header(std::string_view name) const;
};

struct HubHttpReply {
  unsigned status = 200;
  std::string body{};
  std::string content_type = "application/json";
  std::string location{};  // for redirects
  // A reply cut short: the length announced, larger than the body sent,
  // after which the connection ends.
  std::optional<std::size_t> announced_length{};
};

struct HubReceived {
  std::string role;
  std::string attendee;  // empty for the presenter
  bool text = true;
  std::string data{};
};

struct HubRecords {
  std::vector<HubHttpRecord> http;      // every plain request
  std::vector<HubHttpRecord> upgrades;  // every request for the hub
  std::vector<HubReceived> received;    // every message on the hub
  int connections = 0;                  // hub connections opened
  int connections_ended = 0;
};

enum class HubCloseEnding {
  CloseNotify,  // TLS close_notify, then TCP: a polite server
  Fin,          // TCP FIN without close_notify
  Reset,        // TCP reset without close_notify
};

// The endings a test case runs with: the polite one alone, or every one.
std::vector<HubCloseEnding> close_endings(bool every);
std::string close_ending_name(HubCloseEnding ending);

enum class HubMisbehaviour {
  None,
  NeverAnswer,    // reads the request, never answers (HTTP and upgrades)
  RefuseUpgrade,  // answers upgrades with the refusal set by set_refusal
};

class HubDouble {
public:
  enum class Transport { Https, Http };
  explicit HubDouble(Transport transport = Transport::Https);
  ~HubDouble();
  HubDouble(const HubDouble&) = delete;
  HubDouble& operator=(const HubDouble&) = delete;

  // "https://127.0.0.1:PORT" (or "http://...").
  std::string base_url() const;
  const std::filesystem::path& ca_file() const;

  void add_user(const std::string& token, const std::string& session, HubUser user);
  // A presentation made as if `token`'s user had called create.
  HubPresentation create_presentation(const std::string& token, const std::string& title);
  // Replies that replace the service's answer: a request for which `hook`
  // gives a reply gets that reply (recorded all the same).
  void set_http_hook(std::function<std::optional<HubHttpReply>(const HubHttpRecord&)> hook);
  void set_misbehaviour(HubMisbehaviour m);
  // The refusal of RefuseUpgrade; the body as given (may be empty).
  void set_refusal(unsigned status, std::string body);
  // Sends a raw message on the connection of an attendee (by id), or of the
  // presenter when `attendee` is empty.
  void send_to(const std::string& attendee, bool text, std::string data);
  // Ends the hub connection without a closing handshake (mid-stream).
  void drop(const std::string& attendee);
  // Ends the hub connection with a closing handshake and this reason.
  void close_with(const std::string& attendee, std::string reason);
  // The next `count` key deliveries of the presenter are lost on the way.
  void drop_key_deliveries(int count);
  // Stamps "joined", "handAt" and chat times with the wall clock instead of
  // the fixed time tests compare against.
  void use_wall_clock();

  // How connections end, for tests of clients that judge an end by its
  // close frame and of clients behind a dead link.
  //
  // How TLS connections end after a closing handshake (and on drop): with a
  // close_notify (the default), or with only a FIN or a reset.
  void set_close_ending(HubCloseEnding ending);
  // Ends the hub connection with a closing handshake, this close code and
  // this reason.
  void close_with_code(const std::string& attendee, std::uint16_t code, std::string reason);
  // Stops reading the hub connection of an attendee (or the presenter's,
  // when `attendee` is empty) and keeps it open: to the sender it looks
  // like a link that drops packets without a reset.
  void stall_reading(const std::string& attendee);
  // Reads a stalled connection again.
  void resume_reading(const std::string& attendee);

  HubRecords records() const;
  // Polls the records until `done` holds or `limit` passes.
  bool wait_for(const std::function<bool(const HubRecords&)>& done,
                std::chrono::milliseconds limit = std::chrono::seconds(20)) const;

  struct Impl;

private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace telvo::testing
