// Writes a connection analysis page from a fixed history into a data
// folder, for the browser tests: analysis_fixture DATA_DIR [--empty].
// Prints the page's path.
#include "client_cli/reporting/analysis_page.h"
#include "connections/store/history.h"
#include "connections/store/saved_devices.h"

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

namespace {

using namespace telvo;

struct Row {
  const char* device;
  std::int64_t connected_at;
  // nullopt marks a session without an end; add() then leaves the end time unset as well.
  std::optional<std::uint64_t> duration;
  library::HistoryStatus status;
  library::SessionDirection direction;
  const char* account_name;
  const char* account_email;
  const char* comment;
};

// Stores one row; false when the device id does not parse, the store does not open or the insert
// fails.
bool add(const sqlite::LocalStore& store, const Row& row) {
  auto id = connections::parse_device_id(row.device);
  if (!id) return false;
  library::History h = sqlite::new_history(*id, row.direction, row.account_name, row.account_email);
  h.account_name = row.account_name;
  h.account_email = row.account_email;
  h.connected_at = library::Timestamp{row.connected_at, 0};
  h.duration_seconds = row.duration;
  // The end is derived, so it cannot disagree with the duration: 1705309200 plus 61 gives
  // 1705309261.
  if (row.duration) h.disconnected_at = library::Timestamp{row.connected_at + static_cast<std::int64_t>(*row.duration), 0};
  h.comment = row.comment;
  h.comment_pending = false;
  h.status = row.status;
  h.disconnect_reason = "session_closed";
  // The database is opened anew for each row, and db is tested first because the insert
  // dereferences it.
  auto db = sqlite::open(store);
  return db && sqlite::insert_history(*db, h);
}

// A failed parse short-circuits, so the id is dereferenced only when it holds a value.
bool save(const sqlite::LocalStore& store, const char* device, const char* name) {
  auto id = connections::parse_device_id(device);
  return id && sqlite::save_device(store, *id, name, "", sqlite::SaveMode::Add);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: analysis_fixture DATA_DIR [--empty]\n");
    return 2;
  }
  const std::filesystem::path data_dir = argv[1];
  // Another second argument is ignored, and the full history is written.
  const bool empty = argc > 2 && std::strcmp(argv[2], "--empty") == 0;
  const auto store = sqlite::LocalStore::create(data_dir);
  using S = library::HistoryStatus;
  using D = library::SessionDirection;
  // 2024-01-15T09:00:00Z, 2024-02-10T14:00:00Z, 2025-03-01T08:30:00Z
  constexpr std::int64_t jan = 1705309200, feb = 1707573600, mar25 = 1740817800;
  // The rows cover durations one second apart (61 and 60), a session with no end, empty account
  // fields, and texts starting with =, @, - and +, which spreadsheets read as formulas. The markup
  // would set window.__pwned if a browser ran it: to 1 or 2 by row, and to 3 for the saved device
  // name below, so the value tells the source.
  const Row rows[] = {
      {"123456789", jan, 61, S::Completed, D::Outgoing, "Ann Lee", "ann@example.com", "Replaced \"toner\"\nand tested"},
      {"123456789", jan + 3600, 60, S::Completed, D::Outgoing, "Ann Lee", "ann@example.com", "Too short"},
      {"123456789", feb, 3600, S::Completed, D::Incoming, "Bob", "", ""},
      {"123456789", feb + 7200, 900, S::Interrupted, D::Outgoing, "", "", "cut off"},
      {"987654321", feb + 86400, 7200, S::Completed, D::Outgoing, "=HYPERLINK(\"http://x\")", "@evil",
       "</script><script>window.__pwned = 1</script>"},
      {"555000111", mar25, 1800, S::Failed, D::Incoming, "-2+3", "+cmd", "<img src=x onerror=\"window.__pwned = 2\">"},
      {"555000111", mar25 + 60, std::nullopt, S::Active, D::Incoming, "Carl", "carl@example.com", ""},
  };
  if (!empty) {
    // Only two of the three devices are saved; 987654321 appears in the history without a saved
    // entry.
    if (!save(store, "123456789", "Front desk") ||
        !save(store, "555000111", "<img src=x onerror=\"window.__pwned = 3\">")) {
      std::fprintf(stderr, "cannot save the devices\n");
      return 1;
    }
    for (const Row& row : rows) {
      if (!add(store, row)) {
        std::fprintf(stderr, "cannot write the history\n");
        return 1;
      }
    }
  }
  // Runs for the empty store too. With their padding and capitals, neither argument equals a row's
  // account text character for character.
  auto path = reporting::write_analysis_page(data_dir, " Ann Lee ", " Ann.Lee@Example.COM ");
  if (!path) {
    std::fprintf(stderr, "%s\n", path.error().chain_text().c_str());
    return 1;
  }
  std::printf("%s\n", path->c_str());
  return 0;
}
