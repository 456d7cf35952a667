// The offer's candidates as the sockets dial them.
#include "client_cli/routes/select.h"

#include "connections/signaling/direct_offer.h"

#include <cstring>

namespace telvo::direct {

common::Result<std::vector<tcp::endpoint>> offer_candidates(const signaling::DirectOffer& offer) {
  auto checked = signaling::validate_direct_offer(offer);
  if (!checked) return std::unexpected(std::move(checked.error()));
  std::vector<tcp::endpoint> out;
  out.reserve(checked->size());
  for (const auto& address : *checked) {
    tcp::endpoint endpoint;
    if (address.length > endpoint.capacity()) return common::fail("Invalid direct endpoint");
    std::memcpy(endpoint.data(), &address.storage, address.length);
    endpoint.resize(address.length);
    out.push_back(endpoint);
  }
  return out;
}

}  // namespace telvo::direct
