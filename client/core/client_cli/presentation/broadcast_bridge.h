// The presenter pipeline has records of its own (it cannot depend on this
// program); the present-record child carries its commands and events
// across field by field.
#pragma once

#include "client_cli/presentation/lines.h"
#include "presentation/broadcast/commands.h"

namespace telvo::presentation {

broadcast::PresenterCommand to_broadcast_command(const PresenterCommand& command);
PresenterEvent from_broadcast_event(const broadcast::PresenterEvent& event);

}  // namespace telvo::presentation
