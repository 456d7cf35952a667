// Signing in to the online account (one-time code by e-mail, or a social
// login polled for completion), signing out and the account's devices.
#pragma once

#include "connections/records/account.h"
#include "connections/signaling/client.h"

#include <optional>
#include <string_view>
#include <vector>

namespace telvo::signaling {

// Keeps the trimmed name and lower-case e-mail as the last account, saves,
// then asks the service to send a code.
Result<void> request_otp(SignalingClient& client, std::string_view name, std::string_view email);
// Signs in with the code; the e-mail is sent exactly as given.
Result<AccountUser> verify_otp(SignalingClient& client, std::string_view email, std::string_view code);
Result<SocialStart> start_social_login(SignalingClient& client, std::string_view provider);
// nullopt while the flow is not complete.
Result<std::optional<AccountUser>> poll_social_login(SignalingClient& client, std::string_view flow_id);
// Ends the session at the service, then signs out locally. Signed out
// already: only signs out locally. A failure keeps the client signed in.
Result<void> logout(SignalingClient& client);
Result<void> revoke_all_sessions(SignalingClient& client);
// Forgets the session and user (keeping the last name and e-mail) and saves.
Result<void> sign_out_locally(SignalingClient& client);
// "Login required" without a request while signed out.
Result<std::vector<RegisteredDevice>> list_account_devices(SignalingClient& client);

}  // namespace telvo::signaling
