// The generated schema: the wire bytes libprotobuf writes for the envelope.
#include <gtest/gtest.h>

#include <string>

#include "proto/session.pb.h"

namespace {

TEST(Schema, DisconnectCommandInsideEnvelopeIsSevenBytes) {
  telvo::SessionMessage message;
  message.set_type(7);
  message.mutable_control_message()->set_command(7);
  std::string bytes;
  ASSERT_TRUE(message.SerializeToString(&bytes));
  EXPECT_EQ(bytes, std::string("\x08\x07\x82\x01\x02\x08\x07", 7));
}

}  // namespace
