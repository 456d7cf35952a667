#include "connections/records/json_reader.h"

#include <gtest/gtest.h>

namespace telvo::connections {
namespace {

TEST(JsonReaderTest, KeepsDuplicatesOrderAndNumberKinds) {
  auto doc = parse_json(R"({"b":1,"a":-2,"b":1.0,"c":18446744073709551615,"d":1e2})");
  ASSERT_TRUE(doc) << doc.error().message();
  EXPECT_EQ(doc->keys, (std::vector<std::string>{"b", "a", "b", "c", "d"}));
  EXPECT_EQ(doc->items[0].kind, JsonValue::Kind::Unsigned);
  EXPECT_EQ(doc->items[1].kind, JsonValue::Kind::Negative);
  EXPECT_EQ(doc->items[2].kind, JsonValue::Kind::Float);
  EXPECT_EQ(doc->items[3].unsigned_value, 18446744073709551615u);
  EXPECT_EQ(doc->items[4].kind, JsonValue::Kind::Float);
}

TEST(JsonReaderTest, HostileNestingFailsCleanly) {
  // Deep enough to overflow any recursive walk or free of the tree.
  const std::string deep(200000, '[');
  auto doc = parse_json(deep);
  ASSERT_FALSE(doc);
  EXPECT_EQ(doc.error().message(), "JSON nesting is deeper than 512 levels at line 1 column 513");
  // Nesting within the limit is read.
  std::string ok = std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']');
  EXPECT_TRUE(parse_json(ok));
}

TEST(JsonReaderTest, SyntaxErrorsNameLineAndColumn) {
  for (const char* text : {"", "{", "{\"a\":}", "[1,]", "{} {}", "\"\xff\""}) {
    auto doc = parse_json(text);
    ASSERT_FALSE(doc) << text;
    EXPECT_NE(doc.error().message().find("line"), std::string::npos) << doc.error().message();
  }
}

}  // namespace
}  // namespace telvo::connections
