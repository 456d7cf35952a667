#include "service/hub_double/hub_state.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>

namespace telvo::testing {
namespace {

using nlohmann::json;

std::string dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

bool is_digits(const std::string& s, std::size_t n) {
  return s.size() == n && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string text_of(const json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool flag_of(const json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

std::int64_t HubState::now() const {
  if (!wall_clock_) return now_;
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

const HubPresentation& HubState::create(const HubUser& presenter, const std::string& presenter_token,
                                        const std::string& title) {
  HubPresentation p;
  p.id = std::to_string(next_id_++);
  p.code = "Hub" + p.id.substr(p.id.size() - 5);
  p.title = title;
  p.presenter_token = presenter_token;
  p.presenter_name = presenter.name;
  p.presenter_email = presenter.email;
  auto [it, added] = presentations_.emplace(p.id, std::move(p));
  (void)added;
  return it->second;
}

std::optional<std::uint64_t> HubState::invite(const std::string& id, const std::vector<std::string>& devices,
                                              const std::vector<std::string>& emails) {
  auto it = presentations_.find(id);
  if (it == presentations_.end()) return std::nullopt;
  auto& p = it->second;
  p.invited_devices.insert(p.invited_devices.end(), devices.begin(), devices.end());
  p.invited_emails.insert(p.invited_emails.end(), emails.begin(), emails.end());
  return devices.size() + emails.size();
}

const HubPresentation* HubState::find(const std::string& id) const {
  auto it = presentations_.find(id);
  return it == presentations_.end() ? nullptr : &it->second;
}

const HubPresentation* HubState::find_code(const std::string& code) const {
  for (const auto& [id, p] : presentations_) {
    if (p.code == code && !p.ended) return &p;
  }
  return nullptr;
}

std::vector<const HubPresentation*> HubState::invitations_of(const HubUser& user) const {
  std::vector<const HubPresentation*> out;
  for (const auto& [id, p] : presentations_) {
    if (p.ended || p.declined.count(user.id) != 0) continue;
    const bool by_device = std::find(p.invited_devices.begin(), p.invited_devices.end(), user.device_id) !=
                           p.invited_devices.end();
    const bool by_email =
        std::find(p.invited_emails.begin(), p.invited_emails.end(), user.email) != p.invited_emails.end();
    if (by_device || by_email) out.push_back(&p);
  }
  return out;
}

bool HubState::decline(const HubUser& user, const std::string& id) {
  auto it = presentations_.find(id);
  if (it == presentations_.end()) return false;
  it->second.declined.insert(user.id);
  return true;
}

std::optional<HubRefusal> HubState::check_upgrade(const HubUser& user, const std::string& token, const std::string& id,
                                                  const std::string& role) const {
  if (!is_digits(id, 9)) return HubRefusal{400, "Invalid presentation id"};
  const HubPresentation* p = find(id);
  if (p == nullptr || p->ended) return HubRefusal{404, "Presentation not found"};
  if (role == "presenter") {
    if (token != p->presenter_token) return HubRefusal{403, "Only the presenter can present"};
    return std::nullopt;
  }
  if (role != "attendee") return HubRefusal{400, "Unknown role"};
  const bool valid_id = !user.id.empty() && user.id.size() <= 64 &&
                        std::all_of(user.id.begin(), user.id.end(), [](char c) {
                          return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
                        });
  if (!valid_id) return HubRefusal{403, "Invalid attendee"};
  if (p->locked) {
    auto live = live_.find(id);
    const bool listed = live != live_.end() &&
                        std::any_of(live->second.attendees.begin(), live->second.attendees.end(),
                                    [&](const Attendee& a) { return a.user.id == user.id; });
    if (!listed) return HubRefusal{403, "This presentation is locked"};
  }
  return std::nullopt;
}

std::uint64_t HubState::connect(const HubUser& user, const std::string& id, const std::string& role,
                                const std::string& public_key) {
  const std::uint64_t conn = next_conn_++;
  Live& live = live_[id];
  const HubPresentation& p = presentations_.at(id);
  if (role == "presenter") {
    if (live.presenter != 0) close(live.presenter, "replaced");
    conns_[conn] = Conn{id, role, ""};
    live.presenter = conn;
    to_attendees(id, dump({{"type", "presenter"}, {"online", true}}), false);
    send_roster(id);
    return conn;
  }
  conns_[conn] = Conn{id, role, user.id};
  Attendee* a = attendee(id, user.id);
  if (a != nullptr) {
    // The same attendee again: the new connection takes the old one's place.
    close(a->conn, "replaced");
    conns_.erase(a->conn);
    a->conn = conn;
    a->public_key = public_key;
    a->user = user;
  } else {
    Attendee added;
    added.user = user;
    added.conn = conn;
    added.state = "waiting";
    added.public_key = public_key;
    added.joined = now();
    added.invited = std::find(p.invited_devices.begin(), p.invited_devices.end(), user.device_id) !=
                        p.invited_devices.end() ||
                    std::find(p.invited_emails.begin(), p.invited_emails.end(), user.email) != p.invited_emails.end();
    live.attendees.push_back(std::move(added));
    a = &live.attendees.back();
  }
  send(conn, dump({{"type", "welcome"},
                   {"title", p.title},
                   {"presenterName", p.presenter_name},
                   {"state", a->state},
                   {"presenterOnline", live.presenter != 0}}));
  // The attendee learns its admission state from "state" messages only:
  // the one it joins in ("waiting", or "watching" when it comes back).
  send(conn, dump({{"type", "state"},
                   {"state", a->state},
                   {"title", p.title},
                   {"presenterName", p.presenter_name},
                   {"presenterOnline", live.presenter != 0}}));
  send_roster(id);
  return conn;
}

void HubState::on_text(std::uint64_t conn, const std::string& text) {
  auto it = conns_.find(conn);
  if (it == conns_.end()) return;
  const Conn c = it->second;
  if (c.role == "presenter") {
    presenter_command(c.presentation, text);
    return;
  }
  if (Attendee* a = attendee(c.presentation, c.attendee)) attendee_command(c.presentation, *a, text);
}

void HubState::on_binary(std::uint64_t conn, const std::string& bytes) {
  auto it = conns_.find(conn);
  if (it == conns_.end()) return;
  const Conn c = it->second;
  Live& live = live_[c.presentation];
  if (c.role == "presenter") {
    for (const auto& a : live.attendees) {
      if (a.state == "watching") out_.push_back({a.conn, false, bytes});
    }
    return;
  }
  const Attendee* from = attendee(c.presentation, c.attendee);
  if (from == nullptr || from->state != "watching") return;
  std::string relayed;
  relayed.push_back('\x02');
  relayed.push_back(static_cast<char>(c.attendee.size()));
  relayed += c.attendee;
  relayed += bytes;
  if (live.presenter != 0) out_.push_back({live.presenter, false, relayed});
  for (const auto& a : live.attendees) {
    if (a.state == "watching" && a.conn != conn) out_.push_back({a.conn, false, relayed});
  }
}

void HubState::on_close(std::uint64_t conn) {
  auto it = conns_.find(conn);
  if (it == conns_.end()) return;
  const Conn c = it->second;
  conns_.erase(it);
  Live& live = live_[c.presentation];
  if (c.role == "presenter") {
    if (live.presenter == conn) {
      live.presenter = 0;
      to_attendees(c.presentation, dump({{"type", "presenter"}, {"online", false}}), false);
    }
    return;
  }
  auto gone = std::find_if(live.attendees.begin(), live.attendees.end(),
                           [&](const Attendee& a) { return a.conn == conn; });
  if (gone == live.attendees.end()) return;
  live.attendees.erase(gone);
  send_roster(c.presentation);
}

std::vector<HubOutgoing> HubState::drain() { return std::exchange(out_, {}); }

std::string HubState::attendee_of(std::uint64_t conn) const {
  auto it = conns_.find(conn);
  return it == conns_.end() ? std::string() : it->second.attendee;
}

void HubState::send(std::uint64_t to, std::string text) {
  if (to != 0) out_.push_back({to, true, std::move(text)});
}

void HubState::close(std::uint64_t to, std::string reason) {
  if (to != 0) out_.push_back({to, false, "", true, std::move(reason)});
}

void HubState::send_roster(const std::string& id) {
  Live& live = live_[id];
  if (live.presenter == 0) return;
  const HubPresentation& p = presentations_.at(id);
  json list = json::array();
  for (const auto& a : live.attendees) {
    list.push_back({{"id", a.user.id},           {"name", a.user.name},     {"email", a.user.email},
                    {"deviceId", a.user.device_id}, {"state", a.state},        {"joined", a.joined},
                    {"invited", a.invited},      {"publicKey", a.public_key}, {"hand", a.hand},
                    {"handAt", a.hand_at},       {"speaking", a.speaking}});
  }
  send(live.presenter,
       dump({{"type", "roster"}, {"attendees", list}, {"locked", p.locked}, {"maxAttendees", p.max_attendees}}));
}

void HubState::to_attendees(const std::string& id, const std::string& text, bool watching_only) {
  for (const auto& a : live_[id].attendees) {
    if (!watching_only || a.state == "watching") send(a.conn, text);
  }
}

HubState::Attendee* HubState::attendee(const std::string& id, const std::string& attendee_id) {
  auto& list = live_[id].attendees;
  auto it = std::find_if(list.begin(), list.end(), [&](const Attendee& a) { return a.user.id == attendee_id; });
  return it == list.end() ? nullptr : &*it;
}

void HubState::leave(const std::string& id, const std::string& attendee_id, const std::string& state) {
  Attendee* a = attendee(id, attendee_id);
  if (a == nullptr) return;
  const std::uint64_t conn = a->conn;
  send(conn, dump({{"type", "state"}, {"state", state}}));
  close(conn, state);
  conns_.erase(conn);
  auto& list = live_[id].attendees;
  list.erase(std::find_if(list.begin(), list.end(), [&](const Attendee& x) { return x.user.id == attendee_id; }));
}

void HubState::presenter_command(const std::string& id, const std::string& text) {
  const json m = json::parse(text, nullptr, false);
  if (!m.is_object()) return;
  HubPresentation& p = presentations_.at(id);
  Live& live = live_[id];
  const std::string type = text_of(m, "type");
  const std::string target = text_of(m, "attendee");
  const auto admit = [&](Attendee& a) {
    if (a.state != "waiting") return;
    a.state = "watching";
    send(a.conn, dump({{"type", "state"},
                       {"state", "watching"},
                       {"title", p.title},
                       {"presenterName", p.presenter_name},
                       {"presenterOnline", live.presenter != 0}}));
  };
  const auto set_speaking = [&](Attendee& a, bool allowed) {
    std::uint8_t slot = 0;
    if (allowed) {
      for (int s = 1; s <= 255 && slot == 0; ++s) {
        const bool taken = std::any_of(live.attendees.begin(), live.attendees.end(),
                                       [&](const Attendee& x) { return &x != &a && x.slot == s; });
        if (!taken) slot = static_cast<std::uint8_t>(s);
      }
    }
    a.speaking = allowed && slot != 0;
    a.slot = a.speaking ? slot : 0;
    send(a.conn, dump({{"type", "speak"}, {"allowed", a.speaking}, {"slot", a.slot}}));
  };
  if (type == "admit") {
    if (Attendee* a = attendee(id, target)) admit(*a);
  } else if (type == "admitAll") {
    for (auto& a : live.attendees) admit(a);
  } else if (type == "deny") {
    leave(id, target, "denied");
  } else if (type == "remove") {
    leave(id, target, "removed");
  } else if (type == "lock") {
    p.locked = flag_of(m, "locked");
  } else if (type == "speak") {
    if (Attendee* a = attendee(id, target)) set_speaking(*a, flag_of(m, "allowed"));
  } else if (type == "lowerHand") {
    if (Attendee* a = attendee(id, target)) {
      a->hand = false;
      send(a->conn, dump({{"type", "hand"}, {"raised", false}}));
    }
  } else if (type == "muteAll") {
    for (auto& a : live.attendees) {
      if (a.speaking) set_speaking(a, false);
    }
  } else if (type == "chatEnabled") {
    to_attendees(id, dump({{"type", "chatState"}, {"enabled", flag_of(m, "enabled")}}), false);
    return;
  } else if (type == "notice") {
    to_attendees(id, dump({{"type", "notice"}, {"paused", flag_of(m, "paused")}}), false);
    return;
  } else if (type == "chat") {
    json line = m;
    line["from"] = "presenter";
    line["fromName"] = p.presenter_name;
    line["at"] = now();
    const std::string to = text_of(m, "to");
    for (const auto& a : live.attendees) {
      if (a.state == "watching" && (to == "all" || to == a.user.id)) send(a.conn, dump(line));
    }
    return;
  } else if (type == "key") {
    Attendee* a = attendee(id, target);
    if (a == nullptr || a->state != "watching") return;
    if (keys_to_drop_ > 0) {
      --keys_to_drop_;
      return;
    }
    json delivery = m;
    delivery.erase("attendee");
    send(a->conn, dump(delivery));
    return;
  } else if (type == "end") {
    p.ended = true;
    const std::string ended = dump({{"type", "ended"}, {"reason", "ended"}});
    for (const auto& a : live.attendees) {
      send(a.conn, ended);
      // Attendees take the end from their state word, as the service sends it.
      send(a.conn, dump({{"type", "state"},
                         {"state", "ended"},
                         {"title", p.title},
                         {"presenterName", p.presenter_name},
                         {"presenterOnline", false}}));
      close(a.conn, "ended");
      conns_.erase(a.conn);
    }
    live.attendees.clear();
    send(live.presenter, ended);
    close(live.presenter, "ended");
    conns_.erase(live.presenter);
    live.presenter = 0;
    return;
  } else {
    return;
  }
  send_roster(id);
}

void HubState::attendee_command(const std::string& id, Attendee& from, const std::string& text) {
  const json m = json::parse(text, nullptr, false);
  if (!m.is_object()) return;
  const std::string type = text_of(m, "type");
  Live& live = live_[id];
  if (type == "hand") {
    from.hand = flag_of(m, "raised");
    from.hand_at = from.hand ? now() : 0;
    send(from.conn, dump({{"type", "hand"}, {"raised", from.hand}}));
    send_roster(id);
  } else if (type == "chat" && from.state == "watching") {
    json line = m;
    line["from"] = from.user.id;
    line["fromName"] = from.user.name;
    line["at"] = now();
    const std::string to = text_of(m, "to");
    send(live.presenter, dump(line));
    if (to == "all") {
      for (const auto& a : live.attendees) {
        if (a.state == "watching" && a.conn != from.conn) send(a.conn, dump(line));
      }
    }
  }
}

}  // namespace telvo::testing
