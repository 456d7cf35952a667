// The launcher window's periodic tick on the main loop, held while one of
// the window's modal dialogs (a message box, a file picker) is open: the
// window's state is neither pushed nor acted on behind a question the user
// has not answered yet.
//
//   Ticker ticker(200ms, [&] { tick(window); });
//   int answer = ticker.run_dialog(GTK_DIALOG(box));   // no tick meanwhile
#pragma once

#include <chrono>
#include <functional>

typedef struct _GtkDialog GtkDialog;

namespace telvo::launcher_web {

class Ticker {
public:
  // Ticks every `period` on the default main context, and once as soon as
  // the loop is idle.
  Ticker(std::chrono::milliseconds period, std::function<void()> tick);
  ~Ticker();
  Ticker(const Ticker&) = delete;
  Ticker& operator=(const Ticker&) = delete;

  // Runs `dialog` modally and returns its response; the tick is held until
  // it has been answered (dialogs opened from inside one nest).
  int run_dialog(GtkDialog* dialog);
  bool dialog_open() const { return dialogs_open_ > 0; }

private:
  static int on_timer(void* self);
  static int on_first(void* self);
  void fire();

  std::function<void()> tick_;
  unsigned timer_ = 0;
  unsigned first_ = 0;
  int dialogs_open_ = 0;
};

}  // namespace telvo::launcher_web
