#include "connections/store/library_command.h"

#include "connections/store/history.h"
#include "connections/records/value.h"
#include "connections/store/saved_devices.h"

namespace telvo::main {
namespace {

using common::Result;

nlohmann::json saved() { return nlohmann::json{{"saved", true}}; }

// The JSON value of one sub-command. Every ID is checked before the store
// is opened.
struct Runner {
  const sqlite::LocalStore& store;

  Result<nlohmann::json> operator()(const LibraryCommand::List& c) const {
    auto devices = sqlite::list_devices(store, c.search);
    if (!devices) return std::unexpected(devices.error());
    return library::to_value(std::span<const library::SavedDevice>(*devices));
  }
  Result<nlohmann::json> operator()(const LibraryCommand::Add& c) const { return save(c.id, c.name, c.notes, sqlite::SaveMode::Add); }
  Result<nlohmann::json> operator()(const LibraryCommand::Edit& c) const { return save(c.id, c.name, c.notes, sqlite::SaveMode::Edit); }
  Result<nlohmann::json> operator()(const LibraryCommand::Remove& c) const {
    auto id = connections::parse_device_id(c.id);
    if (!id) return std::unexpected(id.error());
    if (auto r = sqlite::delete_device(store, *id); !r) return std::unexpected(r.error());
    return saved();
  }
  Result<nlohmann::json> operator()(const LibraryCommand::History& c) const {
    auto id = connections::parse_device_id(c.id);
    if (!id) return std::unexpected(id.error());
    auto history = sqlite::list_history(store, *id);
    if (!history) return std::unexpected(history.error());
    return library::to_value(std::span<const library::History>(*history));
  }
  Result<nlohmann::json> operator()(const LibraryCommand::Comment& c) const {
    auto id = connections::parse_device_id(c.id);
    if (!id) return std::unexpected(id.error());
    if (auto r = sqlite::set_comment(store, *id, c.history_id, c.comment); !r) return std::unexpected(r.error());
    return saved();
  }

  Result<nlohmann::json> save(const std::string& text, const std::string& name, const std::string& notes,
                              sqlite::SaveMode mode) const {
    auto id = connections::parse_device_id(text);
    if (!id) return std::unexpected(id.error());
    if (auto r = sqlite::save_device(store, *id, name, notes, mode); !r) return std::unexpected(r.error());
    return saved();
  }
};

}  // namespace

Result<std::string> run_library_command(const std::filesystem::path& data_dir, const LibraryCommand& command) {
  const auto store = sqlite::LocalStore::create(data_dir);
  auto value = std::visit(Runner{store}, command.command);
  if (!value) return std::unexpected(value.error());
  // Texts stored from a command line that was not valid UTF-8 are printed
  // with replacement characters rather than failing the listing.
  return value->dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

}  // namespace telvo::main
