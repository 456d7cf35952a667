// Helpers of the file-engine tests: folders with known files, offers and
// chunks for given bytes.
#pragma once

#include "auxiliary/files/sha256.h"
#include "proto/session.pb.h"

#include <filesystem>
#include <string>
#include <vector>

namespace telvo::files::testing {

// `size` bytes of a fixed pseudo-random pattern (differs per seed).
std::string pattern_bytes(std::size_t size, unsigned seed = 1);

// The offer a sender makes for `data` under `name`.
FileOffer offer_for(const std::string& name, const std::string& data, bool browser = false,
                    bool replace = false);

// Chunk `index` of `data`, with its checksum.
FileChunk chunk_of(const std::string& data, std::uint32_t index);

// Names of the entries of `folder` that begin with ".telvo-".
std::vector<std::string> temp_files_in(const std::filesystem::path& folder);

// Sorted names of all entries of `folder`.
std::vector<std::string> names_in(const std::filesystem::path& folder);

}  // namespace telvo::files::testing
