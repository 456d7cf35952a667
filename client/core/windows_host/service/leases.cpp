#include "windows_host/service/leases.h"

namespace telvo::windows_host::service {

SignInLeases::SignInLeases() : state_(std::make_shared<State>()) {}

PipeResult<SignInLease> SignInLeases::acquire(std::uint32_t session) const {
  std::lock_guard lock(state_->mutex);
  if (!state_->sessions.insert(session).second) {
    return std::unexpected(PipeError::message("Windows sign-in is already in use for this session"));
  }
  return SignInLease(state_, session);
}

bool SignInLeases::held(std::uint32_t session) const {
  std::lock_guard lock(state_->mutex);
  return state_->sessions.contains(session);
}

SignInLease& SignInLease::operator=(SignInLease&& o) noexcept {
  if (this != &o) {
    release();
    state_ = std::move(o.state_);
    session_ = o.session_;
  }
  return *this;
}

void SignInLease::release() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    state_->sessions.erase(session_);
  }
  state_.reset();
}

}  // namespace telvo::windows_host::service
