#include "connections/records/json_reader.h"

#include "connections/records/brokering.h"
#include "connections/records/records.h"
#include "connections/signaling/stored_state.h"

#include <gtest/gtest.h>

#include <functional>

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

TEST(JsonReaderTest, ANulByteIsRefusedWhereItStands) {
  using namespace std::string_literals;
  const std::pair<std::string, std::string> cases[] = {
      {"{\"type\":\"x\"}\0junk"s, "parse error at line 1, column 13"},
      {"{\"type\":\"x\"} \n \0"s, "parse error at line 2, column 2"},
      {"[1]\0"s, "parse error at line 1, column 4"},
  };
  for (const auto& [text, where] : cases) {
    auto doc = parse_json(text);
    ASSERT_FALSE(doc) << where;
    EXPECT_EQ(doc.error().message().substr(0, where.size()), where);
    EXPECT_NE(doc.error().message().find("NUL"), std::string::npos) << doc.error().message();
  }
  // White space after the value is still fine, and so is an escaped NUL.
  auto spaced = parse_json("{\"type\":\"x\"} \r\n\t");
  ASSERT_TRUE(spaced);
  auto escaped = parse_json(R"({"type":"a\u0000b"})");
  ASSERT_TRUE(escaped);
  EXPECT_EQ(escaped->items[0].text, "a\0b"s);
}

TEST(JsonReaderTest, StreamedCollectionsAreHandedOutElementByElement) {
  constexpr std::string_view path[] = {"content", "devices"};
  std::vector<std::string> seen;
  auto collect = [&](std::string_view key, const JsonValue& v) -> common::Result<void> {
    seen.push_back(std::string(key) + "=" + json_kind_name(v));
    if (key == "stop") return common::fail("stopped" + v.where());
    return {};
  };
  bool streamed = false;
  auto doc = parse_json_streaming(R"({"other":{"devices":{"x":1}},"content":{"devices":{"a":[1,{"b":2}],"c":null}},"n":3})",
                                  path, JsonValue::Kind::Object, collect, &streamed);
  ASSERT_TRUE(doc) << doc.error().message();
  EXPECT_TRUE(streamed);
  EXPECT_EQ(seen, (std::vector<std::string>{"a=array", "c=null"})) << "only the container on the path";
  // The rest of the tree is kept; the streamed container stays, empty.
  ASSERT_EQ(doc->keys, (std::vector<std::string>{"other", "content", "n"}));
  EXPECT_EQ(doc->items[0].items[0].keys, (std::vector<std::string>{"x"}));
  EXPECT_EQ(doc->items[1].items[0].kind, JsonValue::Kind::Object);
  EXPECT_TRUE(doc->items[1].items[0].items.empty());

  // An element's error ends the parse before a later syntax error.
  seen.clear();
  auto stopped = parse_json_streaming(R"({"content":{"devices":{"stop":true,"x":}}})", path, JsonValue::Kind::Object,
                                      collect, &streamed);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message(), "stopped at line 1 column 34");
  // Another kind at the path is kept in the tree as usual.
  seen.clear();
  auto list = parse_json_streaming(R"({"content":{"devices":[1,2]}})", path, JsonValue::Kind::Object, collect,
                                   &streamed);
  ASSERT_TRUE(list);
  EXPECT_FALSE(streamed);
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(list->items[0].items[0].items.size(), 2u);
}

// Documents with several faults: the one met first in the document decides
// the error, whatever order the record declares its fields in.
TEST(JsonReaderTest, FirstFaultInDocumentOrderDecidesTheError) {
  using Decode = std::function<std::string(std::string_view)>;
  auto message = [](auto result) { return result ? std::string("decoded") : result.error().message(); };
  const Decode status = [&](std::string_view j) { return message(signaling::deserialize_connection_status(j)); };
  const Decode history = [&](std::string_view j) { return message(library::parse_history(j)); };
  const Decode stored = [&](std::string_view j) { return message(signaling::deserialize_stored_signaling(j)); };
  const std::string lab = R"("7ZZZZZZZZZZZZZZZZZZZZZZZZZ*")";
  struct Case {
    const char* what;
    const Decode* decode;
    std::string json;
    std::string error;
  } cases[] = {
      {"wrong type before a missing field declared earlier", &status, R"({"state":5})",
       "field `state` of ConnectionStatus: invalid type: integer, expected a string at line 1 column 10"},
      {"missing field when nothing else is wrong", &status, R"({"state":"s"})",
       "missing field `sessionId` at line 1 column 13"},
      {"repeated key whose first value has the wrong type", &status, R"({"sessionId":1,"sessionId":"x","state":"s"})",
       "field `sessionId` of ConnectionStatus: invalid type: integer, expected a string at line 1 column 14"},
      {"repeated key after a good first value", &status, R"({"sessionId":"x","sessionId":1,"state":"s"})",
       "duplicate field `sessionId` at line 1 column 30"},
      {"repeated key before a later wrong type", &status, R"({"sessionId":"x","sessionId":"y","state":5})",
       "duplicate field `sessionId` at line 1 column 32"},
      {"later-declared field first in the document", &history,
       R"({"comment":5,"deviceId":"bad","historyId":"x","connectedAt":"2024-01-01T00:00:00Z"})",
       "field `comment` of History: invalid type: integer, expected a string at line 1 column 12"},
      {"earlier-declared field first in the document", &history,
       R"({"deviceId":"bad","comment":5,"historyId":"x","connectedAt":"2024-01-01T00:00:00Z"})",
       "Device ID must contain 26 identity characters and a check character"},
      {"enumeration first, missing fields after", &history, R"({"status":"sleeping","deviceId":)" + lab + "}",
       "field `status` of History: unknown variant `sleeping`"},
      {"nested record first", &stored, R"({"user":{"id":1},"token":2})",
       "field `user` of StoredSignaling: field `id` of AccountUser: invalid type: integer, expected a string"},
      {"nested record after", &stored, R"({"token":2,"user":{"id":1}})",
       "field `token` of StoredSignaling: invalid type: integer, expected a string at line 1 column 10"},
      {"nested missing field counts at its own closing brace", &stored, R"({"user":{},"token":2})",
       "field `user` of StoredSignaling: missing field `id` at line 1 column 10"},
  };
  for (const auto& c : cases) {
    const std::string got = (*c.decode)(c.json);
    EXPECT_TRUE(got.starts_with(c.error)) << c.what << ": " << c.json << "\n  got:      " << got
                                          << "\n  expected: " << c.error;
  }
}

}  // namespace
}  // namespace telvo::connections
