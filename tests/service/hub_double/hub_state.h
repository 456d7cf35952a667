// The presentation service's state and routing, without any network: the
// presentations with their join codes and invitations, the roster of each,
// and what the hub sends to whom for every connection, text message, binary
// frame and disconnection. HubDouble drives it from its sockets; tests of
// the routing drive it directly.
//
// Presentation ids are nine ASCII digits, attendee ids 1-64 ASCII letters
// and digits, join codes eight letters and digits. Not thread-safe: the
// owner serialises every call.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace telvo::testing {

struct HubUser {
  std::string id;  // the attendee id: 1-64 ASCII letters and digits
  std::string name;
  std::string email;
  std::string device_id;
};

struct HubOutgoing {
  std::uint64_t to = 0;  // connection
  bool text = true;
  std::string data{};
  // After `data` (or alone, when data is empty and text is false): close the
  // connection with this reason.
  bool close = false;
  std::string close_reason{};
  std::uint16_t close_code = 1000;
};

struct HubRefusal {
  unsigned status = 403;
  std::string error;
};

struct HubPresentation {
  std::string id;
  std::string code;
  std::string title;
  std::string presenter_token;
  std::string presenter_name;
  std::string presenter_email;
  std::uint32_t max_attendees = 50;
  bool locked = false;
  bool ended = false;
  std::vector<std::string> invited_devices;
  std::vector<std::string> invited_emails;
  std::set<std::string> declined;  // user ids
};

class HubState {
public:
  // The clock of "joined", "handAt" and "at" (milliseconds): fixed for
  // tests, or the wall clock (the demo's server).
  void set_now(std::int64_t ms) { now_ = ms; }
  void use_wall_clock() { wall_clock_ = true; }
  // The next `count` "key" messages of the presenter reach nobody.
  void drop_key_deliveries(int count) { keys_to_drop_ = count; }

  const HubPresentation& create(const HubUser& presenter, const std::string& presenter_token,
                                const std::string& title);
  // The invitations sent: each device id and e-mail address given.
  std::optional<std::uint64_t> invite(const std::string& id, const std::vector<std::string>& devices,
                                      const std::vector<std::string>& emails);
  const HubPresentation* find(const std::string& id) const;
  const HubPresentation* find_code(const std::string& code) const;
  // Presentations that invite this user and that it has not declined.
  std::vector<const HubPresentation*> invitations_of(const HubUser& user) const;
  bool decline(const HubUser& user, const std::string& id);

  // A new hub connection, or the reason it is refused.
  std::optional<HubRefusal> check_upgrade(const HubUser& user, const std::string& token, const std::string& id,
                                          const std::string& role) const;
  std::uint64_t connect(const HubUser& user, const std::string& id, const std::string& role,
                        const std::string& public_key);
  void on_text(std::uint64_t conn, const std::string& text);
  void on_binary(std::uint64_t conn, const std::string& bytes);
  void on_close(std::uint64_t conn);
  // What is to be sent, in order; the queue is emptied.
  std::vector<HubOutgoing> drain();

  // The attendee id behind a connection, "" for a presenter.
  std::string attendee_of(std::uint64_t conn) const;

private:
  struct Attendee {
    HubUser user;
    std::uint64_t conn = 0;
    std::string state;  // "waiting", "watching"
    std::string public_key;
    std::int64_t joined = 0;
    bool invited = false;
    bool hand = false;
    std::int64_t hand_at = 0;
    bool speaking = false;
    std::uint8_t slot = 0;
  };
  struct Live {
    std::uint64_t presenter = 0;         // 0: not connected
    std::vector<Attendee> attendees;     // in order of joining
  };
  struct Conn {
    std::string presentation;
    std::string role;
    std::string attendee;
  };

  void send(std::uint64_t to, std::string text);
  void close(std::uint64_t to, std::string reason);
  void send_roster(const std::string& id);
  void to_attendees(const std::string& id, const std::string& text, bool watching_only);
  Attendee* attendee(const std::string& id, const std::string& attendee_id);
  void presenter_command(const std::string& id, const std::string& text);
  void attendee_command(const std::string& id, Attendee& from, const std::string& text);
  void leave(const std::string& id, const std::string& attendee_id, const std::string& state);

  std::map<std::string, HubPresentation> presentations_;
  std::map<std::string, Live> live_;
  std::map<std::uint64_t, Conn> conns_;
  std::vector<HubOutgoing> out_;
  std::uint64_t next_conn_ = 1;
  std::uint64_t next_id_ = 100000001;
  std::int64_t now() const;
  std::int64_t now_ = 1700000000000;
  bool wall_clock_ = false;
  int keys_to_drop_ = 0;
};

}  // namespace telvo::testing
