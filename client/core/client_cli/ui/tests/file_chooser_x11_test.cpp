// The program's file pickers: the recordings filter and the recent-files
// list they never write.
#include "client_cli/ui/file_chooser.h"

#include "support/test_support.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace telvo::ui {
namespace {

TEST(FileChooserX11, RecordingsFilterTakesMp4AndAviInAnyLetterCase) {
  telvo::testing::use_xvfb_display();
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
  auto* filter = GTK_FILE_FILTER(recordings_filter());
  g_object_ref_sink(filter);
  EXPECT_STREQ(gtk_file_filter_get_name(filter), "Recordings");
  const std::vector<std::pair<const char*, bool>> cases = {
      {"session.mp4", true}, {"session.MP4", true}, {"Session.Mp4", true}, {"old.avi", true},
      {"OLD.AVI", true},     {"clip.aVi", true},    {"notes.txt", false},  {"clip.mp4.txt", false},
      {"mp4", false},        {"clip.mkv", false},
  };
  for (const auto& [name, shown] : cases) {
    GtkFileFilterInfo info{};
    info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
    info.display_name = name;
    EXPECT_EQ(gtk_file_filter_filter(filter, &info) != FALSE, shown) << name;
  }
  g_object_unref(filter);
}

TEST(FileChooserX11, NoRecentFilesListIsWrittenOnceForgotten) {
  telvo::testing::use_xvfb_display();
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
  const std::filesystem::path list = std::filesystem::path(g_get_user_data_dir()) / "recently-used.xbel";
  std::filesystem::remove(list);
  forget_recent_files();
  gboolean enabled = TRUE;
  g_object_get(gtk_settings_get_default(), "gtk-recent-files-enabled", &enabled, nullptr);
  EXPECT_FALSE(enabled);
  GtkRecentManager* recent = gtk_recent_manager_get_default();
  gtk_recent_manager_add_item(recent, "file:///tmp/picked-recording.mp4");
  // The manager writes on an idle: let the loop run a few rounds.
  for (int i = 0; i < 50 && g_main_context_iteration(nullptr, FALSE); ++i) {
  }
  EXPECT_EQ(telvo::testing::read_file(list).find("picked-recording"), std::string::npos);
}

}  // namespace
}  // namespace telvo::ui
