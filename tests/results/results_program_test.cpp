// zeltest-results as a user meets it, on a station's SQLite store: status,
// import (of the first form and the current one, twice), export, history,
// check, and its usage errors.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "program_output.h"
#include "records/records.h"
#include "sample_runs.h"
#include "store/record_import.h"
#include "store/store_recorder.h"
#include "store_checks.h"
#include "support/child_process.h"
#include "support/scoped_variable.h"
#include "support/temp_dir.h"

using namespace zel;
namespace zt = zel::testing;

namespace {

using Output = zt::ProgramOutput;

Output Results(const std::vector<std::string>& args) {
  std::vector<std::string> argv{ZELTEST_RESULTS_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  return zt::RunProgram(argv, "", 20000);
}

}  // namespace

TEST(ResultsProgram, StatusExportHistoryAndCheckOfAStationsStore) {
  zt::TempDir dir;
  const std::string path = dir.File("results.sqlite3");
  // The traces folder too: what it holds, and its budget.
  const zt::ScopedVariable data("XDG_DATA_HOME", dir.File("data"));
  const zt::ScopedVariable budget("ZELTEST_TRACE_BUDGET", "3M");
  const std::string traces = "traces: " + dir.File("data/zeltest/traces");
  const Output missing = Results({"--store", path, "status"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.text, "zeltest-results: no results store at " + path + ": no run has been stored there\n" +
                              traces + ", 0 files, 0 bytes of a budget of 3 MiB\n");
  std::filesystem::create_directories(dir.File("data/zeltest/traces"));
  dir.Write("data/zeltest/traces/a.trace", std::vector<uint8_t>(1000, 'a'));
  dir.Write("data/zeltest/traces/b.trace", std::vector<uint8_t>(2072, 'b'));
  dir.Write("data/zeltest/traces/notes.txt", std::vector<uint8_t>(50, 'n'));
  store::StoreRecorder recorder(zt::LocalSetting(path));
  std::string lines;
  for (int n = 0; n < 5; ++n) {
    model::RunReport report = zt::SampleRun(zt::kOutcomes[n], zt::RunIdFor(1, n), n);
    report.identity.serial = n % 2 == 0 ? "ZEL-EVEN" : "ZEL-ODD";
    std::string reason;
    ASSERT_TRUE(recorder.Record(report, reason)) << reason;
    lines += records::JsonLine(report) + "\n";
  }
  const Output status = Results({"--store", path, "status"});
  EXPECT_EQ(status.status, 0);
  EXPECT_EQ(status.text, "store: " + path + "\nschema: version " + std::to_string(store::kSchemaVersion) +
                             "\nruns: 5\nqueued: 0\nserver: none\n" + traces + ", 2 files, 3 KiB of a budget of 3 MiB\n");
  const Output exported = Results({"--store=" + path, "export"});
  EXPECT_EQ(exported.status, 0);
  EXPECT_EQ(exported.text, lines);
  const Output history = Results({"--store", path, "history", "ZEL-EVEN"});
  EXPECT_EQ(history.status, 0);
  EXPECT_EQ(std::count(history.text.begin(), history.text.end(), '\n'), 4) << history.text;  // a heading, 3 runs
  EXPECT_NE(history.text.find(zt::RunIdFor(1, 4)), std::string::npos) << history.text;
  EXPECT_EQ(history.text.find(zt::RunIdFor(1, 1)), std::string::npos) << history.text;
  EXPECT_EQ(Results({"--store", path, "history", "ZEL-NONE"}).text, "no run of ZEL-NONE in " + path + "\n");
  const Output check = Results({"--store", path, "check"});
  EXPECT_EQ(check.status, 0);
  EXPECT_EQ(check.text, path + ": ok\n");
}

TEST(ResultsProgram, ImportStoresEachRecordOnceOfEitherForm) {
  zt::TempDir dir;
  const std::string path = dir.File("results.sqlite3");
  const std::string file = dir.File("runs.jsonl");
  {
    std::ofstream out(file);
    // The first form (no identity), and the current one with a run id.
    for (int n = 0; n < 3; ++n) out << zt::FirstFormLine(zt::SampleRun(zt::kOutcomes[n], "", n)) << "\n";
    model::RunReport current = zt::SampleRun(model::Outcome::Passed, zt::RunIdFor(7, 7), 9);
    current.identity.station = "bench-z";
    out << records::JsonLine(current) << "\r\n\n";
  }
  const Output first = Results({"--store", path, "import", file});
  EXPECT_EQ(first.status, 0) << first.text;
  EXPECT_EQ(first.text, "4 runs imported, 0 already in the store, 0 lines refused\n");
  const Output again = Results({"--store", path, "import", file});
  EXPECT_EQ(again.text, "0 runs imported, 4 already in the store, 0 lines refused\n");
  const auto runs = zt::AllRuns(zt::LocalSetting(path), store::ReadFrom::Local);
  ASSERT_EQ(runs.size(), 4u);
  int current = 0;
  for (const store::StoredRun& run : runs) {
    if (run.runId == zt::RunIdFor(7, 7)) {
      ++current;
      EXPECT_EQ(run.station, "bench-z");
      EXPECT_EQ(run.recordFormat, 2);
    } else {
      EXPECT_EQ(run.recordFormat, 1);
    }
  }
  EXPECT_EQ(current, 1);

  std::ofstream(file, std::ios::app) << "not a record\n";
  const Output bad = Results({"--store", path, "import", file});
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.text.find("zeltest-results: " + file + ":6: not a record: not a JSON object"), std::string::npos)
      << bad.text;
}

TEST(ResultsProgram, AFileWithABadRecordOrAConflictImportsNothing_SkipBadImportsTheGoodAndListsTheBad) {
  zt::TempDir dir;
  const std::string path = dir.File("results.sqlite3");
  // One run stored, as the tool stores it.
  model::RunReport stored = zt::SampleRun(model::Outcome::Passed, zt::RunIdFor(9, 1), 1);
  {
    store::StoreRecorder recorder(zt::LocalSetting(path));
    std::string reason;
    ASSERT_TRUE(recorder.Record(stored, reason)) << reason;
  }
  // The file: two good records, the stored run's own record (the same:
  // already stored), a record with a serial no unit has, and another
  // record under the stored run's id.
  model::RunReport other = stored;
  other.identity.serial = "ZEL-SOMEONE-ELSE";
  const std::string file = dir.File("runs.jsonl");
  {
    std::ofstream out(file);
    out << records::JsonLine(zt::SampleRun(model::Outcome::StepFailed, zt::RunIdFor(9, 2), 2)) << "\n";
    out << records::JsonLine(stored) << "\n";
    model::RunReport bad = zt::SampleRun(model::Outcome::Passed, zt::RunIdFor(9, 3), 3);
    bad.identity.serial = "ZEL\xE2\x80\x8B" "1";  // a zero-width space
    out << records::JsonLine(bad) << "\n";
    out << records::JsonLine(zt::SampleRun(model::Outcome::Aborted, zt::RunIdFor(9, 4), 4)) << "\n";
    out << records::JsonLine(other) << "\n";
  }
  const std::string said3 = "zeltest-results: " + file +
                            ":3: not a record: \"serial\": serial number 'ZEL\\u200B1' has a format character (U+200B)\n";
  const std::string said5 = "zeltest-results: " + file + ":5: a conflict: run " + zt::RunIdFor(9, 1) +
                            " is stored already with another record (its \"serial\" differs)\n";
  const Output whole = Results({"--store", path, "import", file});
  EXPECT_EQ(whole.status, 1);
  EXPECT_EQ(whole.text, said3 + said5 + "zeltest-results: " + file +
                            ": nothing imported: 2 of 5 records refused (--skip-bad imports the others)\n");
  EXPECT_EQ(zt::AllRuns(zt::LocalSetting(path), store::ReadFrom::Local).size(), 1u) << "the file imports whole or not at all";

  const Output skipping = Results({"--store", path, "import", "--skip-bad", file});
  EXPECT_EQ(skipping.status, 1);
  EXPECT_EQ(skipping.text, said3 + said5 + "2 runs imported, 1 already in the store, 2 lines refused\n");
  const auto runs = zt::AllRuns(zt::LocalSetting(path), store::ReadFrom::Local);
  ASSERT_EQ(runs.size(), 3u);
  for (const store::StoredRun& run : runs) {
    EXPECT_NE(run.runId, zt::RunIdFor(9, 3));
    if (run.runId == zt::RunIdFor(9, 1)) {
      EXPECT_EQ(run.serial, stored.identity.serial) << "the stored run stays";
    }
  }
}

TEST(ResultsProgram, BadUsageAndStoresThatAreNoneAreSaidInTheProgramsWords) {
  zt::TempDir dir;
  const std::pair<std::vector<std::string>, std::string> usage[] = {
      {{}, "no command given"},
      {{"frobnicate"}, "unknown command frobnicate"},
      {{"--verbose", "status"}, "unknown option --verbose"},
      {{"--store"}, "--store needs a value"},
      {{"history"}, "history needs one SERIAL"},
      {{"import"}, "import needs one FILE.jsonl"},
      {{"status", "extra"}, "status takes no arguments"},
  };
  for (const auto& [args, said] : usage) {
    const Output output = Results(args);
    EXPECT_EQ(output.status, 2) << said;
    EXPECT_EQ(output.text, "zeltest-results: " + said + "\nTry 'zeltest-results --help' for more information.\n");
  }
  const Output directory = Results({"--store", dir.Path(), "export"});
  EXPECT_EQ(directory.status, 1);
  EXPECT_EQ(directory.text, "zeltest-results: the results store " + dir.Path() +
                                " is a directory, not a database file\n");
  // No store, but the traces folder still has its status.
  const Output off = [&] {
    const zt::ScopedVariable data("XDG_DATA_HOME", dir.File("data"));
    return Results({"--store", "none", "status"});
  }();
  EXPECT_EQ(off.status, 0);
  EXPECT_EQ(off.text, "store: none\ntraces: " + dir.File("data/zeltest/traces") +
                          ", 0 files, 0 bytes of a budget of 256 MiB\n");
  const Output offExport = Results({"--store", "none", "export"});
  EXPECT_EQ(offExport.status, 1);
  EXPECT_EQ(offExport.text, "zeltest-results: the store is turned off (none): nothing to do\n");
  const Output noServer = Results({"--store", dir.File("r.sqlite3"), "sync"});
  EXPECT_EQ(noServer.status, 1);
  EXPECT_NE(noServer.text.find("has no fleet server"), std::string::npos);
}
