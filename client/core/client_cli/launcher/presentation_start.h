// The presentation handlers that start something: the device lists, a
// local recording, a broadcast, a code lookup and joining. Used by
// run_presentation_action.
#pragma once

#include "client_cli/launcher/presentation_actions.h"

namespace telvo::launcher::presentation_start {

common::Result<void> devices(ActionContext& ctx, PresentationContext& p);
common::Result<void> record(ActionContext& ctx, PresentationContext& p, const Action& a);
common::Result<void> broadcast(ActionContext& ctx, PresentationContext& p, const Action& a);
common::Result<void> lookup(ActionContext& ctx, PresentationContext& p, const Action& a);
common::Result<void> join(ActionContext& ctx, PresentationContext& p, const Action& a);

}  // namespace telvo::launcher::presentation_start
