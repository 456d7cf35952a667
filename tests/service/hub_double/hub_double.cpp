// The hub double's public face: its set-up and each call, which locks the
// ledger or posts the work to the io thread. The parts are in hub_impl.h.
#include "service/hub_double/hub_double.h"

#include "service/hub_double/hub_impl.h"
#include "service/test_authority/test_authority.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>

#include <algorithm>
#include <cctype>

namespace telvo::testing {

using namespace hub_io;

std::vector<HubCloseEnding> close_endings(bool every) {
  if (!every) return {HubCloseEnding::CloseNotify};
  return {HubCloseEnding::CloseNotify, HubCloseEnding::Fin, HubCloseEnding::Reset};
}

std::string close_ending_name(HubCloseEnding ending) {
  switch (ending) {
    case HubCloseEnding::CloseNotify: return "close_notify";
    case HubCloseEnding::Fin: return "FIN without close_notify";
    case HubCloseEnding::Reset: return "reset without close_notify";
  }
  return "?";
}

std::optional<std::string> HubHttpRecord::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (std::equal(n.begin(), n.end(), name.begin(), name.end(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        })) {
      return v;
    }
  }
  return std::nullopt;
}

HubDouble::HubDouble(Transport transport) : impl_(std::make_shared<Impl>()) {
  impl_->transport = transport;
  TestAuthority authority;
  impl_->ca_file = impl_->dir / "hub-ca.pem";
  authority.write_ca(impl_->ca_file);
  auto issued = authority.issue({"localhost", "127.0.0.1"});
  impl_->tls.use_certificate_chain(asio::buffer(issued.cert_pem));
  impl_->tls.use_private_key(asio::buffer(issued.key_pem), asio::ssl::context::pem);
  impl_->acceptor.open(tcp::v4());
  impl_->acceptor.bind(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
  impl_->acceptor.listen();
  asio::co_spawn(impl_->io, accept_loop(*impl_), asio::detached);
  impl_->thread = std::thread([impl = impl_.get()] { impl->io.run(); });
}

HubDouble::~HubDouble() {
  impl_->io.stop();
  impl_->thread.join();
}

std::string HubDouble::base_url() const {
  return std::string(impl_->transport == Transport::Https ? "https" : "http") + "://127.0.0.1:" +
         std::to_string(impl_->acceptor.local_endpoint().port());
}

const std::filesystem::path& HubDouble::ca_file() const { return impl_->ca_file; }

void HubDouble::add_user(const std::string& token, const std::string& session, HubUser user) {
  std::lock_guard lock(impl_->ledger.mutex);
  impl_->ledger.users[token] = {session, std::move(user)};
}

HubPresentation HubDouble::create_presentation(const std::string& token, const std::string& title) {
  std::lock_guard lock(impl_->ledger.mutex);
  HubHttpRecord as_caller;
  as_caller.headers.emplace_back("X-Device-Token", token);
  auto it = impl_->ledger.users.find(token);
  if (it != impl_->ledger.users.end()) as_caller.headers.emplace_back("Authorization", "Bearer " + it->second.first);
  return impl_->ledger.state.create(*impl_->ledger.caller(as_caller), token, title);
}

void HubDouble::set_http_hook(std::function<std::optional<HubHttpReply>(const HubHttpRecord&)> hook) {
  std::lock_guard lock(impl_->ledger.mutex);
  impl_->ledger.hook = std::move(hook);
}

void HubDouble::set_misbehaviour(HubMisbehaviour m) {
  std::lock_guard lock(impl_->ledger.mutex);
  impl_->ledger.misbehaviour = m;
}

void HubDouble::set_refusal(unsigned status, std::string body) {
  std::lock_guard lock(impl_->ledger.mutex);
  impl_->ledger.refusal_status = status;
  impl_->ledger.refusal_body = std::move(body);
}

void HubDouble::send_to(const std::string& attendee, bool text, std::string data) {
  asio::post(impl_->io, [impl = impl_.get(), attendee, text, data = std::move(data)]() mutable {
    for (auto& [id, outlet] : impl->outlets) {
      if (!belongs_to(*outlet, attendee)) continue;
      outlet->outbox.push_back({id, text, std::move(data)});
      outlet->wake.cancel();
      return;
    }
  });
}

void HubDouble::drop(const std::string& attendee) {
  asio::post(impl_->io, [impl = impl_.get(), attendee] {
    for (auto& [id, outlet] : impl->outlets) {
      if (belongs_to(*outlet, attendee)) outlet->abort();
    }
  });
}

void HubDouble::close_with(const std::string& attendee, std::string reason) {
  asio::post(impl_->io, [impl = impl_.get(), attendee, reason = std::move(reason)]() mutable {
    for (auto& [id, outlet] : impl->outlets) {
      if (!belongs_to(*outlet, attendee)) continue;
      outlet->outbox.push_back({id, false, "", true, std::move(reason)});
      outlet->wake.cancel();
      return;
    }
  });
}

void HubDouble::set_close_ending(HubCloseEnding ending) { impl_->close_ending = ending; }

void HubDouble::close_with_code(const std::string& attendee, std::uint16_t code, std::string reason) {
  asio::post(impl_->io, [impl = impl_.get(), attendee, code, reason = std::move(reason)]() mutable {
    for (auto& [id, outlet] : impl->outlets) {
      if (!belongs_to(*outlet, attendee)) continue;
      HubOutgoing close{id, false, "", true, std::move(reason)};
      close.close_code = code;
      outlet->outbox.push_back(std::move(close));
      outlet->wake.cancel();
      return;
    }
  });
}

void HubDouble::stall_reading(const std::string& attendee) {
  asio::post(impl_->io, [impl = impl_.get(), attendee] {
    for (auto& [id, outlet] : impl->outlets) {
      if (belongs_to(*outlet, attendee)) outlet->stalled = true;
    }
  });
}

void HubDouble::resume_reading(const std::string& attendee) {
  asio::post(impl_->io, [impl = impl_.get(), attendee] {
    for (auto& [id, outlet] : impl->outlets) {
      if (belongs_to(*outlet, attendee)) outlet->resume_reading();
    }
  });
}

void HubDouble::drop_key_deliveries(int count) {
  std::lock_guard lock(impl_->ledger.mutex);
  impl_->ledger.state.drop_key_deliveries(count);
}

void HubDouble::use_wall_clock() {
  std::lock_guard lock(impl_->ledger.mutex);
  impl_->ledger.state.use_wall_clock();
}

HubRecords HubDouble::records() const {
  std::lock_guard lock(impl_->ledger.mutex);
  return impl_->ledger.records;
}

bool HubDouble::wait_for(const std::function<bool(const HubRecords&)>& done, std::chrono::milliseconds limit) const {
  return wait_until([&] { return done(records()); }, limit);
}

}  // namespace telvo::testing
