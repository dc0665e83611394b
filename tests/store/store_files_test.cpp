// Where the station's file is, as the programs meet it: the commands that
// read make no store of a path that has none, a run in a directory that is
// missing says so and makes none, a damaged file is said to be damaged with
// what the integrity check found, and the report meets a FIFO or a silent
// server as every other reader does.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "program_output.h"
#include "sample_runs.h"
#include "store/local_store.h"
#include "store/store_recorder.h"
#include "store_checks.h"
#include "support/loopback_port.h"
#include "support/temp_dir.h"
#include "support/time_bound.h"

using namespace zel;
namespace zt = zel::testing;
using store::LocalStore;
using store::OpenMode;

namespace {

zt::ProgramOutput Results(const std::vector<std::string>& args, const std::string& cwd = "") {
  std::vector<std::string> argv{ZELTEST_RESULTS_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  return zt::RunProgram(argv, cwd);
}

}  // namespace

TEST(StoreFiles, TheCommandsThatReadSayAMissingStoreAndMakeNone) {
  zt::TempDir dir;
  for (const std::string& path : {dir.File("mistyped.sqlite3"), dir.File("no/such/dir/results.sqlite3")}) {
    for (const std::vector<std::string>& command : std::vector<std::vector<std::string>>{
             {"status"}, {"export"}, {"history", "ZEL-1"}, {"report"}, {"fixtures"}, {"check"}}) {
      SCOPED_TRACE(path + " " + command[0]);
      std::vector<std::string> args{"--store", path};
      args.insert(args.end(), command.begin(), command.end());
      const zt::ProgramOutput output = Results(args, dir.Path());
      EXPECT_EQ(output.status, 1) << output.text;
      EXPECT_NE(output.text.find("no results store at " + path), std::string::npos) << output.text;
      EXPECT_EQ(output.text.find("runs: 0"), std::string::npos) << output.text;
    }
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.Path())) << "a read command made something";
}

TEST(StoreFiles, ARunInADirectoryThatIsMissingSaysSoAndMakesNone) {
  zt::TempDir dir;
  const std::string path = dir.File("typo/results.sqlite3");
  std::vector<std::string> said;
  store::StoreRecorder recorder(zt::LocalSetting(path), nullptr, [&](const std::string& text) { said.push_back(text); });
  std::string reason;
  EXPECT_FALSE(recorder.Record(zt::SampleRun(model::Outcome::Passed, zt::RunIdFor(30, 0)), reason));
  EXPECT_EQ(reason, "cannot make the results store " + path + ": its directory " + dir.File("typo") +
                        " does not exist");
  EXPECT_EQ(said.size(), 1u);
  // As the programs get it from ZELTEST_STORE.
  const zt::ScopedVariable store("ZELTEST_STORE", path);
  std::ofstream(dir.File("TEST.TXT")) << "text";
  std::ofstream(dir.File("TEST.BIN")) << "bin";
  const zt::ProgramOutput run = zt::RunProgram({ZELTEST_CLI_PATH, "sim:card=in"}, dir.Path());
  EXPECT_EQ(run.status, 1) << run.text;
  EXPECT_NE(run.text.find("its directory " + dir.File("typo") + " does not exist"), std::string::npos) << run.text;
  EXPECT_FALSE(std::filesystem::exists(dir.File("typo")));
  // The default place is made with its directories (the store's tests run
  // with their own XDG_DATA_HOME).
  store::StoreSetting setting;
  ASSERT_TRUE(store::ResolveStoreSetting(std::nullopt, nullptr, setting, reason)) << reason;
  EXPECT_TRUE(setting.makeDirectories);
  EXPECT_EQ(store::WriteMode(setting), OpenMode::Create);
}

TEST(StoreFiles, ADamagedStoreIsSaidToBeDamagedWithWhatTheCheckFound) {
  zt::TempDir dir;
  const std::string path = dir.File("results.sqlite3");
  std::string reason;
  int64_t page = 0, pageSize = 0;
  {
    auto store = LocalStore::Open(path, OpenMode::Write, reason);
    ASSERT_TRUE(store) << reason;
    ASSERT_TRUE(store->Append(store::FromReport(zt::SampleRun(model::Outcome::Passed, zt::RunIdFor(31, 0))), false, 0,
                              reason));
    store::SqliteStatement root(store->Handle(), "SELECT rootpage FROM sqlite_master WHERE name = 'zel_schema'",
                                reason);
    ASSERT_EQ(root.Step(), 100);
    page = root.Integer(0);
    store::SqliteStatement size(store->Handle(), "PRAGMA page_size", reason);
    ASSERT_EQ(size.Step(), 100);
    pageSize = size.Integer(0);
    root = store::SqliteStatement();
    size = store::SqliteStatement();
    ASSERT_TRUE(store::Execute(store->Handle(), "PRAGMA wal_checkpoint(TRUNCATE)", reason)) << reason;
  }
  // The page of zel_schema overwritten, as a bad sector or a stray write
  // would leave it.
  {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp((page - 1) * pageSize);
    const std::string garbage(static_cast<size_t>(pageSize), '\xA5');
    file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
  }
  for (const OpenMode mode : {OpenMode::Read, OpenMode::Write}) {
    EXPECT_FALSE(LocalStore::Open(path, mode, reason));
    EXPECT_EQ(reason.rfind("the results store " + path + " is damaged: ", 0), 0u) << reason;
    EXPECT_NE(reason.find("Page " + std::to_string(page) + ": "), std::string::npos) << reason;
    EXPECT_EQ(reason.find('\n'), std::string::npos) << reason;
    EXPECT_EQ(reason.find("schema version"), std::string::npos) << reason;
  }
  const zt::ProgramOutput status = Results({"--store", path, "status"});
  EXPECT_EQ(status.status, 1);
  EXPECT_NE(status.text.find("is damaged: "), std::string::npos) << status.text;
}

TEST(StoreFiles, TheFixturesCommandSaysABadOptionAsAUsageErrorBeforeItLooksForAStore) {
  zt::TempDir dir;
  const zt::ProgramOutput output = Results({"--store", dir.File("results.sqlite3"), "fixtures", "--port", "COM1"});
  EXPECT_EQ(output.status, 2) << output.text;
  EXPECT_NE(output.text.find("zeltest-results: unknown argument '--port'\n"
                             "Try 'zeltest-results fixtures --help' for more information."),
            std::string::npos)
      << output.text;
  EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
}

TEST(StoreFiles, TheReportMeetsAFifoAndASilentServerAsTheStoreDoes) {
  zt::TimeBound bound(std::chrono::seconds(30));
  zt::TempDir dir;
  const std::string fifo = dir.File("results.sqlite3");
  zt::OddFileHolder holder(zt::OddFile::Fifo, fifo);
  const zt::ProgramOutput report = Results({"--store", fifo, "report"});
  EXPECT_EQ(report.status, 1);
  EXPECT_NE(report.text.find("the results store " + fifo + " is a FIFO, not a database file"), std::string::npos)
      << report.text;
  const zt::SilentListener silent;
  const zt::ScopedVariable data("XDG_DATA_HOME", dir.Path());
  const auto started = std::chrono::steady_clock::now();
  const zt::ProgramOutput server =
      Results({"--store", "postgresql://zel@127.0.0.1:" + std::to_string(silent.Port()) + "/zel", "report"});
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(8));
  EXPECT_EQ(server.status, 1);
  EXPECT_NE(server.text.find("did not answer within 5 s"), std::string::npos) << server.text;
}
