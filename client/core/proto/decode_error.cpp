#include "proto/decode_error.h"

namespace telvo::proto {

void DecodeError::push(std::string_view message_name, std::string_view field_name) {
  std::string level;
  level.reserve(message_name.size() + 1 + field_name.size());
  level.append(message_name).append(".").append(field_name);
  levels_.push_back(std::move(level));
}

std::string DecodeError::message() const {
  std::string text = "failed to decode Protobuf message: ";
  for (const auto& level : levels_) text.append(level).append(": ");
  text.append(description_);
  return text;
}

std::string InsufficientCapacity::message() const {
  return "insufficient buffer capacity (required: " + std::to_string(required) +
         ", remaining: " + std::to_string(remaining) + ")";
}

}  // namespace telvo::proto
