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

// The launcher's "Play a recording" picker as a user meets it: it opens on
// the recording folder, a recording is chosen and Open pressed. Nothing of
// it is left in the user's data folder, not even an empty list.
TEST(FileChooserX11, APickedRecordingLeavesNoRecentFilesList) {
  telvo::testing::use_xvfb_display();
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
  telvo::testing::TempDir dir;
  const std::filesystem::path recording = dir / "talk.mp4";
  telvo::testing::write_file(recording, "not really a film");
  const std::filesystem::path list = std::filesystem::path(g_get_user_data_dir()) / "recently-used.xbel";
  std::filesystem::remove(list);

  GtkWidget* dialog = new_file_picker("Select a recording to play", nullptr, false, "_Open");
  gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), GTK_FILE_FILTER(recordings_filter()));
  gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), dir.path().c_str());
  gtk_widget_show(dialog);
  ASSERT_TRUE(gtk_file_chooser_select_filename(GTK_FILE_CHOOSER(dialog), recording.c_str()));
  auto chosen = [&] {
    gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
    const bool is = name != nullptr && recording == name;
    g_free(name);
    return is;
  };
  for (int i = 0; i < 100000 && !chosen(); ++i) g_main_context_iteration(nullptr, TRUE);
  ASSERT_TRUE(chosen());
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  gtk_widget_destroy(dialog);
  // Whatever the toolkit's list has to write, it writes now.
  g_signal_emit_by_name(gtk_recent_manager_get_default(), "changed");
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  EXPECT_FALSE(std::filesystem::exists(list)) << telvo::testing::read_file(list);
}

}  // namespace
}  // namespace telvo::ui
