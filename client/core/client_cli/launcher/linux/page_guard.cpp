#include "client_cli/launcher/linux/page_guard.h"

#include "client_cli/launcher/linux/web_rules.h"

namespace telvo::web_window {

PageGuard::PageGuard(std::string token) : mark_(std::move(token) + ":") {}

std::string PageGuard::bridge_script() const {
  // The handler and the mark are captured before the page's own script
  // runs; the page (and nothing else) reaches them through window.ipc.
  return "(function(){var h=window.webkit.messageHandlers.ipc;var p=h.postMessage.bind(h);var t='" + mark_ +
         "';Object.defineProperty(window,'ipc',{value:Object.freeze({postMessage:function(m){p(t+String(m));}})});"
         "})();";
}

bool PageGuard::allow(std::string_view address) const {
  return !own_address_ && launcher_web::allow_navigation(address);
}

void PageGuard::committed(std::string_view address) {
  if (!own_address_) own_address_ = std::string(address);
}

std::optional<std::string_view> PageGuard::accept(std::string_view view_address, std::string_view body) const {
  if (!own_address_ || view_address != *own_address_) return std::nullopt;
  if (!body.starts_with(mark_)) return std::nullopt;
  return body.substr(mark_.size());
}

}  // namespace telvo::web_window
