// A stateful stand-in for the online service, for whole clients run against
// it (two launchers, their workers, the scripts' demo): one HTTPS origin on
// 127.0.0.1 with a certificate from a test CA made when it starts
// (ca_file(); point SSL_CERT_FILE at it), serving the service's API and,
// on the same port, the relay double's tunnel, so that the relay ticket a
// client derives from the service address reaches the relay.
//
// What it keeps:
// - sign-in: "/api/auth/otp/request" issues a six-digit one-time code for
//   the address (the hook and code_for() tell it); "/api/auth/otp/verify"
//   takes it once and gives a session token and the user;
// - devices: "/api/devices/register" gives each device token its own
//   nine-digit Remote ID (the same one every time), with its name and the
//   account of the session it registered with; presence, the account's
//   device list, unregistering;
// - brokering: a request from one device to another's Remote ID is
//   "CONNECTION_REQUESTED" and listed in the target's pending requests
//   until the target decides; a decline is "REJECTED", an acceptance
//   "CONNECTION_ACCEPTED" with the Host's address on loopback, access key,
//   certificate, direct offer and the relay flag; a request nobody decides
//   becomes "TIMEOUT"; the events "established", "disconnected" and
//   "failed" move it on. A request to an unknown Remote ID is
//   "CONNECTION_FAILED" at once. Only the two devices of a session see it.
// - Work Done comments: each side's comment is kept and offered to the
//   other side.
//
// Every request is checked for the client's fixed headers (the device
// token, X-OVRA-Client-Version "0.2.5", X-OVRA-Platform "windows",
// Content-Type "application/json"); a difference, a malformed body or a
// path it does not serve is kept in mismatches().
//
//   BrokeringDouble service;
//   setenv("TELVO_SIGNALING_URL", service.origin()); setenv("SSL_CERT_FILE", service.ca_file())
//   ... clients request a code, read it with service.code_for(email), sign in, connect ...
//   EXPECT_THAT(service.mismatches(), IsEmpty());
#pragma once

#include "service/relay_double/relay_double.h"
#include "service/signaling_double/signaling_double.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace telvo::testing {

class BrokeringDouble {
public:
  struct Options {
    // How long a request waits for the target's decision.
    std::chrono::milliseconds request_timeout{std::chrono::seconds(60)};
    // Plain HTTP instead of HTTPS, as a service on this computer may be;
    // the relay is then not on the origin (clients use none over HTTP).
    bool plain_http = false;
  };

  BrokeringDouble();
  explicit BrokeringDouble(Options options);
  ~BrokeringDouble();
  BrokeringDouble(const BrokeringDouble&) = delete;
  BrokeringDouble& operator=(const BrokeringDouble&) = delete;

  // "https://127.0.0.1:PORT" (or "http://...").
  std::string origin() const;
  // The test CA's certificate (PEM).
  const std::filesystem::path& ca_file() const;
  const RelayDouble& relay() const;

  // Called with each one-time code issued (address, code); on the double's
  // thread, so it must not block.
  void on_code(std::function<void(const std::string& email, const std::string& code)> hook);
  // The code last issued for `email` and not yet used.
  std::optional<std::string> code_for(std::string_view email) const;

  struct Device {
    std::string remote_id;
    std::string name;
    std::string account_email;  // empty: registered without a sign-in
  };
  std::vector<Device> devices() const;

  struct Session {
    std::string id;
    std::string source_id;  // the requesting device's Remote ID
    std::string target_id;
    std::string state;
    std::string reason;
    bool direct_tcp = false;
    std::vector<std::string> events;  // "established", ... as received, with the sender's side first
    std::optional<std::string> source_comment;
    std::optional<std::string> target_comment;
  };
  std::vector<Session> sessions() const;
  // Called with a session each time its state changes (created included);
  // on the double's thread, so it must not block.
  void on_session(std::function<void(const Session&)> hook);

  std::vector<std::string> mismatches() const;

  // Polls until `done` holds or `limit` passes.
  bool wait_for(const std::function<bool(const BrokeringDouble&)>& done,
                std::chrono::milliseconds limit = std::chrono::seconds(60)) const;

  struct Impl;

private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace telvo::testing
