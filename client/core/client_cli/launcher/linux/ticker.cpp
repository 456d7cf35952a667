#include "client_cli/launcher/linux/ticker.h"

#include <gtk/gtk.h>

namespace telvo::launcher_web {

Ticker::Ticker(std::chrono::milliseconds period, std::function<void()> tick) : tick_(std::move(tick)) {
  first_ = g_idle_add_full(G_PRIORITY_LOW, &Ticker::on_first, this, nullptr);
  timer_ = g_timeout_add(static_cast<guint>(period.count()), &Ticker::on_timer, this);
}

Ticker::~Ticker() {
  if (first_ != 0) g_source_remove(first_);
  if (timer_ != 0) g_source_remove(timer_);
}

int Ticker::run_dialog(GtkDialog* dialog) {
  ++dialogs_open_;
  const int response = gtk_dialog_run(dialog);
  --dialogs_open_;
  return response;
}

void Ticker::fire() {
  // The nested loop of an open dialog still runs this source: skip.
  if (dialogs_open_ == 0) tick_();
}

int Ticker::on_timer(void* self) {
  static_cast<Ticker*>(self)->fire();
  return G_SOURCE_CONTINUE;
}

int Ticker::on_first(void* self) {
  auto* ticker = static_cast<Ticker*>(self);
  ticker->first_ = 0;
  ticker->fire();
  return G_SOURCE_REMOVE;
}

}  // namespace telvo::launcher_web
