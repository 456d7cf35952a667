// The presentation service's five HTTP calls. Each is one blocking exchange
// on a client of its own (http_exchange.h): the credentials' base address
// followed by the request path, the device token and the session in their
// headers, replies of at most 1 MiB. No call keeps state or retries.
//
//   auto created = hub_client::create_presentation(credentials, "Weekly review");
//   if (!created) show(created.error().message());
//
// Errors carry the user's message; the tokens never appear in them.
#pragma once

#include "common/error.h"
#include "connections/identity/credentials.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace telvo::presentation::hub_client {

inline constexpr std::string_view kClientVersion = "0.2.5";
inline constexpr std::string_view kPlatform = "windows";
inline constexpr std::string_view kPathPrefix = "/api/presentations/";
inline constexpr std::size_t kMaxReplyBytes = 1048576;

struct Invitation {
  std::string id;
  std::string code;
  std::string title;
  std::string presenter_name;
  std::string presenter_email;
  friend bool operator==(const Invitation&, const Invitation&) = default;
};

struct Created {
  std::string id;
  std::string code;
  std::string title;
  std::uint32_t max_attendees = 0;
};

struct Lookup {
  std::string id;
  std::string code;
  std::string title;
  std::string presenter_name;
  bool locked = false;
};

// The limits of one call; tests shorten them.
struct CallLimits {
  std::chrono::milliseconds connect{10000};
  std::chrono::milliseconds total{15000};
};

using Credentials = signaling::PresentationCredentials;

common::Result<std::vector<Invitation>> list_invitations(const Credentials& credentials, CallLimits limits = {});
common::Result<Created> create_presentation(const Credentials& credentials, std::string_view title,
                                            CallLimits limits = {});
// The count of invitations that the service sent.
common::Result<std::uint64_t> invite_attendees(const Credentials& credentials, std::string_view presentation_id,
                                               const std::vector<std::string>& device_ids,
                                               const std::vector<std::string>& emails, CallLimits limits = {});
// The code as entered; fails with "Enter a presentation code" before
// sending when normalise_code gives nothing.
common::Result<Lookup> lookup_presentation(const Credentials& credentials, std::string_view code,
                                           CallLimits limits = {});
common::Result<void> decline_invitation(const Credentials& credentials, std::string_view presentation_id,
                                        CallLimits limits = {});

// The code's ASCII letters and digits, in order and case kept; nothing when
// none are left or more than 12.
std::optional<std::string> normalise_code(std::string_view entered);

// False for an "http://" base address whose host is not this computer
// (localhost or a loopback address): plain HTTP and plain WebSockets are
// for a service on this computer only.
bool plain_http_allowed(std::string_view base_url);

// The standard reason phrase of an HTTP status, "<unknown status code>"
// for a status without one.
std::string reason_phrase(unsigned status);

// The "error" text of an ErrorReply body, when the body is one.
std::optional<std::string> error_reply_text(std::string_view body);

}  // namespace telvo::presentation::hub_client
