#include "connections/records/account.h"

#include "connections/records/tests/support/decode_table.h"

#include <gtest/gtest.h>

namespace telvo::signaling {
namespace {

using telvo::testing::run_decode_table;

TEST(AccountRecordsTest, AccountUserTable) {
  run_decode_table(
      {
          {"object", R"({"provider":"otp","email":"a@b","name":"Ann","id":"u1"})", ""},
          {"unknown nested key", R"({"id":"u","name":"n","email":"e","provider":"p","x":{"y":[1,{"z":null}]}})", ""},
          {"array of four", R"(["u","n","e","p"])", ""},
          {"array of three", R"(["u","n","e"])", "invalid length 3, expected struct AccountUser with 4 elements"},
          {"array of five", R"(["u","n","e","p","x"])", "trailing data"},
          {"empty object", "{}", "missing field `id`"},
          {"first missing in declared order", R"({"provider":"p","email":"e"})", "missing field `id`"},
          {"missing provider", R"({"id":"u","name":"n","email":"e"})", "missing field `provider`"},
          {"null name", R"({"id":"u","name":null,"email":"e","provider":"p"})", "invalid type: null"},
          {"duplicate", R"({"id":"u","id":"u","name":"n","email":"e","provider":"p"})", "duplicate field `id`"},
          {"string", R"("u1")", "expected struct AccountUser"},
          {"two documents", R"({"id":"u","name":"n","email":"e","provider":"p"}{})", "parse error"},
          {"cut off", R"({"id":"u","name")", "parse error"},
          {"trailing white space", "{\"id\":\"u\",\"name\":\"n\",\"email\":\"e\",\"provider\":\"p\"} \r\n\t", ""},
      },
      deserialize_account_user);
  auto u = deserialize_account_user(R"({"provider":"otp","email":"a@b","name":"Ann","id":"u1"})");
  ASSERT_TRUE(u);
  EXPECT_EQ(*u, (AccountUser{"u1", "Ann", "a@b", "otp"}));
}

TEST(AccountRecordsTest, RegisteredDeviceTable) {
  run_decode_table(
      {
          {"any registeredAt text", R"({"id":"123456789","name":"PC","registeredAt":"not a date","online":true})", ""},
          {"grouped id", R"({"id":"123 456-789","name":"PC","registeredAt":"","online":false})", ""},
          {"bad id", R"({"id":"12345678","name":"PC","registeredAt":"","online":false})",
           "Device ID must contain 26 identity characters and a check character"},
          {"online as string", R"({"id":"123456789","name":"PC","registeredAt":"","online":"true"})",
           "invalid type: string, expected a boolean"},
          {"online as number", R"({"id":"123456789","name":"PC","registeredAt":"","online":1})",
           "invalid type: integer, expected a boolean"},
          {"missing online", R"({"id":"123456789","name":"PC","registeredAt":""})", "missing field `online`"},
      },
      deserialize_registered_device);
  auto d = deserialize_registered_device(R"({"id":"123 456-789","name":"PC","registeredAt":"x","online":true})");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->id.text(), "123456789");
  EXPECT_EQ(d->registered_at, "x");
}

TEST(AccountRecordsTest, SocialStartAndClientUpdateTables) {
  run_decode_table({{"both", R"({"url":"https://x","flowId":"f"})", ""},
                    {"missing url", R"({"flowId":"f"})", "missing field `url`"},
                    {"array of one", R"(["f"])", "invalid length 1, expected struct SocialStart with 2 elements"}},
                   deserialize_social_start);
  run_decode_table(
      {
          {"empty object", "{}", ""},
          {"extra keys", R"({"latest":"2.0","extra":{"deep":[1,2,{"a":"b"}]},"more":null})", ""},
          {"null available", R"({"available":null})", "invalid type: null, expected a boolean"},
          {"duplicate available", R"({"available":true,"available":true})", "duplicate field `available`"},
          {"null latest", R"({"latest":null})", "invalid type: null, expected a string"},
          {"array of eight", "[true,false,false,\"\",\"\",\"\",\"\",1]", "trailing data"},
      },
      deserialize_client_update);
  EXPECT_EQ(deserialize_client_update("{}").value(), ClientUpdate{});
  EXPECT_FALSE(deserialize_client_update(R"({"Available":true})").value().available);
  auto one = deserialize_client_update("[true]");
  ASSERT_TRUE(one);
  EXPECT_EQ(*one, (ClientUpdate{true, false, false, "", "", "", ""}));
  EXPECT_EQ(client_update_field("downloadUrl"), ClientUpdateField::DownloadUrl);
  EXPECT_FALSE(client_update_field("downloadurl"));
  EXPECT_FALSE(client_update_field(""));
}

TEST(AccountRecordsTest, ErrorsTellLineAndColumn) {
  auto r = deserialize_account_user("{\n  \"id\": \"u\",\n  \"name\": 5\n}");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("at line 3 column 11"), std::string::npos) << r.error().message();
}

TEST(AccountRecordsTest, DeclaredOrderWriters) {
  std::string out;
  launcher::write_account_user(out, AccountUser{"u1", "Ann \"A\"", "a@b", "otp"});
  EXPECT_EQ(out, R"({"id":"u1","name":"Ann \"A\"","email":"a@b","provider":"otp"})");
  out.clear();
  launcher::write_registered_device(
      out, RegisteredDevice{*connections::parse_device_id("123456789"), "PC", "2024-01-01", true});
  EXPECT_EQ(out, R"({"id":"123456789","name":"PC","registeredAt":"2024-01-01","online":true})");
  out.clear();
  launcher::write_client_update(out, ClientUpdate{true, false, true, "2.0", "1.0", "m\n", "https://d"});
  EXPECT_EQ(out,
            R"({"available":true,"required":false,"critical":true,"latest":"2.0","minimum":"1.0","message":"m\n","downloadUrl":"https://d"})");
  EXPECT_EQ(deserialize_client_update(out).value(), (ClientUpdate{true, false, true, "2.0", "1.0", "m\n", "https://d"}));
}

}  // namespace
}  // namespace telvo::signaling
