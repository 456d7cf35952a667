// Errors of the online-service client.
//
// Every operation of the client returns signaling::Result<T>. Its error is a
// common::Error (so it converts to common::Result wherever the kind does not
// matter) that also says whether it is one of the two kinds that callers
// test for:
//   - LoginExpired: the service answered 401 while a user was signed in;
//   - UpdateRequired: the service answered 426; carries the update notice.
//
//   auto id = signaling::register_device(client, 0);
//   if (!id && signaling::is_login_expired(id.error())) show_sign_in();
//   if (!id) if (auto* u = id.error().update()) show_update(*u);
#pragma once

#include "common/error.h"
#include "connections/records/account.h"

#include <expected>
#include <optional>
#include <string>

namespace telvo::signaling {

enum class ErrorKind { Other, LoginExpired, UpdateRequired };

class [[nodiscard]] Error : public common::Error {
public:
  Error() = default;
  // Any other error keeps its chain and is of kind Other.
  Error(const common::Error& other) : common::Error(other) {}  // NOLINT: implicit on purpose
  explicit Error(std::string message) : common::Error(std::move(message)) {}

  static Error login_expired();
  // "Update required. Install OVRA Telvo {latest} from {download page}".
  static Error update_required(ClientUpdate update);

  ErrorKind kind() const { return kind_; }
  // The notice of an UpdateRequired error; nullptr for every other kind.
  const ClientUpdate* update() const { return update_ ? &*update_ : nullptr; }

private:
  ErrorKind kind_ = ErrorKind::Other;
  std::optional<ClientUpdate> update_;
};

template <typename T>
using Result = std::expected<T, Error>;

inline constexpr const char* kLoginExpiredMessage = "Login expired. Sign in again.";

bool is_login_expired(const Error& error);
bool is_update_required(const Error& error);

inline std::unexpected<Error> fail(std::string message) { return std::unexpected<Error>(Error(std::move(message))); }

}  // namespace telvo::signaling
