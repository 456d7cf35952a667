#include "service/signaling_double/brokering_double.h"

#include "service/test_authority/test_authority.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>

#include <stdlib.h>

namespace telvo::testing {

namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr std::chrono::seconds kOnlineWindow{90};

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string header(const HttpCall& call, std::string_view name) {
  const std::string want = lower(name);
  for (const auto& [n, v] : call.headers) {
    if (lower(n) == want) return v;
  }
  return {};
}

bool has_header(const HttpCall& call, std::string_view name) {
  const std::string want = lower(name);
  return std::any_of(call.headers.begin(), call.headers.end(), [&](const auto& h) { return lower(h.first) == want; });
}

// The value of `name` in a query text ("a=1&b=2"), percent-decoded.
std::string query_value(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const auto eq = pair.find('=');
    if (pair.substr(0, eq) == name && eq != std::string_view::npos) {
      std::string out;
      const std::string_view v = pair.substr(eq + 1);
      for (std::size_t i = 0; i < v.size(); ++i) {
        if (v[i] == '%' && i + 2 < v.size() && std::isxdigit(static_cast<unsigned char>(v[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(v[i + 2]))) {
          out.push_back(static_cast<char>(std::stoi(std::string(v.substr(i + 1, 2)), nullptr, 16)));
          i += 2;
        } else {
          out.push_back(v[i] == '+' ? ' ' : v[i]);
        }
      }
      return out;
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return {};
}

HttpReply reply(const json& body) { return HttpReply{200, body.dump()}; }
HttpReply refuse(int status, std::string text) { return HttpReply{status, std::move(text)}; }

}  // namespace

struct BrokeringDouble::Impl {
  Options options;
  std::filesystem::path dir;
  std::filesystem::path ca_file;
  TestAuthority authority;
  std::unique_ptr<RelayDouble> relay;
  std::unique_ptr<SignalingDouble> plain;  // the origin when it is plain HTTP

  mutable std::mutex mutex;
  std::mt19937_64 random{std::random_device{}()};
  std::function<void(const std::string&, const std::string&)> code_hook;
  std::function<void(const Session&)> session_hook;
  std::vector<std::string> mismatches;

  struct Code {
    std::string code;
    std::string name;
  };
  std::map<std::string, Code> codes;  // by e-mail address

  struct User {
    std::string id;
    std::string name;
    std::string email;
  };
  std::map<std::string, User> sign_ins;  // by session token

  struct DeviceRecord {
    Device device;
    Clock::time_point seen{};
    std::string registered_at;
  };
  std::map<std::string, DeviceRecord> devices;  // by device token
  std::uint32_t next_id = 0;

  struct SessionRecord {
    Session session;
    Clock::time_point created;
    std::uint16_t port = 0;
    std::string access_key;
    std::string certificate;
    json direct = nullptr;
    bool relay = false;
  };
  std::map<std::string, SessionRecord> sessions;  // by session id
  std::uint32_t next_session = 0;

  void mismatch(std::string text) { mismatches.push_back(std::move(text)); }

  std::string random_hex(std::size_t bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < bytes; ++i) {
      const auto b = static_cast<unsigned>(random() & 0xff);
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 15]);
    }
    return out;
  }

  DeviceRecord* device_by_token(const std::string& token) {
    auto it = devices.find(token);
    return it == devices.end() ? nullptr : &it->second;
  }

  DeviceRecord* device_by_id(const std::string& id) {
    for (auto& [token, d] : devices) {
      if (d.device.remote_id == id) return &d;
    }
    return nullptr;
  }

  void set_state(SessionRecord& s, std::string state) {
    if (s.session.state == state) return;
    s.session.state = std::move(state);
    if (session_hook) session_hook(s.session);
  }

  void age(SessionRecord& s) {
    if (s.session.state == "CONNECTION_REQUESTED" && Clock::now() - s.created >= options.request_timeout) {
      s.session.reason = "The remote device did not answer";
      set_state(s, "TIMEOUT");
    }
  }

  json status_of(const SessionRecord& s) const {
    json out = {{"sessionId", s.session.id}, {"state", s.session.state}};
    if (!s.session.reason.empty()) out["reason"] = s.session.reason;
    if (s.port != 0) {
      out["destinationPlatform"] = "windows";
      out["relay"] = s.relay;
      out["endpoint"] = "127.0.0.1:" + std::to_string(s.port);
      out["accessKey"] = s.access_key;
      out["certificate"] = s.certificate;
      out["direct"] = s.direct;
    }
    return out;
  }

  void check_headers(const HttpCall& call, const std::string& where) {
    const std::string token = header(call, "X-Device-Token");
    if (token.size() != 64 || token.find_first_not_of("0123456789abcdef") != std::string::npos) {
      mismatch(where + ": X-Device-Token \"" + token + "\"");
    }
    if (header(call, "X-OVRA-Client-Version") != "0.2.5") mismatch(where + ": X-OVRA-Client-Version");
    if (header(call, "X-OVRA-Platform") != "windows") mismatch(where + ": X-OVRA-Platform");
    // The presentation calls carry a content type only with a body; every
    // signaling call carries one.
    const bool presentation = where.find(" /api/presentations/") != std::string::npos;
    if ((!presentation || !call.body.empty()) && header(call, "Content-Type") != "application/json") {
      mismatch(where + ": Content-Type");
    }
  }

  HttpReply handle(const HttpCall& call) {
    std::lock_guard lock(mutex);
    const std::size_t q = call.target.find('?');
    const std::string path = call.target.substr(0, q);
    const std::string query = q == std::string::npos ? std::string() : call.target.substr(q + 1);
    const std::string where = call.method + " " + path;
    check_headers(call, where);

    json body = json::object();
    if (call.method != "GET") {
      body = json::parse(call.body, nullptr, false);
      if (body.is_discarded() || !body.is_object()) {
        mismatch(where + ": body is no JSON object: " + call.body);
        return refuse(400, "Invalid JSON body");
      }
    }
    const std::string token = header(call, "X-Device-Token");
    if (body.contains("token") && body["token"] != token) mismatch(where + ": body token is not the device token");
    if (auto* d = device_by_token(token)) d->seen = Clock::now();
    const bool https = plain == nullptr;

    // The signed-in user, when the request carries a session.
    const User* user = nullptr;
    if (has_header(call, "Authorization")) {
      const std::string value = header(call, "Authorization");
      constexpr std::string_view kBearer = "Bearer ";
      auto it = value.starts_with(kBearer) ? sign_ins.find(value.substr(kBearer.size())) : sign_ins.end();
      if (it == sign_ins.end()) return refuse(401, "Session expired");
      user = &it->second;
    }

    try {
      return route(call, path, query, body, token, user, https);
    } catch (const json::exception& e) {
      mismatch(where + ": " + e.what() + " in " + call.body);
      return refuse(400, "Invalid request");
    }
  }

  HttpReply route(const HttpCall& call, const std::string& path, const std::string& query, const json& body,
                  const std::string& token, const User* user, bool https) {
    const std::string where = call.method + " " + path;
    if (call.method == "GET" && path == "/api/client/update") {
      return reply({{"available", false}, {"required", false}, {"critical", false}, {"latest", "0.2.5"},
                    {"minimum", "0.2.5"}, {"message", ""}, {"downloadUrl", ""}});
    }
    if (call.method == "POST" && path == "/api/auth/otp/request") {
      const std::string email = body.at("email").get<std::string>();
      const std::string name = body.at("name").get<std::string>();
      std::string code = std::to_string(100000 + random() % 900000);
      codes[email] = Code{code, name};
      if (code_hook) code_hook(email, code);
      return reply(json::object());
    }
    if (call.method == "POST" && path == "/api/auth/otp/verify") {
      const std::string email = body.at("email").get<std::string>();
      auto it = codes.find(email);
      if (it == codes.end() || it->second.code != body.at("otp").get<std::string>()) {
        return refuse(400, "Invalid or expired code");
      }
      User u{"user-" + std::to_string(sign_ins.size() + 1), it->second.name, email};
      codes.erase(it);
      const std::string session = random_hex(24);
      sign_ins[session] = u;
      return reply({{"sessionToken", session},
                    {"user", {{"id", u.id}, {"name", u.name}, {"email", u.email}, {"provider", "email"}}}});
    }
    if (call.method == "POST" && path == "/api/auth/logout") {
      sign_ins.erase(body.at("session").get<std::string>());
      return reply(json::object());
    }
    if (call.method == "POST" && path == "/api/auth/sessions/revoke") {
      if (user != nullptr) {
        const std::string email = user->email;
        std::erase_if(sign_ins, [&](const auto& s) { return s.second.email == email; });
      }
      return reply(json::object());
    }
    if (call.method == "POST" && path == "/api/devices/register") {
      const std::string session = body.at("session").get<std::string>();
      auto signed_in = sign_ins.find(session);
      if (!session.empty() && signed_in == sign_ins.end()) return refuse(401, "Session expired");
      auto& d = devices[token];
      if (d.device.remote_id.empty()) {
        d.device.remote_id = std::to_string(518000000 + 7309 * ++next_id);
        d.registered_at = "2026-01-0" + std::to_string(1 + next_id % 9) + "T10:00:00Z";
      }
      d.device.name = body.at("name").get<std::string>();
      d.device.account_email = signed_in == sign_ins.end() ? std::string() : signed_in->second.email;
      d.seen = Clock::now();
      return reply({{"id", d.device.remote_id}});
    }
    if (call.method == "POST" && path == "/api/devices/unregister") {
      devices.erase(token);
      return reply(json::object());
    }
    if (call.method == "GET" && path == "/api/devices/account") {
      if (user == nullptr) return refuse(403, "Login required");
      json list = json::array();
      for (const auto& [t, d] : devices) {
        if (d.device.account_email != user->email) continue;
        list.push_back({{"id", d.device.remote_id},
                        {"name", d.device.name},
                        {"registeredAt", d.registered_at},
                        {"online", Clock::now() - d.seen < kOnlineWindow}});
      }
      return reply({{"devices", list}});
    }
    if (call.method == "POST" && path == "/api/devices/presence") {
      json online = json::array();
      for (const auto& id : body.at("deviceIDs")) {
        const auto* d = device_by_id(id.get<std::string>());
        if (d != nullptr && Clock::now() - d->seen < kOnlineWindow) online.push_back(id);
      }
      return reply({{"online", online}});
    }
    if (call.method == "POST" && path == "/api/reports/activity/heartbeat") return reply(json::object());

    // Brokering: every call comes from a registered device.
    DeviceRecord* self = device_by_token(token);
    if (path.starts_with("/api/connections/") && self == nullptr) return refuse(403, "Device not registered");
    if (call.method == "POST" && path == "/api/connections/request") {
      SessionRecord s;
      s.session.id = "session-" + std::to_string(++next_session) + "-" + random_hex(6);
      s.session.source_id = self->device.remote_id;
      s.session.target_id = body.at("targetID").get<std::string>();
      s.session.direct_tcp = body.at("directTCP").get<bool>();
      s.created = Clock::now();
      std::string state = "CONNECTION_REQUESTED";
      if (device_by_id(s.session.target_id) == nullptr) {
        state = "CONNECTION_FAILED";
        s.session.reason = "The remote device is not registered";
      }
      auto& stored = sessions[s.session.id] = std::move(s);
      set_state(stored, std::move(state));
      return reply(status_of(stored));
    }
    if (call.method == "GET" && path == "/api/connections/pending") {
      json list = json::array();
      for (auto& [id, s] : sessions) {
        age(s);
        if (s.session.target_id != self->device.remote_id || s.session.state != "CONNECTION_REQUESTED") continue;
        std::string name, email;
        for (const auto& [t, d] : devices) {
          if (d.device.remote_id != s.session.source_id) continue;
          for (const auto& [st, u] : sign_ins) {
            if (u.email == d.device.account_email) {
              name = u.name;
              email = u.email;
            }
          }
        }
        list.push_back({{"directTCP", s.session.direct_tcp},
                        {"sessionId", id},
                        {"sourceId", s.session.source_id},
                        {"sourceName", name},
                        {"sourceEmail", email}});
      }
      return HttpReply{200, list.dump()};
    }
    // The rest name a session of which this device is one side.
    const std::string session_id =
        call.method == "GET" ? query_value(query, "session_id") : body.at("sessionID").get<std::string>();
    auto found = sessions.find(session_id);
    if (found == sessions.end()) return refuse(404, "Session not found");
    SessionRecord& s = found->second;
    const bool source = s.session.source_id == self->device.remote_id;
    const bool target = s.session.target_id == self->device.remote_id;
    if (!source && !target) return refuse(403, "Not a party of this session");
    age(s);
    if (call.method == "GET" && path == "/api/connections/status") return reply(status_of(s));
    if (call.method == "POST" && path == "/api/connections/decision") {
      if (!target) return refuse(403, "Only the requested device decides");
      if (s.session.state != "CONNECTION_REQUESTED") return refuse(409, "The request is no longer pending");
      if (!body.at("accepted").get<bool>()) {
        set_state(s, "REJECTED");
        return reply(json::object());
      }
      s.port = body.at("port").get<std::uint16_t>();
      if (s.port == 0) return refuse(400, "An accepted request needs the Host's port");
      s.access_key = body.at("accessKey").get<std::string>();
      s.certificate = body.value("certificate", std::string());
      s.direct = body.value("direct", json(nullptr));
      s.relay = https;
      set_state(s, "CONNECTION_ACCEPTED");
      return reply(json::object());
    }
    if (call.method == "POST" && path == "/api/connections/event") {
      const std::string event = body.at("event").get<std::string>();
      s.session.events.push_back(std::string(source ? "source " : "target ") + event);
      const bool final = s.session.state == "REJECTED" || s.session.state == "TIMEOUT" ||
                         s.session.state == "CONNECTION_FAILED" || s.session.state == "CONNECTION_DISCONNECTED";
      if (event == "established") {
        if (s.session.state == "CONNECTION_ACCEPTED") set_state(s, "CONNECTION_ESTABLISHED");
      } else if (event == "disconnected" || event == "failed") {
        if (!final) {
          s.session.reason = body.at("reason").get<std::string>();
          set_state(s, event == "failed" ? "CONNECTION_FAILED" : "CONNECTION_DISCONNECTED");
        }
      } else {
        mismatch(where + ": unknown event \"" + event + "\"");
        return refuse(400, "Unknown event");
      }
      return reply(json::object());
    }
    if (call.method == "POST" && path == "/api/connections/comment") {
      (source ? s.session.source_comment : s.session.target_comment) = body.at("comment").get<std::string>();
      return reply(json::object());
    }
    if (call.method == "GET" && path == "/api/connections/comment") {
      const auto& other = source ? s.session.target_comment : s.session.source_comment;
      return reply({{"available", other.has_value()}, {"comment", other.value_or("")}});
    }
    mismatch("unexpected request " + call.method + " " + call.target);
    return refuse(404, "Not found");
  }
};

BrokeringDouble::BrokeringDouble() : BrokeringDouble(Options{}) {}

BrokeringDouble::BrokeringDouble(Options options) : impl_(std::make_shared<Impl>()) {
  impl_->options = options;
  const std::string base = (std::filesystem::temp_directory_path() / "telvo-brokering-double-XXXXXX").string();
  std::vector<char> name(base.begin(), base.end());
  name.push_back('\0');
  if (mkdtemp(name.data()) == nullptr) throw std::runtime_error("brokering double: mkdtemp failed");
  impl_->dir = name.data();
  impl_->ca_file = impl_->dir / "test-ca.pem";
  impl_->authority.write_ca(impl_->ca_file);
  std::weak_ptr<Impl> weak = impl_;
  impl_->relay = std::make_unique<RelayDouble>(
      impl_->authority, std::vector<std::string>{"127.0.0.1", "::1", "localhost"}, [weak](const HttpCall& call) {
        auto impl = weak.lock();
        if (!impl) return HttpReply{503, "stopping"};
        return impl->handle(call);
      });
  if (options.plain_http) {
    impl_->plain = std::make_unique<SignalingDouble>(SignalingDouble::Transport::Http);
    impl_->plain->set_handler([weak](const HttpCall& call) {
      auto impl = weak.lock();
      if (!impl) return HttpReply{503, "stopping"};
      return impl->handle(call);
    });
  }
}

BrokeringDouble::~BrokeringDouble() {
  impl_->plain.reset();
  impl_->relay.reset();
  std::error_code ignored;
  std::filesystem::remove_all(impl_->dir, ignored);
}

std::string BrokeringDouble::origin() const {
  if (impl_->plain) return impl_->plain->origin();
  return "https://127.0.0.1:" + std::to_string(impl_->relay->port());
}

const std::filesystem::path& BrokeringDouble::ca_file() const { return impl_->ca_file; }

const RelayDouble& BrokeringDouble::relay() const { return *impl_->relay; }

void BrokeringDouble::on_code(std::function<void(const std::string&, const std::string&)> hook) {
  std::lock_guard lock(impl_->mutex);
  impl_->code_hook = std::move(hook);
}

void BrokeringDouble::on_session(std::function<void(const Session&)> hook) {
  std::lock_guard lock(impl_->mutex);
  impl_->session_hook = std::move(hook);
}

std::optional<std::string> BrokeringDouble::code_for(std::string_view email) const {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->codes.find(std::string(email));
  if (it == impl_->codes.end()) return std::nullopt;
  return it->second.code;
}

std::vector<BrokeringDouble::Device> BrokeringDouble::devices() const {
  std::lock_guard lock(impl_->mutex);
  std::vector<Device> out;
  for (const auto& [token, d] : impl_->devices) out.push_back(d.device);
  return out;
}

std::vector<BrokeringDouble::Session> BrokeringDouble::sessions() const {
  std::lock_guard lock(impl_->mutex);
  std::vector<Session> out;
  for (auto& [id, s] : impl_->sessions) {
    impl_->age(s);
    out.push_back(s.session);
  }
  return out;
}

std::vector<std::string> BrokeringDouble::mismatches() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->mismatches;
}

bool BrokeringDouble::wait_for(const std::function<bool(const BrokeringDouble&)>& done,
                               std::chrono::milliseconds limit) const {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    if (done(*this)) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace telvo::testing
