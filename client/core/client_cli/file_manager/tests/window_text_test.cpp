// The file window's texts and small decisions: list cells, headings, job
// progress and details, the conflict dialog's choices, the placement on a
// work area and the icon cache.
#include "client_cli/file_manager/window_text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace telvo::native_windows {
namespace {

TEST(WindowText, CellTexts) {
  EXPECT_EQ(size_text(1023), "1023 B");
  EXPECT_EQ(size_text(1024), "1.0 KB");
  EXPECT_EQ(size_text(1536), "1.5 KB");
  EXPECT_EQ(size_text(1048576), "1.0 MB");
  EXPECT_EQ(size_text(std::uint64_t{1} << 50), "1024.0 TB");
  EXPECT_EQ(type_text({"report.pdf", 1, false, 0}), "PDF file");
  EXPECT_EQ(type_text({"archive.tar.gz", 1, false, 0}), "GZ file");
  EXPECT_EQ(type_text({".profile", 1, false, 0}), "File");
  EXPECT_EQ(type_text({"Makefile", 1, false, 0}), "File");
  EXPECT_EQ(type_text({"docs.d", 0, true, 0}), "Folder");
  EXPECT_EQ(progress_text(0, 0), "0 B / 0 B (0%)");
  EXPECT_EQ(progress_text(512, 2048), "512 B / 2.0 KB (25%)");
  EXPECT_EQ(progress_text(4096, 1024), "4.0 KB / 1.0 KB (100%)");
}

TEST(WindowText, FileTimes) {
  const char* tz = std::getenv("TZ");
  const std::string saved = tz != nullptr ? tz : "";
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  EXPECT_EQ(format_file_time(0), "\u2014");
  EXPECT_EQ(format_file_time(1), "1970-01-01 00:00");
  EXPECT_EQ(format_file_time(1709647620), "2024-03-05 14:07");
  EXPECT_EQ(format_file_time(18446744073709551615u), "\u2014");
  if (tz != nullptr) {
    ::setenv("TZ", saved.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

TEST(WindowText, HeadingsAndDetails) {
  native_manager::PaneState pane;
  pane.user = "user1";
  EXPECT_EQ(heading_text(0, pane), "LOCAL \u00b7 User: user1");
  pane.loading = true;
  EXPECT_EQ(heading_text(1, pane), "REMOTE \u00b7 User: user1 \u00b7 Loading\u2026");

  CopyJob a;
  a.id = 1;
  a.items = {"x", "y"};
  a.state = "Copying";
  a.bytes_done = 5;
  a.bytes_total = 9;
  a.source_folder = "\\\\?\\C:\\src";
  a.destination_folder = "/dst";
  a.message = "Sending x";
  CopyJob b = a;
  b.id = 2;
  b.items = {"z"};
  const std::string lines_a = "x, y | Copying | 5 / 9 bytes\r\nC:\\src \u2192 /dst\r\nSending x\r\n";
  EXPECT_EQ(job_detail_lines(a), lines_a);
  EXPECT_EQ(job_details_text({a, b}, 2), job_detail_lines(b));
  EXPECT_EQ(job_details_text({a, b}, std::nullopt), lines_a + job_detail_lines(b));
  EXPECT_EQ(job_details_text({a, b}, 7), "");
}

TEST(WindowText, ConflictChoices) {
  auto labels = [](const CopyConflict& c) {
    std::vector<std::string> out;
    for (const auto& choice : conflict_choices(c)) out.push_back(choice.label + "=" + choice.code);
    return out;
  };
  EXPECT_EQ(labels({"a.txt", "/d", false, true}),
            (std::vector<std::string>{"Replace=replace", "Skip=skip", "Keep both=keep", "Cancel=cancel"}));
  EXPECT_EQ(labels({"a", "/d", false, false}), (std::vector<std::string>{"Skip=skip", "Keep both=keep", "Cancel=cancel"}));
  EXPECT_EQ(labels({"d", "/d", true, true}),
            (std::vector<std::string>{"Merge folders=replace", "Skip=skip", "Keep both=keep", "Cancel=cancel"}));
}

TEST(WindowText, PlacementOnTheWorkArea) {
  EXPECT_EQ(place_on_work_area({0, 0, 1920, 1040}), (Rect{12, 12, 1240, 840}));
  EXPECT_EQ(place_on_work_area({0, 0, 1024, 728}), (Rect{12, 12, 1000, 704}));
  EXPECT_EQ(place_on_work_area({1920, 30, 10, 10}), (Rect{1932, 42, 1, 1}));
}

TEST(WindowText, TheQueueHeightFollowsTheWindowAndLeavesRoomForTheRest) {
  struct Case {
    int height;
    bool expanded;
    int others;
    int queue;
  };
  const Case cases[] = {
      {539, false, 0, 180},  {540, false, 0, 180},   {1200, false, 0, 340}, {900, false, 0, 300},
      {300, false, 0, 180},  {1000, true, 0, 755},   {360, true, 0, 180},   {200, true, 0, 180},
      // The rest of the window needs 400 pixels: the queue takes no more
      // than what is left, so the window never has to grow for it.
      {840, true, 400, 440}, {840, false, 400, 280}, {500, false, 400, 100}, {300, true, 400, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(queue_height(c.height, c.expanded, c.others), c.queue)
        << c.height << (c.expanded ? " expanded" : "") << " others " << c.others;
  }
}

TEST(WindowText, AHeldEnterActsOnce) {
  EnterKeyGate gate;
  EXPECT_TRUE(gate.press());
  EXPECT_FALSE(gate.press());  // repeats while held
  EXPECT_FALSE(gate.press());
  gate.release();
  EXPECT_TRUE(gate.press());
  gate.release();
  gate.release();
  EXPECT_TRUE(gate.press());
}

TEST(WindowText, IconCacheKeepsFoundIconsOnly) {
  int asked = 0;
  IconCache icons([&](const std::string& extension) -> std::optional<std::string> {
    ++asked;
    if (extension == "none") return std::nullopt;
    return "icon-" + extension;
  });
  EXPECT_EQ(icons.file_icon_index("pdf"), "icon-pdf");
  EXPECT_EQ(icons.file_icon_index("pdf"), "icon-pdf");
  EXPECT_EQ(asked, 1);
  EXPECT_FALSE(icons.file_icon_index("none"));
  EXPECT_FALSE(icons.file_icon_index("none"));
  EXPECT_EQ(asked, 3);  // not cached
  for (int i = 0; i < 600; ++i) icons.file_icon_index("e" + std::to_string(i));
  EXPECT_EQ(icons.size(), IconCache::kMaxEntries);

  IconCache rows([](const std::string& extension) -> std::optional<std::string> {
    if (extension == "pdf") return "pdf-icon";
    return std::nullopt;
  });
  EXPECT_EQ(row_icon({"A.PDF", 1, false, 0}, rows, "folder", "file"), "pdf-icon");
  EXPECT_EQ(row_icon({"a.zzz", 1, false, 0}, rows, "folder", "file"), "file");
  EXPECT_EQ(row_icon({"Makefile", 1, false, 0}, rows, "folder", "file"), "file");
  EXPECT_EQ(row_icon({"x.pdf", 0, true, 0}, rows, "folder", "file"), "folder");
}

}  // namespace
}  // namespace telvo::native_windows
