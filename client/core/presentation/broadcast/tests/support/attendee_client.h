// A small attendee for the presenter's tests: connects to the hub with a
// fresh key pair on a thread of its own, unwraps every key delivery it gets
// and keeps every text and frame, so tests can see what an attendee sees.
#pragma once

#include "connections/identity/credentials.h"
#include "presentation/crypto/frame.h"
#include "presentation/crypto/keys.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace telvo::presentation::broadcast::testing {

class AttendeeClient {
public:
  AttendeeClient(signaling::PresentationCredentials credentials, std::string presentation_id);
  ~AttendeeClient();
  AttendeeClient(const AttendeeClient&) = delete;
  AttendeeClient& operator=(const AttendeeClient&) = delete;

  bool connected() const;
  // The public key this client announced, base64.
  const std::string& public_key() const;
  // The connection ended (closed, dropped or refused).
  bool ended() const;
  std::vector<nlohmann::json> texts() const;
  std::vector<nlohmann::json> texts_of_type(const std::string& type) const;
  // The session keys unwrapped so far, by epoch.
  std::map<std::uint32_t, crypto::SessionKey> keys() const;
  // Deliveries that did not unwrap.
  int failed_deliveries() const;
  // The presenter's frames in arrival order, opened with the keys known now;
  // frames no key opens are left out.
  std::vector<crypto::OpenedFrame> frames() const;
  std::size_t frames_received() const;
  void send_text(std::string text);
  void send_binary(std::vector<std::uint8_t> bytes);

  struct Impl;

private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace telvo::presentation::broadcast::testing
