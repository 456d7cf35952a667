// The launcher window's tick in this process: it runs on the main loop, and
// not while one of the window's modal dialogs waits for its answer, although
// the dialog's own loop keeps serving the tick's timer.
#include "client_cli/launcher/linux/ticker.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <chrono>
#include <functional>

namespace telvo::launcher_web {
namespace {

// Iterates the main loop until `done` holds (at most `limit` iterations).
bool iterate_until(const std::function<bool()>& done, int limit = 100000) {
  for (int i = 0; i < limit && !done(); ++i) g_main_context_iteration(nullptr, TRUE);
  return done();
}

struct DialogProbe {
  GtkDialog* dialog = nullptr;
  Ticker* ticker = nullptr;
  const int* ticks = nullptr;
  int passes = 0;
  int ticks_at_open = -1;
  int ticks_before_answer = -1;
  bool held = false;
};

TEST(TickerX11, NoTickRunsWhileADialogIsOpen) {
  ASSERT_FALSE(testing::use_xvfb_display().empty());
  ::setenv("NO_AT_BRIDGE", "1", 1);
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));

  int ticks = 0;
  // A period of 0: the timer is due on every pass of the loop.
  Ticker ticker(std::chrono::milliseconds(0), [&] { ++ticks; });
  ASSERT_TRUE(iterate_until([&] { return ticks >= 5; })) << "the tick runs on the main loop";

  DialogProbe probe;
  probe.dialog = GTK_DIALOG(gtk_dialog_new());
  probe.ticker = &ticker;
  probe.ticks = &ticks;
  // Inside the dialog's loop: give the timer many passes, then answer.
  // (At the timer's priority, so that the always-due timer cannot starve it.)
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto& p = *static_cast<DialogProbe*>(data);
        if (p.passes++ == 0) p.ticks_at_open = *p.ticks;
        if (p.passes < 200) return G_SOURCE_CONTINUE;
        p.ticks_before_answer = *p.ticks;
        p.held = p.ticker->dialog_open();
        gtk_dialog_response(p.dialog, GTK_RESPONSE_OK);
        return G_SOURCE_REMOVE;
      },
      &probe, nullptr);
  EXPECT_EQ(ticker.run_dialog(probe.dialog), GTK_RESPONSE_OK);
  gtk_widget_destroy(GTK_WIDGET(probe.dialog));
  EXPECT_TRUE(probe.held);
  EXPECT_EQ(probe.passes, 200);
  EXPECT_EQ(probe.ticks_before_answer, probe.ticks_at_open) << "ticks ran behind the open dialog";
  EXPECT_FALSE(ticker.dialog_open());

  const int after = ticks;
  EXPECT_TRUE(iterate_until([&] { return ticks > after; })) << "the tick resumes once the dialog is answered";
}

}  // namespace
}  // namespace telvo::launcher_web
