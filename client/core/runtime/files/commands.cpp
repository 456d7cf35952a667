// The engine's handling of each local command.
#include "auxiliary/files/names.h"
#include "auxiliary/files/shared.h"
#include "runtime/files/engine.h"

#include <fmt/format.h>
#include <system_error>

namespace telvo::files {
namespace {

FileTransferMessage under(const std::string& id) {
  FileTransferMessage m;
  m.set_transfer_id(id);
  return m;
}

std::unexpected<Failure> busy() { return failure("A transfer is already active"); }

Handled remote_operation_command(EngineState& engine, FileCommand::RemoteOperation& command) {
  auto now = Clock::now();
  std::erase_if(engine.pending_operations, [&](const auto& entry) {
    return std::chrono::duration_cast<std::chrono::seconds>(now - entry.second.started) > kPendingOperationMaxAge;
  });
  // Refusing drops the reply channel with the command, so the caller fails at once.
  if (engine.pending_operations.size() >= kMaxPendingOperations) return failure("Too many file operations");
  std::string id = new_transfer_id();
  FileTransferMessage request = under(id);
  *request.mutable_file_operation_request() = std::move(command.request);
  engine.pending_operations.emplace(id, PendingOperation{now, std::move(command.reply)});
  return Messages{std::move(request)};
}

Handled download_command(EngineState& engine, const FileCommand::Download& command) {
  if (!is_free(engine)) return busy();
  if (auto ok = validate_filename(command.name); !ok) return failure(ok.error());
  std::error_code ec;
  if (!std::filesystem::is_directory(command.local_folder, ec)) {
    return failure("Local destination folder does not exist");
  }
  std::string id = new_transfer_id();
  engine.pending_download = PendingDownload{id, command.name, command.local_folder, command.replace, std::nullopt};
  engine.last_progress = Clock::now();
  set_status(engine, fmt::format("Requesting {}", command.name));
  FileTransferMessage request = under(id);
  request.mutable_file_request()->set_file_name(command.name);
  request.mutable_file_request()->set_directory(command.remote_folder);
  request.mutable_file_request()->set_browser_transfer(true);
  return Messages{std::move(request)};
}

// Hashes a local source and offers it.
Handled offer_source(EngineState& engine, FileResult<SourceFile> source, std::string directory, bool replace,
                     bool browser) {
  if (!source) return failure(source.error());
  source->directory = std::move(directory);
  source->replace_existing = replace;
  source->browser_transfer = browser;
  return Messages{begin_offer(engine, new_transfer_id(), std::move(*source))};
}

Handled browser_copy_command(EngineState& engine, FileCommand::BrowserCopy& command, const CancelContext& cancel) {
  if (auto ok = validate_filename(command.target); !ok) return failure(ok.error());
  if (!command.upload) {
    auto handled = download_command(
        engine, FileCommand::Download{command.name, command.remote_folder, command.local_folder, command.replace});
    if (handled && engine.pending_download) engine.pending_download->save_as = command.target;
    return handled;
  }
  if (!is_free(engine)) return busy();
  set_status(engine, fmt::format("Hashing {}", command.name));
  auto file = open_shared_file(command.local_folder, command.name);
  if (!file) return failure(file.error());
  return offer_source(engine, hash_source_file(std::move(*file), command.target, cancel.check()),
                      command.remote_folder, command.replace, true);
}

Handled request_shared_command(EngineState& engine, const FileCommand::RequestSharedFile& command) {
  if (!is_free(engine)) return busy();
  if (auto ok = validate_filename(command.name); !ok) return failure(ok.error());
  std::string id = new_transfer_id();
  engine.pending_download = PendingDownload{id, command.name, std::nullopt, false, std::nullopt};
  engine.last_progress = Clock::now();
  set_status(engine, fmt::format("Requesting {}", command.name));
  FileTransferMessage request = under(id);
  request.mutable_file_request()->set_file_name(command.name);
  return Messages{std::move(request)};
}

}  // namespace

Handled handle_command(EngineState& engine, FileCommand command, const CancelContext& cancel) {
  if (!engine.settings.transfers_enabled) {
    auto* peer = std::get_if<FileCommand::Peer>(&command.kind);
    if (peer != nullptr && peer->message.message_case() == FileTransferMessage::kFileCancel) return Messages{};
    return failure("File transfer is disabled");
  }
  return std::visit(
      [&](auto& c) -> Handled {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, FileCommand::RemoteOperation>) {
          return remote_operation_command(engine, c);
        } else if constexpr (std::is_same_v<C, FileCommand::BrowserCopy>) {
          return browser_copy_command(engine, c, cancel);
        } else if constexpr (std::is_same_v<C, FileCommand::SendFile>) {
          if (!is_free(engine)) return busy();
          set_status(engine, fmt::format("Hashing {}", c.path.string()));
          return offer_source(engine, hash_source_path(c.path, cancel.check()), {}, false, false);
        } else if constexpr (std::is_same_v<C, FileCommand::SendToFolder>) {
          if (!is_free(engine)) return busy();
          set_status(engine, fmt::format("Hashing {}", c.path.string()));
          return offer_source(engine, hash_source_path(c.path, cancel.check()), c.remote_folder, c.replace, true);
        } else if constexpr (std::is_same_v<C, FileCommand::Download>) {
          return download_command(engine, c);
        } else if constexpr (std::is_same_v<C, FileCommand::Browse>) {
          std::string id = new_transfer_id();
          engine.pending_browse = id;
          FileTransferMessage request = under(id);
          request.mutable_file_browse_request()->set_directory(c.directory);
          for (auto& name : c.reveal) request.mutable_file_browse_request()->add_reveal(std::move(name));
          return Messages{std::move(request)};
        } else if constexpr (std::is_same_v<C, FileCommand::RequestSharedFile>) {
          return request_shared_command(engine, c);
        } else if constexpr (std::is_same_v<C, FileCommand::RefreshSharedFiles>) {
          std::string id = new_transfer_id();
          engine.pending_list = id;
          set_status(engine, "Loading remote shared files");
          FileTransferMessage request = under(id);
          request.mutable_file_list_request();
          return Messages{std::move(request)};
        } else if constexpr (std::is_same_v<C, FileCommand::Peer>) {
          return handle_peer_message(engine, std::move(c.message), cancel);
        } else if constexpr (std::is_same_v<C, FileCommand::SetReceiveFolder>) {
          if (!is_free(engine)) return failure("Cannot change receive folder during a transfer");
          engine.settings.receive_dir = c.path;
          set_status(engine, fmt::format("Receive folder: {}", c.path.string()));
          return Messages{};
        } else {
          static_assert(std::is_same_v<C, FileCommand::Cancel>);
          Messages out;
          if (auto cancel_message = cancel_transfer(engine, "Cancelled locally")) out.push_back(std::move(*cancel_message));
          return out;
        }
      },
      command.kind);
}

}  // namespace telvo::files
