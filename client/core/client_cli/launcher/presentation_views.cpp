#include "client_cli/launcher/presentation_views.h"

#include <algorithm>

namespace telvo::launcher {

std::string screen_label(std::uint32_t index, bool primary, std::uint32_t width, std::uint32_t height) {
  std::string label = "Screen " + std::to_string(static_cast<std::uint64_t>(index) + 1);
  if (primary) label += ", main";
  label += " (" + std::to_string(width) + " \u00d7 " + std::to_string(height) + ")";
  return label;
}

std::vector<InvitationView> without_declined(const std::vector<InvitationView>& invitations,
                                             const std::set<std::string>& declined_ids) {
  std::vector<InvitationView> kept;
  for (const InvitationView& invitation : invitations) {
    if (!declined_ids.contains(invitation.id)) kept.push_back(invitation);
  }
  return kept;
}

void decline_invitation(std::set<std::string>& declined_ids, std::vector<InvitationView>& stored,
                        const std::string& id) {
  declined_ids.insert(id);
  std::erase_if(stored, [&](const InvitationView& invitation) { return invitation.id == id; });
}

}  // namespace telvo::launcher
