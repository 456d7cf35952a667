// scripts/run-ctest.sh on a test list of its own: a test that fails is run
// once more, the run ends with one line naming the tests that needed that
// second run, and the status is red only when a test failed both runs.
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace telvo::testing {
namespace {

// A build folder's test list as ctest reads it. `Flaky.Once` fails its first
// run only and needs the fixture that `setup` makes and `cleanup` ends, so
// its second run must bring the fixture again; `Bad.Always` always fails and
// prints a line like ctest's own; every run leaves a mark in `runs`.
struct TestList {
  TempDir dir;

  explicit TestList(const std::vector<std::string>& tests) {
    const std::string d = dir.path().string();
    const auto mark = [&](const std::string& name) { return "echo " + name + " >> " + d + "/runs; "; };
    std::string list = "add_test(setup sh -c \"touch " + d + "/ready\")\n"
                       "set_tests_properties(setup PROPERTIES FIXTURES_SETUP fx)\n"
                       "add_test(cleanup sh -c \"rm -f " + d + "/ready\")\n"
                       "set_tests_properties(cleanup PROPERTIES FIXTURES_CLEANUP fx)\n";
    for (const auto& name : tests) {
      std::string body;
      if (name == "Good.One") body = mark(name) + "true";
      if (name == "Flaky.Once")
        body = mark(name) + "test -f " + d + "/ready || exit 1; test -f " + d + "/flaked && exit 0; touch " + d +
               "/flaked; exit 1";
      if (name == "Bad.Always") body = mark(name) + "echo '    Test  #3: Good.One ....***Failed'; exit 1";
      list += "add_test(" + name + " sh -c \"" + body + "\")\n";
      if (name == "Flaky.Once") list += "set_tests_properties(Flaky.Once PROPERTIES FIXTURES_REQUIRED fx)\n";
    }
    write_file(dir / "CTestTestfile.cmake", list);
  }

  struct Outcome {
    int status = -1;
    std::string last_line;
    std::string output;
  };
  Outcome run(const std::string& selection = "-R '^(Good|Flaky|Bad)'") const {
    const std::string out = (dir / "out").string();
    const std::string status = run_command("bash " TELVO_SOURCE_DIR "/scripts/run-ctest.sh " + dir.path().string() +
                                           " " + selection + " >" + out + " 2>&1; echo $?");
    Outcome o;
    o.status = std::stoi(status);
    o.output = read_file(out);
    std::string text = o.output;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    o.last_line = text.substr(text.find_last_of('\n') + 1);
    return o;
  }
  std::size_t runs_of(const std::string& name) const {
    const std::string runs = read_file(dir / "runs");
    std::size_t n = 0;
    for (std::size_t at = runs.find(name + "\n"); at != std::string::npos; at = runs.find(name + "\n", at + 1)) ++n;
    return n;
  }
};

TEST(RunCtest, EndsWithTheTestsThatNeededASecondRun) {
  struct Case {
    std::vector<std::string> tests;
    bool passes;
    std::string last_line;
  };
  const Case cases[] = {
      {{"Good.One"}, true, "no test needed a second run"},
      {{"Good.One", "Flaky.Once"}, true, "needed a second run: Flaky.Once"},
      {{"Good.One", "Flaky.Once", "Bad.Always"},
       false,
       "needed a second run: Flaky.Once, Bad.Always (failed both runs: Bad.Always)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.last_line);
    TestList list(c.tests);
    const auto outcome = list.run();
    EXPECT_EQ(outcome.status == 0, c.passes) << outcome.output;
    EXPECT_EQ(outcome.last_line, c.last_line) << outcome.output;
    // A test that passed is not run again; one that failed is, once.
    EXPECT_EQ(list.runs_of("Good.One"), 1u);
    for (const char* name : {"Flaky.Once", "Bad.Always"}) {
      const bool listed = std::find(c.tests.begin(), c.tests.end(), name) != c.tests.end();
      EXPECT_EQ(list.runs_of(name), listed ? 2u : 0u) << name;
    }
  }
}

TEST(RunCtest, AFailureListLeftByAnEarlierRunIsNotRunAgain) {
  // ctest keeps an earlier run's list of failed tests when a run writes
  // none, as this one, which fails for finding no test.
  TestList list({"Good.One"});
  std::filesystem::create_directories(list.dir / "Testing/Temporary");
  write_file(list.dir / "Testing/Temporary/LastTestsFailed.log", "1:Good.One\n");
  const auto outcome = list.run("-R '^Nothing$' --no-tests=error");
  EXPECT_NE(outcome.status, 0) << outcome.output;
  EXPECT_EQ(outcome.last_line, "no test needed a second run") << outcome.output;
  EXPECT_EQ(list.runs_of("Good.One"), 0u);
}

}  // namespace
}  // namespace telvo::testing
