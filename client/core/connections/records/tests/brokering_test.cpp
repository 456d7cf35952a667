#include "connections/records/brokering.h"

#include "connections/records/tests/support/decode_table.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

namespace telvo::signaling {
namespace {

using telvo::testing::read_file;
using telvo::testing::run_decode_table;

const std::string kData = std::string(TELVO_TEST_DATA_DIR) + "/signaling/";

TEST(BrokeringRecordsTest, PendingRequestsFixture) {
  auto list = deserialize_pending_requests(read_file(kData + "pending.json"));
  ASSERT_TRUE(list) << list.error().message();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0], (IncomingRequest{true, "s-1", *connections::parse_device_id("123456789"), "Ann",
                                         "ann@example.com"}));
  EXPECT_EQ((*list)[1].source_id.text(), "7ZZZZZZZZZZZZZZZZZZZZZZZZZ*");
  EXPECT_FALSE((*list)[1].direct_tcp);
  EXPECT_EQ((*list)[1].source_name, "");
  EXPECT_EQ((*list)[1].source_email, "");

  run_decode_table(
      {
          {"empty array", "[]", ""},
          {"object", R"({"sessionId":"s","sourceId":"123456789"})", "expected a sequence"},
          {"one bad element fails all", R"([{"sessionId":"s","sourceId":"123456789"},{"sessionId":"t","sourceId":"12345678"}])",
           "Device ID must contain 26 identity characters and a check character"},
          {"missing sessionId", R"([{"sourceId":"123456789"}])", "missing field `sessionId`"},
          {"positional, ends after sourceId", R"([[false,"s","123456789"]])", ""},
          {"positional, ends before sourceId", R"([[false,"s"]])", "invalid length 2, expected struct IncomingRequest with 5 elements"},
      },
      deserialize_pending_requests);
}

TEST(BrokeringRecordsTest, ConnectionStatusFixture) {
  auto s = deserialize_connection_status(read_file(kData + "status.json"));
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->state, "CONNECTION_ACCEPTED");
  ASSERT_TRUE(s->direct);
  EXPECT_EQ(s->direct->endpoints, (std::vector<std::string>{"10.0.0.5:7070", "[fe80::1]:7070"}));
  EXPECT_EQ(s->direct->proof, std::string("p\0roof", 6));
  // Written back in declared order, compact, and read again to the same record.
  std::string out;
  launcher::write_connection_status(out, *s);
  EXPECT_EQ(out,
            R"({"destinationPlatform":"windows","direct":{"endpoints":["10.0.0.5:7070","[fe80::1]:7070"],"proof":"p\u0000roof"},)"
            R"("relay":false,"certificate":"-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n",)"
            R"("sessionId":"s-1","state":"CONNECTION_ACCEPTED","endpoint":"10.0.0.5:7070","accessKey":"k","reason":""})");
  EXPECT_EQ(deserialize_connection_status(out).value(), *s);
}

TEST(BrokeringRecordsTest, ConnectionStatusTable) {
  auto minimal = deserialize_connection_status(R"({"sessionId":"s","state":"CONNECTION_REQUESTED"})");
  ASSERT_TRUE(minimal);
  EXPECT_EQ(*minimal, (ConnectionStatus{"", std::nullopt, false, "", "s", "CONNECTION_REQUESTED", "", "", ""}));
  run_decode_table(
      {
          {"direct null", R"({"sessionId":"s","state":"x","direct":null})", ""},
          {"direct empty object", R"({"sessionId":"s","state":"x","direct":{}})", "missing field `endpoints`"},
          {"offer without endpoints", R"({"sessionId":"s","state":"x","direct":{"endpoints":[],"proof":""}})", ""},
          {"endpoint not a string", R"({"sessionId":"s","state":"x","direct":{"endpoints":[1],"proof":""}})",
           "invalid type: integer, expected a string"},
          {"relay null", R"({"sessionId":"s","state":"x","relay":null})", "invalid type: null, expected a boolean"},
          {"relay string", R"({"sessionId":"s","state":"x","relay":"true"})", "invalid type: string, expected a boolean"},
          {"accessKey null", R"({"sessionId":"s","state":"x","accessKey":null})", "invalid type: null, expected a string"},
          {"no state", R"({"sessionId":"s"})", "missing field `state`"},
          {"neither", R"({"reason":"r"})", "missing field `sessionId`"},
          {"sessionId in other case", R"({"SessionId":"s","state":"x"})", "missing field `sessionId`"},
          {"state twice", R"({"sessionId":"s","state":"x","state":"x"})", "duplicate field `state`"},
          {"white space after", "{\"sessionId\":\"s\",\"state\":\"x\"}  \n", ""},
          {"text after", R"({"sessionId":"s","state":"x"} x)", "parse error"},
          {"positional six", R"(["",null,false,"","s","x"])", ""},
          {"positional five", R"(["",null,false,"","s"])", "invalid length 5, expected struct ConnectionStatus with 9 elements"},
          {"positional ten", R"(["",null,false,"","s","x","","","",""])", "trailing data"},
          {"number", "7", "expected struct ConnectionStatus"},
      },
      deserialize_connection_status);
  EXPECT_EQ(launcher::connection_status_field("destinationPlatform"), 0);
  EXPECT_EQ(launcher::connection_status_field("reason"), 8);
  EXPECT_EQ(launcher::connection_status_field("Reason"), 9);
  EXPECT_EQ(launcher::connection_status_field(""), 9);
}

TEST(BrokeringRecordsTest, ReplyRecords) {
  run_decode_table({{"zero", R"({"deleted":0})", ""},
                    {"negative", R"({"deleted":-1})", "invalid value: negative integer"},
                    {"fraction", R"({"deleted":1.5})", "invalid type: floating point number"},
                    {"string", R"({"deleted":"1"})", "invalid type: string"},
                    {"beyond 64 bits", R"({"deleted":18446744073709551616})", "invalid type: floating point number"}},
                   deserialize_report_forget_response);
  EXPECT_EQ(deserialize_report_upload_response(R"({"accepted":18446744073709551615})").value().accepted,
            18446744073709551615u);

  auto social = deserialize_social_status_response(R"({"complete":false})");
  ASSERT_TRUE(social);
  EXPECT_FALSE(social->complete);
  EXPECT_EQ(social->session_token, "");
  EXPECT_FALSE(social->user);
  EXPECT_FALSE(deserialize_social_status_response(R"({"complete":true,"user":null})").value().user);
  EXPECT_TRUE(deserialize_social_status_response(
                  R"({"complete":true,"sessionToken":"t","user":{"id":"u","name":"n","email":"e","provider":"p"}})")
                  .value()
                  .user);
  run_decode_table({{"missing user", R"({"sessionToken":"t"})", "missing field `user`"},
                    {"null user", R"({"sessionToken":"t","user":null})", "invalid type: null, expected struct AccountUser"}},
                   deserialize_otp_verify_response);

  auto reply = deserialize_update_required_reply("{}");
  ASSERT_TRUE(reply);
  EXPECT_FALSE(reply->update);
  EXPECT_TRUE(deserialize_update_required_reply(R"({"update":{"required":true}})").value().update->required);
  auto empty_array = deserialize_update_required_reply("[]");
  ASSERT_FALSE(empty_array);
  EXPECT_NE(empty_array.error().message().find("invalid length 0"), std::string::npos);
  EXPECT_FALSE(deserialize_update_required_reply("[null]").value().update);

  auto presence = deserialize_presence_response(R"({"online":["123-456-789","223456789"]})");
  ASSERT_TRUE(presence);
  EXPECT_EQ(presence->online.size(), 2u);
  EXPECT_EQ(presence->online[0].text(), "123456789");
  EXPECT_EQ(deserialize_presence_response(R"({"online":["12"]})").error().message(),
            "Device ID must contain 26 identity characters and a check character");
  EXPECT_EQ(deserialize_register_response(R"({"id":"123456789"})").value().id.text(), "123456789");
  EXPECT_EQ(deserialize_resolve_response(R"({"endpoint":"10.0.0.1:7070"})").value().endpoint, "10.0.0.1:7070");
  EXPECT_EQ(deserialize_confirm_verify_response(R"({"email":"a@b"})").value().email, "a@b");
  auto comment = deserialize_comment_response(R"({"available":true,"comment":"done"})");
  ASSERT_TRUE(comment);
  EXPECT_TRUE(comment->available);
  EXPECT_FALSE(deserialize_comment_response(R"({"available":true})"));
  auto devices = deserialize_account_devices_response(
      R"({"devices":[{"id":"123456789","name":"PC","registeredAt":"","online":true}]})");
  ASSERT_TRUE(devices);
  EXPECT_EQ(devices->devices.size(), 1u);
  EXPECT_FALSE(deserialize_account_devices_response(
      R"({"devices":[{"id":"123456789","name":"PC","registeredAt":"","online":true},{"id":"1"}]})"));
}

TEST(BrokeringRecordsTest, Writers) {
  std::string out;
  launcher::write_incoming_request(
      out, IncomingRequest{false, "s", *connections::parse_device_id("123-456-789"), "Ann", "a@b"});
  EXPECT_EQ(out, R"({"directTCP":false,"sessionId":"s","sourceId":"123456789","sourceName":"Ann","sourceEmail":"a@b"})");
  out.clear();
  launcher::write_connection_status(out, ConnectionStatus{"", std::nullopt, true, "", "s", "x", "", "", ""});
  EXPECT_EQ(out,
            R"({"destinationPlatform":"","direct":null,"relay":true,"certificate":"","sessionId":"s","state":"x","endpoint":"","accessKey":"","reason":""})");
}

}  // namespace
}  // namespace telvo::signaling
