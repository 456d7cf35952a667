#include "connections/store/legacy_library.h"

#include "connections/records/file_read.h"
#include "connections/records/json_writer.h"
#include "common/log.h"

#include <spdlog/logger.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <span>
#include <set>

namespace telvo::library {
namespace {

using common::Error;
using common::Result;
using connections::JsonValue;
using connections::RecordFields;

constexpr std::string_view kTooLarge =
    "Local store exceeds supported file size; archive history before continuing";
constexpr std::string_view kVersionedKeys[] = {"schemaVersion", "content"};
constexpr std::string_view kIndexKeys[] = {"devices"};
constexpr std::string_view kTransactionKeys[] = {"index", "history"};

Error cannot_read(const std::filesystem::path& path, const Error& cause) {
  return Error("Cannot read " + path.string() + "; preserve it and restore a validated backup", cause);
}

Result<Index> decode_index(const JsonValue& v) {
  auto f = RecordFields::gather(v, "Index", kIndexKeys);
  if (!f) return std::unexpected(f.error());
  auto devices = f->value(0);
  if (!devices) return std::unexpected(devices.error());
  if ((*devices)->kind != JsonValue::Kind::Object) {
    return std::unexpected(connections::invalid_type(**devices, "a map"));
  }
  Index index;
  for (std::size_t i = 0; i < (*devices)->items.size(); ++i) {
    auto id = connections::parse_device_id((*devices)->keys[i]);
    if (!id) return std::unexpected(id.error());
    auto device = connections::decode_in_order(read_saved_device, (*devices)->items[i]);
    if (!device) return std::unexpected(device.error());
    // Two names of one ID: the later entry wins, as in every ID-keyed map.
    index.devices.insert_or_assign(std::move(*id), std::move(*device));
  }
  return index;
}

Result<Transaction> decode_transaction(const JsonValue& v) {
  auto f = RecordFields::gather(v, "Transaction", kTransactionKeys);
  if (!f) return std::unexpected(f.error());
  auto index_value = f->value(0);
  if (!index_value) return std::unexpected(index_value.error());
  auto index = decode_index(**index_value);
  if (!index) return std::unexpected(f->field_error(0, index.error()));
  Transaction t{std::move(*index), std::nullopt};
  const JsonValue* history = f->get(1);
  if (history != nullptr && !history->is_null()) {
    if (history->kind != JsonValue::Kind::Array || history->items.size() != 2) {
      return common::fail("invalid value at field `history` of Transaction: expected a Device ID and a list");
    }
    auto id = connections::read_device_id(history->items[0]);
    if (!id) return std::unexpected(id.error());
    auto list = read_history_list(history->items[1]);
    if (!list) return std::unexpected(list.error());
    t.history.emplace(std::move(*id), std::move(*list));
  }
  return t;
}

// The large collection of a versioned file, decoded element by element while
// the file is parsed instead of from a whole tree.
struct Streamed {
  std::span<const std::string_view> path;
  JsonValue::Kind kind;
  connections::JsonElementSink each;
  bool seen = false;
};

constexpr std::string_view kHistoryListPath[] = {"content"};
constexpr std::string_view kDevicesPath[] = {"content", "devices"};

// Reads L's versioned file: nullopt when absent, the decoded content, or the
// failure of the read operation.
template <typename T, typename Decode>
Result<std::optional<T>> read_versioned(const std::filesystem::path& path, Decode decode,
                                        Streamed* streamed = nullptr) {
  auto bytes = connections::read_file_capped(path, kMaxLegacyFileBytes, kTooLarge);
  if (!bytes) return std::unexpected(bytes.error());
  if (!bytes->has_value()) return std::optional<T>{};
  auto doc = streamed == nullptr ? connections::parse_json(**bytes)
                                 : connections::parse_json_streaming(**bytes, streamed->path, streamed->kind,
                                                                     streamed->each, &streamed->seen);
  // The text is no longer needed; its memory goes before the content is decoded.
  bytes->reset();
  if (!doc) return std::unexpected(cannot_read(path, doc.error()));
  // The wrapper has exactly its two members.
  if (doc->kind == JsonValue::Kind::Object) {
    for (std::size_t k = 0; k < doc->keys.size(); ++k) {
      const std::string& key = doc->keys[k];
      if (key != kVersionedKeys[0] && key != kVersionedKeys[1]) {
        return std::unexpected(cannot_read(path, Error("unknown field `" + key + "`" + doc->items[k].where())));
      }
    }
  }
  auto f = RecordFields::gather(*doc, "Versioned", kVersionedKeys);
  if (!f) return std::unexpected(cannot_read(path, f.error()));
  auto version_value = f->value(0);
  if (!version_value) return std::unexpected(cannot_read(path, version_value.error()));
  auto version = connections::read_u32(**version_value);
  if (!version) return std::unexpected(cannot_read(path, f->field_error(0, version.error())));
  auto content_value = f->value(1);
  if (!content_value) return std::unexpected(cannot_read(path, content_value.error()));
  Result<T> content = decode(**content_value);
  if (!content) return std::unexpected(cannot_read(path, content.error()));
  if (*version != 1) return common::fail("Unsupported local storage schema; refusing to overwrite");
  return std::optional<T>(std::move(*content));
}

Result<void> write_versioned_file(const std::filesystem::path& path, const std::string& content) {
  std::string text;
  write_versioned(text, content);
  text.push_back('\n');
  if (text.size() > kMaxLegacyFileBytes) return common::fail("Local storage file would exceed its size limit");
  return common::write_file_atomic(path, text);
}

Result<void> replay_transaction(const std::filesystem::path& dir, const Transaction& t) {
  if (t.history) {
    std::string list;
    write_history_list(list, t.history->second);
    if (auto w = write_versioned_file(history_path(dir, t.history->first), list); !w) return w;
  }
  std::string index;
  write_index(index, t.index);
  if (auto w = write_versioned_file(dir / "library.json", index); !w) return w;
  const auto journal = dir / "transaction.json";
  if (::unlink(journal.c_str()) != 0) {
    return std::unexpected(Error::caused_by("Cannot remove " + journal.string(), common::errno_text(errno)));
  }
  return {};
}

Result<Index> read_index(const std::filesystem::path& dir) {
  // The devices map is decoded as it is parsed; the rest of the index from
  // the tree, where the map then stands empty.
  Index devices;
  Streamed streamed{kDevicesPath, JsonValue::Kind::Object,
                    [&devices](std::string_view key, const JsonValue& value) -> Result<void> {
                      auto id = connections::parse_device_id(key);
                      if (!id) return std::unexpected(id.error());
                      auto device = connections::decode_in_order(read_saved_device, value);
                      if (!device) return std::unexpected(device.error());
                      // Two names of one ID: the later entry wins, as in every ID-keyed map.
                      devices.devices.insert_or_assign(std::move(*id), std::move(*device));
                      return {};
                    }};
  auto index = read_versioned<Index>(dir / "library.json", decode_index, &streamed);
  if (!index) return std::unexpected(index.error());
  if (!index->has_value()) return Index{};
  if (streamed.seen) return devices;
  return std::move(**index);
}

Result<std::vector<History>> read_device_history(const std::filesystem::path& dir, const DeviceId& id) {
  std::vector<History> streamed_records;
  Streamed streamed{kHistoryListPath, JsonValue::Kind::Array,
                    [&streamed_records](std::string_view, const JsonValue& value) -> Result<void> {
                      auto h = connections::decode_in_order(read_history, value);
                      if (!h) return std::unexpected(h.error());
                      streamed_records.push_back(std::move(*h));
                      return {};
                    }};
  auto list = read_versioned<std::vector<History>>(history_path(dir, id), read_history_list, &streamed);
  if (!list) return std::unexpected(list.error());
  if (!list->has_value()) return std::vector<History>{};
  std::vector<History>& records = streamed.seen ? streamed_records : **list;
  for (const History& h : records) {
    if (h.device_id != id) return common::fail("History contains a mismatched Device ID");
  }
  for (const History& h : records) {
    if (auto parsed = connections::parse_device_id(h.history_id); !parsed) {
      return common::fail("Invalid history identity", parsed.error());
    }
  }
  // The store keeps durations in a signed 64-bit column. A record whose
  // duration it cannot hold comes in without one (a record may lack a
  // duration), so that one damaged value does not stop the whole import.
  const auto path = history_path(dir, id);
  for (History& h : records) {
    if (h.duration_seconds && *h.duration_seconds > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      common::log::logger("telvo_connections::store")
          ->warn("History {} in {} has a duration of {} seconds, beyond the supported range; imported without a duration",
                 h.history_id, path.string(), *h.duration_seconds);
      h.duration_seconds.reset();
    }
  }
  return std::move(records);
}

}  // namespace

std::filesystem::path history_path(const std::filesystem::path& legacy_dir, const DeviceId& id) {
  std::string name = id.text();
  std::replace(name.begin(), name.end(), '*', '_');
  return legacy_dir / "history" / (name + ".json");
}

void write_versioned(std::string& out, const std::string& content) {
  out += "{\"schemaVersion\":1,\"content\":";
  out += content;
  out += "}";
}

void write_index(std::string& out, const Index& index) {
  out += "{\"devices\":{";
  bool first = true;
  for (const auto& [id, device] : index.devices) {
    if (!first) out.push_back(',');
    first = false;
    connections::write_json_string(out, id.text());
    out.push_back(':');
    write_saved_device(out, device);
  }
  out += "}}";
}

Result<common::FileLock> open_legacy(const std::filesystem::path& dir) {
  if (auto made = common::create_directories(dir / "history"); !made) return std::unexpected(made.error());
  auto lock = common::FileLock::acquire(dir / "library.lock");
  if (!lock) return std::unexpected(lock.error());
  auto t = read_versioned<Transaction>(dir / "transaction.json", decode_transaction);
  if (!t) return std::unexpected(t.error());
  if (t->has_value()) {
    if (auto replayed = replay_transaction(dir, **t); !replayed) return std::unexpected(replayed.error());
  }
  return std::move(*lock);
}

Result<std::vector<DeviceId>> legacy_device_ids(const std::filesystem::path& dir) {
  auto lock = open_legacy(dir);
  if (!lock) return std::unexpected(lock.error());
  auto index = read_index(dir);
  if (!index) return std::unexpected(index.error());
  std::set<DeviceId> ids;
  for (const auto& [id, device] : index->devices) ids.insert(id);
  std::error_code ec;
  std::filesystem::directory_iterator it(dir / "history", ec);
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const auto& path = it->path();
    if (path.extension() != ".json") continue;
    std::string stem = path.stem().string();
    std::replace(stem.begin(), stem.end(), '_', '*');
    // Names that are not a Device ID belong to no device.
    if (auto id = connections::parse_device_id(stem)) ids.insert(std::move(*id));
  }
  if (ec) return std::unexpected(Error::caused_by("Cannot list " + (dir / "history").string(), ec.message()));
  return std::vector<DeviceId>(ids.begin(), ids.end());
}

Result<std::vector<SavedDevice>> legacy_devices(const std::filesystem::path& dir) {
  auto lock = open_legacy(dir);
  if (!lock) return std::unexpected(lock.error());
  auto index = read_index(dir);
  if (!index) return std::unexpected(index.error());
  std::vector<SavedDevice> devices;
  for (auto& [id, device] : index->devices) devices.push_back(std::move(device));
  sort_saved_devices(devices);
  return devices;
}

Result<std::vector<History>> legacy_device_history(const std::filesystem::path& dir, const DeviceId& id) {
  auto lock = open_legacy(dir);
  if (!lock) return std::unexpected(lock.error());
  auto list = read_device_history(dir, id);
  if (!list) return std::unexpected(list.error());
  std::stable_sort(list->begin(), list->end(), [](const History& a, const History& b) {
    if (a.connected_at != b.connected_at) return a.connected_at > b.connected_at;
    return a.history_id > b.history_id;
  });
  return list;
}

}  // namespace telvo::library
