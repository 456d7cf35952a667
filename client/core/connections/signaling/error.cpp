#include "connections/signaling/error.h"

#include "connections/signaling/download_page.h"

namespace telvo::signaling {

Error Error::login_expired() {
  Error e(kLoginExpiredMessage);
  e.kind_ = ErrorKind::LoginExpired;
  return e;
}

Error Error::update_required(ClientUpdate update) {
  Error e("Update required. Install OVRA Telvo " + update.latest + " from " + std::string(download_page()));
  e.kind_ = ErrorKind::UpdateRequired;
  e.update_ = std::move(update);
  return e;
}

bool is_login_expired(const Error& error) { return error.kind() == ErrorKind::LoginExpired; }
bool is_update_required(const Error& error) { return error.kind() == ErrorKind::UpdateRequired; }

}  // namespace telvo::signaling
