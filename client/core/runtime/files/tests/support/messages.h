// Builders of peer messages for the engine tests.
#pragma once

#include "auxiliary/files/sha256.h"
#include "proto/session.pb.h"

#include <filesystem>
#include <string>

namespace telvo::files::testing {

std::string pattern(std::size_t size, unsigned seed = 1);

FileTransferMessage offer_message(const std::string& id, const std::string& name, const std::string& data);
FileTransferMessage chunk_message(const std::string& id, const std::string& data, std::uint32_t index);
FileTransferMessage ack_message(const std::string& id, std::uint32_t index);
FileTransferMessage cancel_message(const std::string& id, const std::string& reason);

// True when `folder` (recursively) holds a ".telvo-" temporary file.
bool has_partial_files(const std::filesystem::path& folder);

}  // namespace telvo::files::testing
