#include "client_cli/host/console_resolution.h"

#include <spdlog/spdlog.h>

namespace telvo::lib {
namespace {

std::string size_text(std::uint32_t w, std::uint32_t h) {
  return std::to_string(w) + "x" + std::to_string(h);
}

}  // namespace

ConsoleResolution::ConsoleResolution(std::shared_ptr<ConsoleDisplay> display, ClientLog client_log)
    : display_(std::move(display)), client_log_(std::move(client_log)) {
  armed_ = display_->is_moved_console_session();
}

ConsoleResolution::~ConsoleResolution() { restore(); }

bool ConsoleResolution::note_remote_size(std::uint32_t width, std::uint32_t height) {
  if (!display_->is_remote_session()) return false;
  remote_size_ = Size{width, height};
  pending_.reset();
  armed_ = false;
  return true;
}

void ConsoleResolution::note_controller_size(std::uint32_t width, std::uint32_t height) {
  if (width < kMinWidth || width > kMaxSide || height < kMinHeight || height > kMaxSide) return;
  client_log_("Controller display size " + size_text(width, height));
  controller_size_ = Size{width, height};
  if (armed_) {
    pending_ = controller_size_;
    attempts_ = 0;
    apply_pending();
  }
}

bool ConsoleResolution::enter_console_mode() {
  armed_ = true;
  pending_ = controller_size_ ? controller_size_ : remote_size_;
  attempts_ = 0;
  if (!pending_) client_log_("Console resolution: controller display size not yet known");
  return apply_pending();
}

bool ConsoleResolution::apply_pending() {
  if (!pending_ || !display_->default_desktop_usable()) return false;
  const auto [tw, th] = *pending_;
  ++attempts_;
  const capture::ResolutionOutcome outcome = display_->set_display_resolution(tw, th);
  switch (outcome.kind) {
    case capture::ResolutionOutcome::Kind::Changed:
      client_log_("Console resolution changed to " + size_text(outcome.width, outcome.height) + " (target " +
                  size_text(tw, th) + ")");
      spdlog::info("Console resolution matched to the previous Remote Desktop size component=capture width={} height={}",
                   outcome.width, outcome.height);
      pending_.reset();
      changed_ = true;
      return true;
    case capture::ResolutionOutcome::Kind::AlreadySet:
      client_log_("Console resolution already " + size_text(outcome.width, outcome.height) +
                  ", the closest supported mode to " + size_text(tw, th) + " (" +
                  display_->describe_display_modes() + ")");
      spdlog::info(
          "Console already uses the closest supported resolution component=capture width={} height={} "
          "target_width={} target_height={}",
          outcome.width, outcome.height, tw, th);
      pending_.reset();
      return false;
    case capture::ResolutionOutcome::Kind::NoMode:
      client_log_("Console resolution: the display reports no selectable modes");
      spdlog::warn("Console display reports no selectable resolutions component=capture");
      pending_.reset();
      return false;
    case capture::ResolutionOutcome::Kind::Failed:
      client_log_("Console resolution change to " + size_text(outcome.width, outcome.height) + " refused (code " +
                  std::to_string(outcome.code) + ", attempt " + std::to_string(attempts_) + ")");
      spdlog::warn("Console resolution change refused; retrying component=capture width={} height={} code={} attempt={}",
                   outcome.width, outcome.height, outcome.code, attempts_);
      if (attempts_ >= kMaxAttempts) pending_.reset();
      return false;
  }
  return false;
}

void ConsoleResolution::restore() {
  pending_.reset();
  if (!changed_) return;
  changed_ = false;
  if (display_->restore_display_mode()) {
    client_log_("Console resolution restored after the viewer disconnected");
  } else {
    client_log_("Console resolution could not be restored; an RDP reconnect or restart restores it");
  }
}

}  // namespace telvo::lib
