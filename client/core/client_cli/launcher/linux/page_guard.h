// The rules that keep a web view of ours on our own document, free of the
// web view itself so they can be checked on their own:
//
//   PageGuard guard(fresh_token);
//   add_user_script(guard.bridge_script());        // our document's window.ipc
//   load_html(...);
//   on navigation:  guard.allow(address) ? use() : ignore();
//   on commit:      guard.committed(view_address);
//   on message:     if (auto text = guard.accept(view_address, body)) handle(*text);
//
// A web view shows the document it is given and nothing else: once that
// document has been committed every further navigation is refused, a dropped
// link included (data: documents too). A page message counts only when the
// view still shows our document and the message carries the token that only
// our document's bridge knows (a fresh one for every load).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace telvo::web_window {

class PageGuard {
public:
  // `token`: a fresh secret of this load (letters and digits).
  explicit PageGuard(std::string token);

  // The initialization script of our document: it defines
  // `window.ipc.postMessage(text)`, which hands the text, marked with the
  // token, to the view's "ipc" message handler.
  std::string bridge_script() const;

  // Whether the view may go to `address`: only the first document, whose
  // address passes the navigation filter, before it has been committed;
  // never anything after.
  bool allow(std::string_view address) const;

  // The view committed a document at `address`; the first one is ours.
  void committed(std::string_view address);

  // The page's text of a message `body` received while the view shows
  // `view_address`; nothing when the view is not on our document or the
  // body lacks our document's mark.
  std::optional<std::string_view> accept(std::string_view view_address, std::string_view body) const;

private:
  std::string mark_;  // token + ":"
  std::optional<std::string> own_address_;
};

}  // namespace telvo::web_window
