// Relay and presentation credentials as they cross from the launcher into
// its child processes, nested in the child's JSON request line. Every field
// is a required text; the writers escape control characters, so a record
// never splits its line.
#pragma once

#include "common/error.h"
#include "connections/records/json_reader.h"

#include <optional>
#include <string>
#include <string_view>

namespace telvo::signaling {

struct RelayCredentials {
  std::string url;         // "wss://<service host>/api/connections/tunnel"
  std::string token;       // the device token
  std::string session_id;  // the brokered session
  std::string role;        // "controller" or "host"
  friend bool operator==(const RelayCredentials&, const RelayCredentials&) = default;
};

struct PresentationCredentials {
  std::string base_url;  // no trailing '/'
  std::string token;     // the device token
  std::string session;   // the sign-in session token
  friend bool operator==(const PresentationCredentials&, const PresentationCredentials&) = default;
};

// Readers of the value at its place in the enclosing line.
common::Result<RelayCredentials> deserialize_relay_credentials(const connections::JsonValue& v);
common::Result<PresentationCredentials> deserialize_presentation_credentials(const connections::JsonValue& v);
// The optional `relay` member: an absent member (nullptr) or null gives none.
common::Result<std::optional<RelayCredentials>> read_optional_relay(const connections::JsonValue* v);

// Whole documents.
common::Result<RelayCredentials> parse_relay_credentials(std::string_view json);
common::Result<PresentationCredentials> parse_presentation_credentials(std::string_view json);

}  // namespace telvo::signaling

namespace telvo::launcher {

void write_relay_credentials(std::string& out, const signaling::RelayCredentials& c);
void write_presentation_credentials(std::string& out, const signaling::PresentationCredentials& c);

}  // namespace telvo::launcher
