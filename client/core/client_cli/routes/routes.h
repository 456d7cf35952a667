// Connection routes: how a session's byte stream reaches the other side,
// directly over TLS to one of the Host's announced candidates or through
// the relay, always handed to the session as one TCP connection on
// 127.0.0.1.
//
// Controller side (session worker):
//   direct::RouteRequest request{.relay = ticket, .direct = offer,
//                                .certificate_file = cert, .root = data_dir,
//                                .session_id = id};
//   auto route = co_await direct::select_route(std::move(request));
//   auto stream = co_await direct::accept_route(*route);  // the route's stream
//   ... direct::abort_route(*route) when the session is over.
//
// Host side (host worker):
//   relay::AbortHandle acceptor = direct::spawn_direct_acceptor(strand, {...});
//
// Include only in route and worker sources (pulls in Asio).
#pragma once

#include "client_cli/routes/acceptor.h"
#include "client_cli/routes/candidate.h"
#include "client_cli/routes/label.h"
#include "client_cli/routes/local_address.h"
#include "client_cli/routes/select.h"
