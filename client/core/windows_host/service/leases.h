// The sign-in lease registry (one sign-in agent per login session) and the
// service's link to one running agent.
#pragma once

#include "windows_host/pipe/protocol.h"
#include "windows_host/pipe/startup_report.h"
#include "windows_host/security/client_check.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <set>

namespace telvo::windows_host::service {

class SignInLease;

// The sessions for which some connection owns, or is launching, an agent.
// Copies share one registry.
class SignInLeases {
public:
  SignInLeases();
  // "Windows sign-in is already in use for this session" while another
  // lease of the session is alive.
  PipeResult<SignInLease> acquire(std::uint32_t session) const;
  bool held(std::uint32_t session) const;

private:
  friend class SignInLease;
  struct State {
    mutable std::mutex mutex;
    std::set<std::uint32_t> sessions;
  };
  std::shared_ptr<State> state_;
};

// Releases its session when dropped.
class SignInLease {
public:
  SignInLease() = default;
  SignInLease(SignInLease&& o) noexcept : state_(std::move(o.state_)), session_(o.session_) {}
  SignInLease& operator=(SignInLease&& o) noexcept;
  SignInLease(const SignInLease&) = delete;
  SignInLease& operator=(const SignInLease&) = delete;
  ~SignInLease() { release(); }
  void release();
  std::uint32_t session() const { return session_; }

private:
  friend class SignInLeases;
  SignInLease(std::shared_ptr<SignInLeases::State> state, std::uint32_t session)
      : state_(std::move(state)), session_(session) {}
  std::shared_ptr<SignInLeases::State> state_;
  std::uint32_t session_ = 0;
};

// One running sign-in agent, owned by the connection that launched it.
// Destroying the link tears the agent down and then releases the lease.
class AgentLink {
public:
  AgentLink(PipeStream pipe, SignInLease lease, std::chrono::steady_clock::time_point verified_at)
      : pipe_(std::move(pipe)), lease_(std::move(lease)), verified_at_(verified_at) {}
  virtual ~AgentLink() = default;
  AgentLink(const AgentLink&) = delete;
  AgentLink& operator=(const AgentLink&) = delete;

  PipeStream& pipe() { return pipe_; }
  std::chrono::steady_clock::time_point verified_at() const { return verified_at_; }

protected:
  // Derived links end their agent in their destructor, then this releases
  // the lease (members are destroyed after the derived destructor ran).
  PipeStream pipe_;
  SignInLease lease_;
  std::chrono::steady_clock::time_point verified_at_;
};

// Starts sign-in agents; the service's own launcher starts this program in
// its agent role, tests give their own.
class AgentLauncher {
public:
  virtual ~AgentLauncher() = default;
  virtual std::expected<std::unique_ptr<AgentLink>, StartupReport> launch_agent(const security::LoginSession& session,
                                                                          SignInLease lease) = 0;
};

}  // namespace telvo::windows_host::service
