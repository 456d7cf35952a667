#include "client_cli/reporting/analysis_page.h"

#include "client_cli/reporting/tests/support/history_fixture.h"
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

namespace telvo::reporting {
namespace {

namespace fs = std::filesystem;
using testing::add_history;
using testing::Row;
using json = nlohmann::json;

TEST(AnalysisTemplate, IsOneCrlfDocumentWithThePlaceholderOnce) {
  const std::string& page = analysis_page_template();
  ASSERT_FALSE(page.empty());
  EXPECT_TRUE(page.starts_with("<!DOCTYPE html>\r\n"));
  EXPECT_TRUE(page.ends_with("</html>\r\n"));
  for (std::size_t i = 0; i < page.size(); ++i) {
    if (page[i] == '\n') {
      ASSERT_TRUE(i > 0 && page[i - 1] == '\r') << "bare line feed at " << i;
    }
  }
  std::size_t at = page.find(kReportPlaceholder);
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(page.find(kReportPlaceholder, at + 1), std::string::npos);
  EXPECT_NE(page.find("const REPORT = /*__REPORT_DATA__*/;"), std::string::npos);
  EXPECT_NE(page.find("<html lang=\"en\">"), std::string::npos);
  EXPECT_NE(page.find("<title>OVRA Telvo \xe2\x80\x94 Activity Analysis</title>"), std::string::npos);
  EXPECT_NE(page.find("default-src 'none'; style-src 'unsafe-inline'; script-src 'unsafe-inline'"), std::string::npos);
  EXPECT_EQ(page.find("innerHTML"), std::string::npos);
}

TEST(EscapeForScript, EscapesTheCharactersThatEndOrBreakAScript) {
  std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"a":"</script>"})", R"({"a":"\u003c/script\u003e"})"},
      {R"({"a":"x&y"})", R"({"a":"x\u0026y"})"},
      {"{\"a\":\"\xe2\x80\xa8\xe2\x80\xa9\"}", R"({"a":"\u2028\u2029"})"},
      {"{\"a\":\"\xe2\x80\x94\"}", "{\"a\":\"\xe2\x80\x94\"}"},  // other characters stay
      {R"({"a":1})", R"({"a":1})"},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(escape_for_script(in), out);
    EXPECT_EQ(json::parse(escape_for_script(in)), json::parse(in));
  }
}

class AnalysisPageTest : public ::testing::Test {
protected:
  // The report data written into the page.
  json page_data() {
    std::string page = telvo::testing::read_file(dir.path() / "data" / "connection-analysis.html");
    const std::string start = "const REPORT = ";
    std::size_t at = page.find(start);
    EXPECT_NE(at, std::string::npos);
    if (at == std::string::npos) return {};
    std::size_t end = page.find(";\r\n", at);
    raw = page.substr(at + start.size(), end - at - start.size());
    return json::parse(raw);
  }
  telvo::testing::TempDir dir;
  sqlite::LocalStore store = sqlite::LocalStore::create(dir.path());
  std::string raw;
};

TEST_F(AnalysisPageTest, AnEmptyHistoryWritesEmptyRecords) {
  auto path = write_analysis_page(dir.path(), "  Ann Lee ", " Ann.Lee@Example.COM ");
  ASSERT_TRUE(path.has_value()) << path.error().chain_text();
  EXPECT_EQ(*path, dir.path() / "data" / "connection-analysis.html");
  json data = page_data();
  EXPECT_EQ(data["applicationTitle"], "OVRA Telvo");
  EXPECT_EQ(data["printedByName"], "Ann Lee");
  EXPECT_EQ(data["printedByEmail"], "ann.lee@example.com");
  EXPECT_EQ(data["records"], json::array());
  EXPECT_TRUE(raw.starts_with(R"({"applicationTitle":"OVRA Telvo","printedByName":"Ann Lee","printedByEmail":)"));
  struct stat st{};
  ASSERT_EQ(::stat(path->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(AnalysisPageTest, RecordsFollowTheHistoryNewestFirst) {
  testing::save_device(store, "123456789", "Front desk");
  const std::int64_t t = 1'700'000'000;
  struct Case {
    Row row;
    bool eligible;
  } cases[] = {
      {Row{.connected_at = t, .duration = 60}, false},
      {Row{.connected_at = t + 100, .duration = 61}, true},
      {Row{.connected_at = t + 200, .duration = 3600, .status = library::HistoryStatus::Interrupted}, false},
      {Row{.connected_at = t + 300, .duration = 3600, .status = library::HistoryStatus::Failed}, false},
      {Row{.connected_at = t + 400, .duration = std::nullopt}, false},
      {Row{.device = "987654321", .connected_at = t + 500, .duration = 7200,
           .direction = library::SessionDirection::Incoming, .comment = "</script><img src=x onerror=alert(1)>"},
       true},
  };
  for (const auto& c : cases) add_history(store, c.row);
  ASSERT_TRUE(write_analysis_page(dir.path(), "Ann", "ann@example.com").has_value());
  json data = page_data();
  ASSERT_EQ(data["records"].size(), 6u);
  for (std::size_t i = 0; i < 6; ++i) {
    const json& r = data["records"][i];
    const Case& c = cases[5 - i];
    EXPECT_EQ(r["serviceReportEligible"], c.eligible) << i;
    EXPECT_EQ(r["connectedAt"], library::format_utc_timestamp({c.row.connected_at, 0}));
  }
  const json& newest = data["records"][0];
  EXPECT_EQ(newest["deviceId"], "987-654-321");
  EXPECT_EQ(newest["deviceName"], "Device 987-654-321");
  EXPECT_EQ(newest["direction"], "Incoming");
  EXPECT_EQ(newest["workDone"], "</script><img src=x onerror=alert(1)>");
  EXPECT_EQ(raw.find("</script>"), std::string::npos);
  EXPECT_NE(raw.find(R"(\u003c/script\u003e\u003cimg src=x onerror=alert(1)\u003e)"), std::string::npos);
  const json& no_end = data["records"][1];
  EXPECT_EQ(no_end["disconnectedAt"], nullptr);
  EXPECT_EQ(no_end["durationSeconds"], nullptr);
  const json& oldest = data["records"][5];
  EXPECT_EQ(oldest["deviceName"], "Front desk");
  EXPECT_EQ(oldest["status"], "Completed");
  EXPECT_EQ(oldest["disconnectedAt"], "2023-11-14T22:14:20Z");
  EXPECT_EQ(oldest["durationSeconds"], 60);
  EXPECT_NE(raw.find(R"({"historyId":")"), std::string::npos);
  EXPECT_NE(raw.find(R"(","deviceId":"123-456-789","deviceName":"Front desk","accountName":"Ann","accountEmail":"ann@example.com","connectedAt":"2023-11-14T22:13:20Z","disconnectedAt":"2023-11-14T22:14:20Z","durationSeconds":60,"direction":"Outgoing","status":"Completed","workDone":"Fixed the printer","serviceReportEligible":false})"),
            std::string::npos);
}

TEST_F(AnalysisPageTest, EachCallReplacesThePage) {
  ASSERT_TRUE(write_analysis_page(dir.path(), "Ann", "").has_value());
  EXPECT_EQ(page_data()["records"].size(), 0u);
  add_history(store, Row{});
  ASSERT_TRUE(write_analysis_page(dir.path(), "Ann", "").has_value());
  EXPECT_EQ(page_data()["records"].size(), 1u);
}

TEST_F(AnalysisPageTest, AFailedWriteNamesThePathWithTheSystemError) {
  ASSERT_TRUE(sqlite::open(store).has_value());
  fs::create_directory(dir.path() / "data" / "connection-analysis.html");
  auto r = write_analysis_page(dir.path(), "Ann", "");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "Cannot write " + (dir.path() / "data" / "connection-analysis.html").string());
  ASSERT_TRUE(r.error().has_causes());
  EXPECT_EQ(r.error().chain()[1], "Is a directory");
}

TEST_F(AnalysisPageTest, AStoreFailureWritesNothing) {
  // A file where the data folder should be: the library cannot be opened.
  telvo::testing::write_file(dir.path() / "data", "not a folder");
  auto r = write_analysis_page(dir.path(), "Ann", "");
  EXPECT_FALSE(r.has_value());
  EXPECT_TRUE(fs::is_regular_file(dir.path() / "data"));
}

}  // namespace
}  // namespace telvo::reporting
