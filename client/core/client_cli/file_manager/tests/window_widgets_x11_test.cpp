// The file window's widgets as the refresh and the events leave them: the
// queue's height, the sort arrows, the details box, the cursor across a new
// page, the conflict dialog's close box and the look of a drag. The window
// runs in this process (WindowHarness) against a state the test writes.
#include "client_cli/file_manager/tests/support/window_harness.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace telvo::native_windows {
namespace {

using native_manager::CopyJob;
using native_manager::Entry;
using native_manager::FileWindowState;
using telvo::testing::run_command;
using telvo::testing::wait_until;
using testing::WindowHarness;

std::vector<Entry> files_named(const std::string& prefix, int from, int count) {
  std::vector<Entry> out;
  for (int i = from; i < from + count; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "%s%04d.txt", prefix.c_str(), i);
    out.push_back({name, 10, false, 0});
  }
  return out;
}

// Both panes listed once.
void listed(FileWindowState& s) {
  s.status = "Ready";
  for (int side = 0; side < 2; ++side) {
    s.panes[side].path = side == 0 ? "/local" : "/remote";
    s.panes[side].user = "user1";
    s.panes[side].entries = files_named(side == 0 ? "l" : "r", 0, 5);
    s.panes[side].generation = 1;
  }
  s.panes[1].entries.insert(s.panes[1].entries.begin(), Entry{"inbox", 0, true, 0});
}

int rows(GtkWidget* list) {
  return gtk_tree_model_iter_n_children(gtk_tree_view_get_model(GTK_TREE_VIEW(list)), nullptr);
}

class FileWindowWidgets : public ::testing::Test {
protected:
  FileWindowWidgets() { display_ = telvo::testing::use_xvfb_display(0); }

  // Waits until the window is on the screen with both lists filled.
  bool window_ready() {
    return wait_until([&] {
      return h_.on_window<bool>([] {
        GtkWidget* main = WindowHarness::main_window();
        return main != nullptr && gtk_widget_get_mapped(main) &&
               rows(WindowHarness::find_named(main, "local-list")) > 0 &&
               rows(WindowHarness::find_named(main, "remote-list")) > 0;
      });
    });
  }
  void xdotool(const std::string& args) { run_command("DISPLAY=" + display_ + " xdotool " + args); }

  std::string display_;
  WindowHarness h_;
};

TEST_F(FileWindowWidgets, ExpandingAndRestoringTheQueueNeverMakesTheWindowGrow) {
  h_.update(listed);
  h_.run([&] {
    ASSERT_TRUE(window_ready());
    struct Look {
      int window = 0;   // the window's height
      int needed = 0;   // the least height its content asks for
      int queue = 0;    // the queue list's height
    };
    auto look = [&] {
      return h_.on_window<Look>([] {
        GtkWidget* main = WindowHarness::main_window();
        Look l;
        gtk_window_get_size(GTK_WINDOW(main), nullptr, &l.window);
        gtk_widget_get_preferred_height(gtk_bin_get_child(GTK_BIN(main)), &l.needed, nullptr);
        GtkWidget* queue = gtk_widget_get_parent(WindowHarness::find_named(main, "queue-list"));
        l.queue = gtk_widget_get_allocated_height(queue);
        return l;
      });
    };
    auto click_expand = [&] {
      return h_.on_window<bool>([] {
        GtkWidget* button = WindowHarness::find_by_tooltip(WindowHarness::main_window(), "Expand or restore transfer queue");
        if (button == nullptr) return false;
        gtk_button_clicked(GTK_BUTTON(button));
        return true;
      });
    };
    const Look before = look();
    ASSERT_GT(before.window, 0);
    ASSERT_TRUE(click_expand());
    Look expanded;
    ASSERT_TRUE(wait_until([&] { return (expanded = look()).queue > before.queue + 100; }))
        << "queue " << before.queue << " -> " << expanded.queue;
    // What the content asks for fits in the window: nothing makes it grow.
    EXPECT_LE(expanded.needed, expanded.window);
    EXPECT_EQ(expanded.window, before.window);
    EXPECT_LE(expanded.window, 1080);

    ASSERT_TRUE(click_expand());
    Look restored;
    ASSERT_TRUE(wait_until([&] { return (restored = look()).queue < expanded.queue - 100; }));
    EXPECT_LE(restored.needed, restored.window);
    EXPECT_EQ(restored.window, before.window);
  });
}

TEST_F(FileWindowWidgets, SortArrowsPointUpForAnAscendingSort) {
  struct Case {
    const char* key;
    bool descending;
    int column;  // the column with the arrow
    const char* arrow;
  };
  const Case cases[] = {
      {"", false, 1, "pan-up-symbolic"},         {"name", false, 1, "pan-up-symbolic"},
      {"name", true, 1, "pan-down-symbolic"},    {"modified", false, 2, "pan-up-symbolic"},
      {"type", true, 3, "pan-down-symbolic"},    {"size", false, 4, "pan-up-symbolic"},
  };
  h_.update(listed);
  h_.run([&] {
    ASSERT_TRUE(window_ready());
    std::uint64_t generation = 1;
    for (const auto& c : cases) {
      h_.update([&](FileWindowState& s) {
        s.panes[0].sort_key = c.key;
        s.panes[0].descending = c.descending;
        s.panes[0].generation = ++generation;
      });
      // Column by column: "-" without an arrow, else the arrow's icon.
      auto arrows = [&] {
        return h_.on_window<std::string>([] {
          GtkTreeView* list = GTK_TREE_VIEW(WindowHarness::find_named(WindowHarness::main_window(), "local-list"));
          std::string out;
          for (int column = 1; column <= 4; ++column) {
            GtkTreeViewColumn* col = gtk_tree_view_get_column(list, column);
            std::string icon = "-";
            if (gtk_tree_view_column_get_sort_indicator(col)) {
              GtkWidget* image = nullptr;
              std::function<void(GtkWidget*)> walk = [&](GtkWidget* w) {
                if (GTK_IS_IMAGE(w) && gtk_widget_get_visible(w)) image = w;
                if (GTK_IS_CONTAINER(w)) {
                  gtk_container_forall(GTK_CONTAINER(w), [](GtkWidget* child, gpointer f) {
                    (*static_cast<std::function<void(GtkWidget*)>*>(f))(child);
                  }, &walk);
                }
              };
              walk(gtk_tree_view_column_get_button(col));
              const gchar* name = nullptr;
              if (image != nullptr) gtk_image_get_icon_name(GTK_IMAGE(image), &name, nullptr);
              icon = name != nullptr ? name : "?";
            }
            out += (column > 1 ? " " : "") + icon;
          }
          return out;
        });
      };
      std::string expected;
      for (int column = 1; column <= 4; ++column) {
        expected += (column > 1 ? " " : "") + std::string(column == c.column ? c.arrow : "-");
      }
      std::string seen;
      EXPECT_TRUE(wait_until([&] { return (seen = arrows()) == expected; }, std::chrono::seconds(5)))
          << "key '" << c.key << "'" << (c.descending ? " descending" : "") << ": " << seen << ", expected " << expected;
    }
  });
}

TEST_F(FileWindowWidgets, TheDetailsBoxFollowsTheNewestJob) {
  auto add_jobs = [](FileWindowState& s, int count) {
    for (int i = 0; i < count; ++i) {
      CopyJob job;
      job.id = s.jobs.size() + 1;
      job.items = {"file" + std::to_string(job.id) + ".bin"};
      job.source_folder = "/local";
      job.destination_folder = "/remote";
      job.state = "Completed";
      s.jobs.push_back(job);
    }
  };
  h_.update([&](FileWindowState& s) {
    listed(s);
    add_jobs(s, 30);
  });
  h_.run([&] {
    ASSERT_TRUE(window_ready());
    struct Look {
      bool overflowing = false;
      bool at_end = false;
      std::string last_line;
    };
    auto look = [&] {
      return h_.on_window<Look>([] {
        GtkWidget* details = WindowHarness::find_named(WindowHarness::main_window(), "details");
        GtkAdjustment* scroll = gtk_scrollable_get_vadjustment(GTK_SCROLLABLE(details));
        Look l;
        const double value = gtk_adjustment_get_value(scroll);
        const double page = gtk_adjustment_get_page_size(scroll);
        const double upper = gtk_adjustment_get_upper(scroll);
        l.overflowing = upper > page + 1;
        l.at_end = value + page >= upper - 1;
        GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(details));
        GtkTextIter a, b;
        gtk_text_buffer_get_bounds(buffer, &a, &b);
        gchar* text = gtk_text_buffer_get_text(buffer, &a, &b, FALSE);
        l.last_line = text;
        g_free(text);
        return l;
      });
    };
    Look l;
    EXPECT_TRUE(wait_until([&] {
      l = look();
      return l.overflowing && l.at_end && l.last_line.find("file30.bin") != std::string::npos;
    })) << "overflowing " << l.overflowing << " at end " << l.at_end;
    h_.update([&](FileWindowState& s) { add_jobs(s, 5); });
    EXPECT_TRUE(wait_until([&] {
      l = look();
      return l.at_end && l.last_line.find("file35.bin") != std::string::npos;
    })) << "at end " << l.at_end;
  });
}

TEST_F(FileWindowWidgets, EndLoadsTheNextPageAndTheCursorRowStaysInView) {
  h_.update([](FileWindowState& s) {
    listed(s);
    s.panes[0].entries = files_named("l", 0, 300);
    s.panes[0].has_more = true;
  });
  h_.run([&] {
    ASSERT_TRUE(window_ready());
    const unsigned long window = h_.on_window<unsigned long>([] {
      GtkWidget* main = WindowHarness::main_window();
      GtkWidget* list = WindowHarness::find_named(main, "local-list");
      gtk_widget_grab_focus(list);
      GtkTreePath* first = gtk_tree_path_new_first();
      gtk_tree_view_set_cursor(GTK_TREE_VIEW(list), first, nullptr, FALSE);
      gtk_tree_path_free(first);
      return WindowHarness::xid(main);
    });
    ASSERT_NE(window, 0u);
    // The key goes once the toolkit has taken the focus in, not merely once
    // the server moved it: a key that comes first goes nowhere.
    xdotool("windowfocus --sync " + std::to_string(window));
    ASSERT_TRUE(wait_until([&] {
      return h_.on_window<bool>([] {
        GtkWidget* main = WindowHarness::main_window();
        GtkWidget* list = WindowHarness::find_named(main, "local-list");
        return gtk_window_is_active(GTK_WINDOW(main)) && gtk_widget_has_focus(list);
      });
    })) << "the list never had the keyboard focus";
    // End puts the cursor on the last listed row. Under a loaded server a
    // key can still be lost on its way, so it is pressed again while the
    // cursor has not moved; a second End where the cursor already stands
    // changes nothing.
    auto cursor_row = [&] {
      return h_.on_window<int>([] {
        GtkTreeView* list = GTK_TREE_VIEW(WindowHarness::find_named(WindowHarness::main_window(), "local-list"));
        GtkTreePath* cursor = nullptr;
        gtk_tree_view_get_cursor(list, &cursor, nullptr);
        if (cursor == nullptr) return -1;
        const int row = gtk_tree_path_get_indices(cursor)[0];
        gtk_tree_path_free(cursor);
        return row;
      });
    };
    int row = -1;
    for (int press = 0; press < 3 && row != 299; ++press) {
      xdotool("key End");
      wait_until([&] { return (row = cursor_row()) == 299; }, std::chrono::seconds(5));
    }
    ASSERT_EQ(row, 299) << "End never moved the cursor to the last row";
    auto more = h_.wait_action("more");
    ASSERT_TRUE(more) << "End did not ask for the next page";
    EXPECT_EQ((*more)["side"], 0);
    EXPECT_EQ((*more)["path"], "/local");
    // The next page arrives; the worker keeps the selection by name.
    h_.update([](FileWindowState& s) {
      auto page = files_named("l", 300, 300);
      s.panes[0].entries.insert(s.panes[0].entries.end(), page.begin(), page.end());
      s.panes[0].selection = {"l0299.txt"};
      s.panes[0].generation = 2;
    });
    struct Look {
      int rows = 0;
      int cursor = -1;
      int first_visible = -1;
      int last_visible = -1;
    };
    Look l;
    EXPECT_TRUE(wait_until([&] {
      l = h_.on_window<Look>([] {
        GtkTreeView* list = GTK_TREE_VIEW(WindowHarness::find_named(WindowHarness::main_window(), "local-list"));
        Look out;
        out.rows = rows(GTK_WIDGET(list));
        GtkTreePath* cursor = nullptr;
        gtk_tree_view_get_cursor(list, &cursor, nullptr);
        if (cursor != nullptr) {
          out.cursor = gtk_tree_path_get_indices(cursor)[0];
          gtk_tree_path_free(cursor);
        }
        GtkTreePath* start = nullptr;
        GtkTreePath* end = nullptr;
        if (gtk_tree_view_get_visible_range(list, &start, &end)) {
          out.first_visible = gtk_tree_path_get_indices(start)[0];
          out.last_visible = gtk_tree_path_get_indices(end)[0];
          gtk_tree_path_free(start);
          gtk_tree_path_free(end);
        }
        return out;
      });
      return l.rows == 600 && l.cursor == 299 && l.first_visible <= 299 && 299 <= l.last_visible;
    })) << "rows " << l.rows << " cursor " << l.cursor << " visible " << l.first_visible << "-" << l.last_visible;
  });
}

TEST_F(FileWindowWidgets, TheConflictDialogsCloseBoxAnswersCancelWithTheCheckBoxAsItStands) {
  h_.update(listed);
  h_.run([&] {
    ASSERT_TRUE(window_ready());
    for (bool checked : {true, false}) {
      h_.update([](FileWindowState& s) { s.conflict = native_manager::CopyConflict{"a.txt", "/remote", false, true}; });
      ASSERT_TRUE(wait_until([&] {
        return h_.on_window<bool>([checked] {
          GtkWidget* dialog = WindowHarness::toplevel_titled("Destination already exists");
          if (dialog == nullptr || !gtk_widget_get_mapped(dialog)) return false;
          GtkWidget* all = WindowHarness::find_named(dialog, "GtkCheckButton");
          if (all == nullptr) return false;
          gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(all), checked);
          gtk_window_close(GTK_WINDOW(dialog));
          return true;
        });
      })) << "no conflict dialog";
      auto answer = h_.wait_answer();
      ASSERT_TRUE(answer);
      EXPECT_EQ(answer->choice, "cancel");
      EXPECT_EQ(answer->all, checked);
      // The answered dialog goes at the next refresh.
      ASSERT_TRUE(wait_until([&] {
        return h_.on_window<bool>([] { return WindowHarness::toplevel_titled("Destination already exists") == nullptr; });
      }));
    }
  });
}

TEST_F(FileWindowWidgets, AGoneParentClosesTheWindowWhileMessageBoxesAreUp) {
  h_.update(listed);
  bool boxes_up = false;
  h_.run([&] {
    ASSERT_TRUE(window_ready());
    // Properties of the first LOCAL row, then its delete question.
    for (const char* button : {"Properties", "Delete"}) {
      ASSERT_TRUE(h_.on_window<bool>([button] {
        GtkWidget* main = WindowHarness::main_window();
        GtkWidget* list = WindowHarness::find_named(main, "local-list");
        GtkTreePath* first = gtk_tree_path_new_first();
        gtk_tree_selection_select_path(gtk_tree_view_get_selection(GTK_TREE_VIEW(list)), first);
        gtk_tree_path_free(first);
        // The pane's own button: the first one with that tooltip is LOCAL's.
        GtkWidget* b = WindowHarness::find_by_tooltip(main, button);
        if (b == nullptr) return false;
        gtk_button_clicked(GTK_BUTTON(b));
        return true;
      }));
    }
    boxes_up = wait_until([&] {
      return h_.on_window<bool>([] {
        return WindowHarness::toplevel_titled("l0000.txt") != nullptr &&
               WindowHarness::toplevel_titled("Delete permanently?") != nullptr;
      });
    });
    // The body ends here: the parent goes, with both boxes on the screen.
  });
  EXPECT_TRUE(boxes_up);
  EXPECT_FALSE(h_.wait_action("delete", std::chrono::milliseconds(200))) << "a closing window answered the question";
}

TEST_F(FileWindowWidgets, ADragShowsTheRowAndTheNotAllowedCursorOutsideTheOtherList) {
  h_.update(listed);
  h_.run([&] {
    ASSERT_TRUE(window_ready());
    struct Points {
      int source_x = 0, source_y = 0;  // LOCAL's first row
      int target_x = 0, target_y = 0;  // REMOTE's second row (a file)
      int outside_x = 0, outside_y = 0;  // the status line
    };
    const Points p = h_.on_window<Points>([] {
      GtkWidget* main = WindowHarness::main_window();
      auto row_centre = [](GtkWidget* list, int row, int& x, int& y) {
        GtkTreePath* path = gtk_tree_path_new_from_indices(row, -1);
        GdkRectangle cell;
        gtk_tree_view_get_cell_area(GTK_TREE_VIEW(list), path, gtk_tree_view_get_column(GTK_TREE_VIEW(list), 1), &cell);
        gtk_tree_path_free(path);
        int ox = 0, oy = 0;
        gdk_window_get_origin(gtk_tree_view_get_bin_window(GTK_TREE_VIEW(list)), &ox, &oy);
        x = ox + cell.x + 20;
        y = oy + cell.y + cell.height / 2;
      };
      Points out;
      row_centre(WindowHarness::find_named(main, "local-list"), 0, out.source_x, out.source_y);
      row_centre(WindowHarness::find_named(main, "remote-list"), 1, out.target_x, out.target_y);
      GtkWidget* status = WindowHarness::find_named(main, "status");
      GtkAllocation a;
      gtk_widget_get_allocation(status, &a);
      int ox = 0, oy = 0;
      gdk_window_get_origin(gtk_widget_get_window(main), &ox, &oy);
      out.outside_x = ox + a.x + a.width / 2;
      out.outside_y = oy + a.y + a.height / 2;
      return out;
    });
    struct Look {
      bool image = false;    // the dragged row's picture is on the screen
      bool cursor = false;   // the window shows a cursor of its own
    };
    auto look = [&] {
      return h_.on_window<Look>([] {
        Look l;
        GList* all = gtk_window_list_toplevels();
        for (GList* it = all; it != nullptr; it = it->next) {
          GtkWidget* w = GTK_WIDGET(it->data);
          if (std::string(gtk_widget_get_name(w)) == "drag-image" && gtk_widget_get_mapped(w)) l.image = true;
        }
        g_list_free(all);
        l.cursor = gdk_window_get_cursor(gtk_widget_get_window(WindowHarness::main_window())) != nullptr;
        return l;
      });
    };
    auto at = [](int x, int y) { return std::to_string(x) + " " + std::to_string(y); };
    xdotool("mousemove " + at(p.source_x, p.source_y) + " click 1");
    ASSERT_TRUE(wait_until([&] { return h_.state().panes[0].selection == std::vector<std::string>{"l0000.txt"}; }))
        << "the click did not select the first row";
    xdotool("mousedown 1 mousemove " + at(p.source_x + 5, p.source_y + 5) + " mousemove " +
            at(p.source_x + 15, p.source_y + 15) + " mousemove " + at(p.outside_x, p.outside_y));
    Look l;
    EXPECT_TRUE(wait_until([&] { return (l = look()).image && l.cursor; }, std::chrono::seconds(10)))
        << "outside the other list: image " << l.image << " cursor " << l.cursor;
    xdotool("mousemove " + at(p.target_x, p.target_y + 1) + " mousemove " + at(p.target_x, p.target_y));
    EXPECT_TRUE(wait_until([&] { return (l = look()).image && !l.cursor; }, std::chrono::seconds(10)))
        << "over the other list: image " << l.image << " cursor " << l.cursor;
    xdotool("mouseup 1");
    auto copy = h_.wait_action("copy");
    ASSERT_TRUE(copy);
    EXPECT_EQ((*copy)["side"], 0);
    EXPECT_EQ((*copy)["destination"], "/remote");
    EXPECT_TRUE(wait_until([&] { return !(l = look()).image && !l.cursor; }, std::chrono::seconds(10)))
        << "after the drop: image " << l.image << " cursor " << l.cursor;
  });
}

}  // namespace
}  // namespace telvo::native_windows
