#include "connections/identity/identity.h"

#include "common/atomic_file.h"
#include "connections/identity/data_dir.h"
#include "connections/records/file_read.h"
#include "connections/records/json_reader.h"
#include "connections/records/json_writer.h"

namespace telvo::connections {
namespace {

constexpr std::string_view kIdentityKeys[] = {"schemaVersion", "deviceId"};

}  // namespace

void write_identity(std::string& out, const Identity& identity) {
  out += "{\n  \"schemaVersion\": ";
  out += std::to_string(identity.schema_version);
  out += ",\n  \"deviceId\": ";
  write_json_string(out, identity.device_id.text());
  out += "\n}";
}

common::Result<Identity> decode_identity(std::string_view text) {
  auto doc = parse_json(text);
  if (!doc) return std::unexpected(doc.error());
  if (doc->kind != JsonValue::Kind::Object) {
    return std::unexpected(invalid_type(*doc, "struct Identity"));
  }
  // Only the two members, each once.
  if (auto known = refuse_unknown_keys(*doc, kIdentityKeys); !known) return std::unexpected(known.error());
  auto fields = RecordFields::gather(*doc, "Identity", kIdentityKeys);
  if (!fields) return std::unexpected(fields.error());
  auto number = fields->field<std::uint32_t>(0, read_u32);
  if (!number) return std::unexpected(number.error());
  auto id = fields->device_id(1);
  if (!id) return std::unexpected(id.error());
  return Identity{*number, std::move(*id)};
}

common::Result<DeviceId> load_or_create_identity(const std::filesystem::path& data_dir) {
  const std::filesystem::path dir = config_dir(data_dir);
  if (auto opened = open_data_dir(data_dir); !opened) return std::unexpected(opened.error());
  if (auto made = common::create_directories(dir); !made) return std::unexpected(made.error());
  auto lock = common::FileLock::acquire(dir / "identity.lock");
  if (!lock) return std::unexpected(lock.error());

  const std::filesystem::path file = dir / "identity.json";
  auto bytes = read_file_capped(file, kMaxIdentityFileBytes, "Identity file is too large");
  if (!bytes) return std::unexpected(bytes.error());
  if (!bytes->has_value()) {
    Identity identity{1, generate_device_id()};
    std::string text;
    write_identity(text, identity);
    text.push_back('\n');
    // Never replaces a file: even a writer that ignored the lock keeps its file.
    if (auto written = common::write_file_new(file, text); !written) return std::unexpected(written.error());
    return identity.device_id;
  }
  auto identity = decode_identity(**bytes);
  if (!identity) return common::fail("Identity is corrupt; restore your original identity file", identity.error());
  if (identity->schema_version != 1) return common::fail("Unsupported identity schema; do not overwrite this file");
  return identity->device_id;
}

}  // namespace telvo::connections
