// A case table for the JSON record decoders: each case gives a document and
// either success or a piece of the expected error text.
#pragma once

#include "common/error.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace telvo::testing {

struct DecodeCase {
  std::string name;
  std::string json;
  std::string error;  // empty: the document decodes; else a piece of the error text
};

template <typename Decode>
void run_decode_table(const std::vector<DecodeCase>& cases, Decode decode) {
  for (const auto& c : cases) {
    auto result = decode(std::string_view(c.json));
    if (c.error.empty()) {
      EXPECT_TRUE(result.has_value()) << c.name << ": " << c.json << " -> "
                                      << (result ? std::string() : result.error().message());
    } else {
      ASSERT_FALSE(result.has_value()) << c.name << ": " << c.json;
      EXPECT_NE(result.error().message().find(c.error), std::string::npos)
          << c.name << ": expected \"" << c.error << "\" in \"" << result.error().message() << "\"";
    }
  }
}

}  // namespace telvo::testing
