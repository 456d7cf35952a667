// Reading the largest legacy files the library accepts stays within a memory
// bound proportional to the file: peak resident memory at most four times
// the file's size plus 32 MiB above what the process held before.
#include "connections/store/legacy_library.h"

#include "support/peak_memory.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace telvo::library {
namespace {

namespace fs = std::filesystem;
using telvo::testing::TempDir;

constexpr const char* kLab = "7ZZZZZZZZZZZZZZZZZZZZZZZZZ*";

// Writes a versioned history file of just under the size limit whose list
// repeats `element`, without holding the text in memory.
std::size_t write_history_file(const fs::path& path, const std::string& element) {
  std::ofstream out(path, std::ios::binary);
  const std::string head = R"({"schemaVersion":1,"content":[)";
  const std::string tail = "]}\n";
  out << head;
  std::size_t size = head.size() + tail.size();
  bool first = true;
  std::string block;
  while (size + element.size() + 1 < kMaxLegacyFileBytes) {
    if (!first) {
      block.push_back(',');
      ++size;
    }
    first = false;
    block += element;
    size += element.size();
    if (block.size() > (1u << 20)) {
      out << block;
      block.clear();
    }
  }
  out << block << tail;
  return size;
}

std::string history_element() {
  return std::string(R"({"historyId":"000000000000000000000000000","deviceId":")") + kLab +
         R"(","connectedAt":"2024-01-01T00:00:00Z","disconnectedAt":"2024-01-01T00:01:00Z","durationSeconds":60,)"
         R"("comment":"c","direction":"INCOMING","status":"completed","disconnectReason":"session_closed"})";
}

TEST(LegacyMemory, LargestFilesReadWithinTheBound) {
  struct Case {
    const char* what;
    std::string element;
    bool reads;
  } cases[] = {
      {"a list of zeros", "0", false},
      {"a list of empty lists", "[]", false},
      {"valid records", history_element(), true},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const fs::path legacy = dir / "data";
    fs::create_directories(legacy / "history");
    const fs::path file = history_path(legacy, *connections::parse_device_id(kLab));
    const std::size_t size = write_history_file(file, c.element);
    ASSERT_GT(size, kMaxLegacyFileBytes - 1024) << c.what;
    ASSERT_EQ(fs::file_size(file), size) << c.what;

    ASSERT_TRUE(testing::reset_peak_resident()) << "peak memory cannot be reset";
    const std::size_t before = testing::status_bytes("VmRSS");
    {
      auto history = legacy_device_history(legacy, *connections::parse_device_id(kLab));
      EXPECT_EQ(history.has_value(), c.reads) << c.what << ": "
                                              << (history ? std::string() : history.error().chain_text());
      if (history) {
        EXPECT_GT(history->size(), 200000u) << c.what;
      }
    }
    const std::size_t peak = testing::status_bytes("VmHWM");
    ASSERT_GT(peak, 0u);
    EXPECT_LE(peak - before, 4 * size + (32u << 20))
        << c.what << ": peak " << (peak >> 20) << " MiB over " << (before >> 20) << " MiB for a "
        << (size >> 20) << " MiB file";
  }
}

}  // namespace
}  // namespace telvo::library
