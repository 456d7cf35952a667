// The loopback pieces of the routes: the accept that takes only the
// bridge's own connection, and the two-way copy with its half-closes.
#include "runtime/relay/loopback.h"
#include "runtime/relay/tests/support/relay_fixture.h"

#include <gtest/gtest.h>

namespace telvo::relay {
namespace {

using testing::IoThread;
using testing::read_exactly;
using testing::read_to_end;

TEST(LoopbackAccept, StrayConnectionsAreClosedAndTheOwnSocketIsTaken) {
  IoThread io;
  auto listener = bind_loopback_listener(io.io().get_executor());
  ASSERT_TRUE(listener) << listener.error().message();
  auto own = bind_loopback_socket(io.io().get_executor());
  ASSERT_TRUE(own) << own.error().message();
  EXPECT_NE(own->port, 0);

  // Two strangers reach the listener before the bridge does.
  tcp::socket first_stray(io.io());
  tcp::socket second_stray(io.io());
  first_stray.connect(listener->local_endpoint());
  second_stray.connect(listener->local_endpoint());
  own->socket.connect(listener->local_endpoint());

  auto accepted = io.run(accept_own_peer(*listener, own->port));
  ASSERT_TRUE(accepted) << accepted.error().message();
  EXPECT_EQ(accepted->remote_endpoint().port(), own->port);
  EXPECT_EQ(read_to_end(first_stray), "");
  EXPECT_EQ(read_to_end(second_stray), "");

  asio::write(own->socket, asio::buffer(std::string("through")));
  EXPECT_EQ(read_exactly(*accepted, 7), "through");
}

TEST(LoopbackAccept, ListenerErrorEndsTheAccept) {
  IoThread io;
  auto listener = bind_loopback_listener(io.io().get_executor());
  ASSERT_TRUE(listener);
  listener->close();
  auto accepted = io.run(accept_own_peer(*listener, 1));
  EXPECT_FALSE(accepted);
}

// a <-> b through copy_both_ways: each side's end of sending reaches the
// other as end of stream while the other direction goes on.
TEST(LoopbackCopy, HalfCloseTravelsAndTheOtherDirectionContinues) {
  IoThread io;
  auto listener = bind_loopback_listener(io.io().get_executor());
  ASSERT_TRUE(listener);
  const auto address = listener->local_endpoint();
  tcp::socket left_outer(io.io()), right_outer(io.io());
  left_outer.connect(address);
  tcp::socket left_inner = listener->accept();
  right_outer.connect(address);
  tcp::socket right_inner = listener->accept();

  auto copied = asio::co_spawn(io.io(), copy_both_ways(left_inner, right_inner), asio::use_future);
  const std::string big(100000, 'q');
  asio::write(left_outer, asio::buffer(big));
  left_outer.shutdown(tcp::socket::shutdown_send);
  EXPECT_EQ(read_to_end(right_outer), big);  // ends: the half-close came through

  asio::write(right_outer, asio::buffer(std::string("reply")));
  right_outer.shutdown(tcp::socket::shutdown_send);
  EXPECT_EQ(read_to_end(left_outer), "reply");
  EXPECT_TRUE(copied.get());
}

}  // namespace
}  // namespace telvo::relay
