// The update check and the presentation service's access data.
#pragma once

#include "connections/identity/credentials.h"
#include "connections/records/account.h"
#include "connections/signaling/client.h"

namespace telvo::signaling {

inline constexpr std::size_t kMaxUpdateLatestBytes = 32;
inline constexpr std::size_t kMaxUpdateMessageBytes = 1000;

// Asks for the update notice and keeps a copy in the client; downloadUrl is
// always the installation's download page.
Result<ClientUpdate> check_update(SignalingClient& client);

// The presentation service's base address (TELVO_PRESENTATION_URL, https://
// or http:// on this computer, else the https:// signaling address), the
// device token and the sign-in session. "Sign in to use presentations"
// while signed out.
Result<PresentationCredentials> presentation_credentials(const SignalingClient& client);

}  // namespace telvo::signaling
