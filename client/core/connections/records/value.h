// Generic JSON values of the records for printing: objects list their keys
// in byte order (the `library` command's output form).
#pragma once

#include "connections/records/records.h"

#include <nlohmann/json.hpp>

#include <span>

namespace telvo::library {

nlohmann::json to_value(const SavedDevice& device);
nlohmann::json to_value(const History& history);
nlohmann::json to_value(std::span<const SavedDevice> devices);
nlohmann::json to_value(std::span<const History> list);

}  // namespace telvo::library
