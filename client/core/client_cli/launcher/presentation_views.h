// The presentation records that the launcher page shows (kept by the
// presentation module) and the launcher's own helpers around them: screen
// labels and declined invitations.
#pragma once

#include "client_cli/presentation/views.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace telvo::launcher {

using presentation::AttendanceRow;
using presentation::AttendeeView;
using presentation::CameraChoice;
using presentation::ChatLine;
using presentation::InvitationView;
using presentation::MicrophoneChoice;
using presentation::PresentationDevices;
using presentation::PresenterView;
using presentation::ScreenChoice;
using presentation::write_attendee_view;
using presentation::write_chat_line;
using presentation::write_invitation_view;
using presentation::write_presentation_devices;
using presentation::write_presenter_view;

// "Screen " + (index + 1), then ", main" for the primary screen, then
// " (" + width + " × " + height + ")".
std::string screen_label(std::uint32_t index, bool primary, std::uint32_t width, std::uint32_t height);

// The stored invitations without those whose id was declined; the others
// keep their order.
std::vector<InvitationView> without_declined(const std::vector<InvitationView>& invitations,
                                             const std::set<std::string>& declined_ids);

// Declining: the id joins the declined set (for the life of the launcher)
// and every stored invitation with that id goes; the rest keep their order.
void decline_invitation(std::set<std::string>& declined_ids, std::vector<InvitationView>& stored,
                        const std::string& id);

}  // namespace telvo::launcher
