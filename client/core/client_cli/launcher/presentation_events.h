// What the launcher reads from the presentation children's lines and the
// invitation fetch: event lines as JSON, the recorder's final record and
// invitation lists. The checks and records themselves are the presentation
// module's.
#pragma once

#include "client_cli/workers/records.h"

#include "client_cli/launcher/action.h"
#include "client_cli/launcher/presentation_views.h"
#include "client_cli/presentation/commands.h"
#include "client_cli/presentation/line_reader.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace telvo::launcher {

// Longer event lines are skipped: the children's own input limit, so that
// whatever a child may be sent (a large roster, a full chat list) it may
// also print.
inline constexpr std::size_t kMaxEventLineBytes = presentation::kMaxInputLineBytes;
using presentation::kMaxChatLines;
using presentation::kMaxUiNotesCharacters;
using presentation::child_ui_action;
using presentation::drain_map;
using presentation::Invitees;
using presentation::parse_invitees;
using presentation::push_chat_line;
using presentation::track_attendance;

// One event line as JSON; null when it is not JSON or too long.
nlohmann::json read_event_line(std::string_view line);

// The record a presentation recorder prints last (its state and error), read
// by the same record rules as the worker records; nothing when it does not
// read.
std::optional<Finished> read_finished(std::string_view line);

// The invitation list of an invitation fetch (JSON array of InvitationView);
// empty when it does not read.
std::vector<InvitationView> read_invitation_list(std::string_view json);

}  // namespace telvo::launcher
