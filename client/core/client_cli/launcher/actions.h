// The launcher's handlers for the connection library, session history and
// Work Done comments, the clipboard copy of a Remote ID, and the settings
// and recording actions.
//
// The controller thread owns an ActionContext and lends it to one handler
// at a time; the handlers lock the shared state only for short sections.
// A handler returns success or an error with one user-facing sentence; the
// controller shows and logs the error.
//
//   ActionContext ctx{.data_dir = dir, .store = sqlite::LocalStore::create(dir), .state = shared};
//   if (auto handled = run_local_action(ctx, action)) { /* *handled is the result */ }
#pragma once

#include "client_cli/launcher/access.h"
#include "client_cli/launcher/action.h"
#include "client_cli/launcher/state.h"
#include "common/error.h"
#include "connections/store/local_store.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace telvo::launcher {

struct ActionContext {
  std::filesystem::path data_dir;
  sqlite::LocalStore store;
  std::shared_ptr<SharedState> state;
  // Client available, a user signed in, no update required.
  bool online = false;
  // History id -> signaling session id of finished outgoing sessions whose
  // Work Done comment is still to be sent; each entry is used once.
  std::map<std::string, std::string> comment_sessions;
  // The access settings in force.
  AccessConfig access;
  // Whether `access` was read from the settings, with the retry after a
  // failed read; while it waits, `access` is the restrictive stand-in and
  // the settings actions refuse to save.
  AccessHolder access_holder;
  // Where the access settings are loaded from and saved; null for the
  // connection library of `data_dir`.
  SettingsTable* settings = nullptr;
  // Sends a Work Done comment to the online service; empty while the
  // service client is unavailable.
  std::function<common::Result<void>(std::string_view session_id, std::string_view text)> send_comment;
  // Puts text on the clipboard; empty for the system clipboard.
  std::function<common::Result<void>(std::string_view text)> copy_text;
  // Opens a file with its application; empty for the desktop's.
  std::function<common::Result<void>(const std::filesystem::path& file)> open_file;
  // Makes the report upload due after the given delay.
  std::function<void(std::chrono::seconds)> report_due_in;
};

// The settings table of `ctx` (its own, or the connection library of the
// data folder kept in `own`).
SettingsTable& settings_of(ActionContext& ctx, std::optional<LibrarySettings>& own);

// Reloads `devices` and `lastConnection` and raises `revision`, in one
// locked section; the store's error fails the action.
common::Result<void> common_refresh(ActionContext& ctx);

// Copies a Remote ID (nine digits, with or without the display hyphens) to
// the clipboard in its display form.
common::Result<void> copy_remote_id(bool online, std::string_view text,
                                    const std::function<common::Result<void>(std::string_view)>& copy_text);

// The handlers, one per action name.
common::Result<void> save_action(ActionContext& ctx, const Action& action, bool edit);
common::Result<void> delete_action(ActionContext& ctx, const Action& action);
common::Result<void> history_action(ActionContext& ctx, const Action& action);
enum class CommentKind { Comment, Skip, HistoryComment };
common::Result<void> comment_action(ActionContext& ctx, const Action& action, CommentKind kind);
common::Result<void> copy_id_action(ActionContext& ctx, const Action& action);
common::Result<void> access_config_action(ActionContext& ctx, const Action& action);
common::Result<void> recording_folder_action(ActionContext& ctx, const Action& action);
common::Result<void> play_recording_action(ActionContext& ctx, const Action& action);

// Runs the handler of the library, Work Done, clipboard, settings and
// recording actions ("save", "edit", "delete", "history", "comment", "skip",
// "history_comment", "copy_id", "refresh", "access_config",
// "recording_folder", "play_recording"); nullopt for any other name.
std::optional<common::Result<void>> run_local_action(ActionContext& ctx, const Action& action);

}  // namespace telvo::launcher
