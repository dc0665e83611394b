// The station's SQLite store: every run as it was reported, the files that
// are no store, the schema's version, writers at once, a full disk.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <sqlite3.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "records/records.h"
#include "sample_runs.h"
#include "store/local_store.h"
#include "store/store_recorder.h"
#include "store_checks.h"
#include "support/file_size_limit.h"
#include "support/temp_dir.h"
#include "support/time_bound.h"
#include "support/waits.h"
#include "version1_schema.h"
#include "version2_schema.h"

using namespace zel;
namespace zt = zel::testing;
using store::LocalStore;
using store::OpenMode;
using zt::AllRuns;
using zt::LocalSetting;

namespace {

// The whole file as raw bytes, for comparing before and after. A file that cannot be opened gives
// an empty string.
std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Opens `path` for writing as the unprivileged user `nobody` in a child
// process, for read-only files that root would write anyway. The reason,
// or "opened".
std::string OpenAsNobody(const std::string& path) {
  // The child has its own memory after fork, so the reason travels back through a pipe.
  int fds[2];
  if (::pipe(fds) != 0) return "no pipe";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    std::string reason;
    // The group is dropped before the user, because a process that is no longer root may not
    // change its group. Without root the child simply goes on as the current user, whom a
    // read-only file stops as well.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
      reason = "cannot become nobody";
    } else if (LocalStore::Open(path, OpenMode::Write, reason)) {
      reason = "opened";
    }
    // _exit skips exit handlers and the flushing of buffers copied from the parent, so the child
    // does not repeat test output or run the parent's clean-up.
    [[maybe_unused]] const ssize_t ignored = ::write(fds[1], reason.data(), reason.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string reason;
  char chunk[512];
  // Reads until end of file. That comes only when no write end is open any more, which is why the
  // parent closed its own copy first.
  for (ssize_t got; (got = ::read(fds[0], chunk, sizeof chunk)) > 0;) reason.append(chunk, static_cast<size_t>(got));
  ::close(fds[0]);
  ::waitpid(pid, nullptr, 0);
  return reason;
}

}  // namespace

TEST(LocalStore, EveryOutcomeIsStoredAndReadBackAsReported) {
  zt::TempDir dir;
  const std::string path = dir.File("sub/dir/results.sqlite3");
  // The default place: made with its directories.
  store::StoreSetting setting = LocalSetting(path);
  setting.makeDirectories = true;
  store::StoreRecorder recorder(setting);
  std::vector<model::RunReport> reports;
  int n = 0;
  for (const model::Outcome outcome : zt::kOutcomes) {
    reports.push_back(zt::SampleRun(outcome, zt::RunIdFor(1, n), n));
    ++n;
    std::string reason;
    ASSERT_TRUE(recorder.Record(reports.back(), reason)) << reason;
  }
  const std::vector<store::StoredRun> runs = AllRuns(LocalSetting(path), store::ReadFrom::Local);
  ASSERT_EQ(runs.size(), reports.size());
  for (size_t i = 0; i < runs.size(); ++i) {
    EXPECT_EQ(runs[i], store::FromReport(reports[i])) << i;
    model::RunReport back;
    std::string reason;
    ASSERT_TRUE(store::ToReport(runs[i], back, reason)) << reason;
    EXPECT_EQ(records::JsonLine(back), records::JsonLine(reports[i]));
  }
  // Without a server nothing is queued.
  std::string reason;
  auto local = LocalStore::Open(path, OpenMode::Read, reason);
  ASSERT_TRUE(local) << reason;
  LocalStore::Counts counts;
  ASSERT_TRUE(local->Count(counts, reason));
  EXPECT_EQ(counts.runs, 5);
  EXPECT_EQ(counts.queued, 0);
  EXPECT_EQ(counts.schemaVersion, store::kSchemaVersion);
}

TEST(LocalStore, HostileTextsComeBackByteForByte) {
  zt::TempDir dir;
  const std::string path = dir.File("results.sqlite3");
  store::StoreRecorder recorder(LocalSetting(path));
  const std::vector<std::string> texts = zt::HostileTexts();
  for (size_t i = 0; i < texts.size(); ++i) {
    model::RunReport report = zt::SampleRun(model::Outcome::StepFailed, zt::RunIdFor(2, static_cast<int>(i)));
    report.version = report.identity.station = report.identity.operatorName = report.portName = report.device =
        report.finalStatus = report.steps[1].status = texts[i];
    report.identity.serial = texts[i];
    report.traceFile = texts[i];
    std::string reason;
    ASSERT_TRUE(recorder.Record(report, reason)) << reason;
    const std::vector<store::StoredRun> found = AllRuns(LocalSetting(path), store::ReadFrom::Local, texts[i]);
    ASSERT_EQ(found.size(), 1u) << i;
    EXPECT_EQ(found[0], store::FromReport(report)) << i;
  }
  EXPECT_EQ(AllRuns(LocalSetting(path), store::ReadFrom::Local).size(), texts.size());
}

TEST(LocalStore, WhatIsNoStoreIsSaidAndLeftAsItIs) {
  // Opening a FIFO can block until another process opens its other end, so the loop runs under a
  // time limit and a hang becomes a failure.
  zt::TimeBound bound(zt::kOddFileBound);
  zt::TempDir dir;
  for (const zt::OddFile kind : zt::kOddFiles) {
    const std::string path = dir.File(std::string("odd-") + std::to_string(static_cast<int>(kind)));
    zt::OddFileHolder holder(kind, path);
    std::string reason;
    EXPECT_FALSE(LocalStore::Open(path, OpenMode::Write, reason)) << zt::OddFileName(kind);
    EXPECT_NE(reason.find(path), std::string::npos) << reason;
    EXPECT_NE(reason.find(kind == zt::OddFile::Directory ? "a directory"
                          : kind == zt::OddFile::Device  ? "a device"
                                                              : "a FIFO"),
              std::string::npos)
        << reason;
  }
  std::string reason;
  EXPECT_FALSE(LocalStore::Open("/dev/null", OpenMode::Write, reason));
  EXPECT_NE(reason.find("/dev/null is a device"), std::string::npos) << reason;

  // A text file, and another program's database: refused, not a byte changed.
  const std::string text = dir.File("notes.txt");
  std::ofstream(text) << "line one\nline two, long enough to be more than a header would be........\n";
  const std::string other = dir.File("other.sqlite3");
  sqlite3* db = nullptr;
  // Made with SQLite directly, so the file is a valid database that merely lacks the store's own
  // tables.
  sqlite3_open(other.c_str(), &db);
  sqlite3_exec(db, "CREATE TABLE things (x)", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  for (const auto& [path, said] : {std::pair<std::string, std::string>{text, "not an SQLite database"},
                                   std::pair<std::string, std::string>{other, "an SQLite database of something else"}}) {
    const std::string before = FileBytes(path);
    EXPECT_FALSE(LocalStore::Open(path, OpenMode::Write, reason));
    EXPECT_NE(reason.find(said), std::string::npos) << reason;
    // Compared inside EXPECT_TRUE, so a failure names the file and does not print its binary
    // content.
    EXPECT_TRUE(FileBytes(path) == before) << path << " was changed";
  }
}

TEST(LocalStore, AReadOnlyStoreIsSaid) {
  zt::TempDir dir;
  const std::string path = dir.File("results.sqlite3");
  std::string reason;
  // The returned store is a temporary and closes at the end of this statement, before the modes
  // change. The directory is then opened for others to enter but not to write, so the other user
  // gets as far as the file.
  ASSERT_TRUE(LocalStore::Open(path, OpenMode::Write, reason)) << reason;
  ::chmod(path.c_str(), 0444);
  ::chmod(dir.Path().c_str(), 0755);
  EXPECT_EQ(OpenAsNobody(path), "the results store " + path + " is read-only");
}

TEST(LocalStore, ANewerSchemaIsRefusedAndNothingRewritten) {
  zt::TempDir dir;
  const std::string path = dir.File("results.sqlite3");
  std::string reason;
  {
    auto store = LocalStore::Open(path, OpenMode::Write, reason);
    ASSERT_TRUE(store) << reason;
    // Exactly one version newer: refused like any newer one.
    const std::string newer = std::to_string(store::kSchemaVersion + 1);
    ASSERT_TRUE(store::Execute(store->Handle(),
                               ("UPDATE zel_schema SET version = " + newer + "; PRAGMA wal_checkpoint(TRUNCATE)").c_str(),
                               reason));
  }
  const std::string before = FileBytes(path);
  for (const OpenMode mode : {OpenMode::Write, OpenMode::Read}) {
    EXPECT_FALSE(LocalStore::Open(path, mode, reason));
    EXPECT_NE(reason.find("has a newer schema (version " + std::to_string(store::kSchemaVersion + 1) +
                          "; this program knows versions up to " + std::to_string(store::kSchemaVersion) + ")"),
              std::string::npos)
        << reason;
    EXPECT_NE(reason.find(path), std::string::npos) << reason;
  }
  store::StoreRecorder recorder(LocalSetting(path));
  EXPECT_FALSE(recorder.Record(zt::SampleRun(model::Outcome::Passed, zt::RunIdFor(3, 0)), reason));
  EXPECT_TRUE(FileBytes(path) == before) << "the store was changed";
}

// The first value of a query's first row, as text.
struct SqliteStatementFor {
  SqliteStatementFor(sqlite3* db, const char* sql) {
    std::string reason;
    store::SqliteStatement statement(db, sql, reason);
    if (statement.Ok() && statement.Step() == SQLITE_ROW) text_ = statement.Text(0);
  }
  const std::string& Text() const { return text_; }

 private:
  std::string text_;
};

// The store's own indexes and schema version, read with SQLite itself.
std::pair<std::vector<std::string>, int> IndexesAndVersion(const std::string& path) {
  // If the file cannot be opened, the list stays empty and the version stays -1, which equals no
  // expected result.
  sqlite3* db = nullptr;
  std::vector<std::string> names;
  int version = -1;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    // Indexes that SQLite makes itself for primary keys and unique columns have no SQL text, so
    // the condition leaves only those the schema names. Sorting makes the list comparable.
    sqlite3_exec(
        db, "SELECT name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL ORDER BY name",
        [](void* out, int, char** values, char**) {
          static_cast<std::vector<std::string>*>(out)->push_back(values[0]);
          return 0;
        },
        &names, nullptr);
    sqlite3_exec(
        db, "SELECT version FROM zel_schema",
        [](void* out, int, char** values, char**) {
          *static_cast<int*>(out) = std::atoi(values[0]);
          return 0;
        },
        &version, nullptr);
  }
  sqlite3_close(db);
  return {names, version};
}

TEST(LocalStore, AStoreMadeBeforeTheUnitIndexGetsItAtItsNextOpen) {
  zt::TempDir dir;
  const std::string path = dir.File("results.sqlite3");
  store::SchemaDefinition before = store::CurrentSchema(store::Backend::Sqlite);
  before.create.resize(before.create.size() - before.additions.size());
  before.additions.clear();
  std::string reason;
  {
    auto store = LocalStore::Open(path, OpenMode::Write, reason, before);
    ASSERT_TRUE(store) << reason;
    ASSERT_TRUE(store->Append(store::FromReport(zt::SampleRun(model::Outcome::Passed, zt::RunIdFor(5, 0))),
                              false, 0, reason));
  }
  const std::vector<std::string> old = {"runs_by_serial", "runs_by_station", "runs_by_time", "unit_events_by_serial",
                                        "unit_events_by_time"};
  EXPECT_EQ(IndexesAndVersion(path), std::make_pair(old, store::kSchemaVersion));
  std::vector<std::string> now = old;
  now.insert(now.begin() + 3, "runs_by_unit");
  for (int open = 0; open < 2; ++open) {  // made once, then found there
    SCOPED_TRACE(open);
    auto store = LocalStore::Open(path, OpenMode::Write, reason);
    ASSERT_TRUE(store) << reason;
    store.reset();
    EXPECT_EQ(IndexesAndVersion(path), std::make_pair(now, store::kSchemaVersion));
  }
}

TEST(LocalStore, AnOlderSchemaIsUpgradedInPlaceKeepingItsRuns) {
  zt::TempDir dir;
  const std::string path = dir.File("results.sqlite3");
  const store::SchemaDefinition first = store::CurrentSchema(store::Backend::Sqlite);
  std::string reason;
  {
    auto store = LocalStore::Open(path, OpenMode::Write, reason, first);
    ASSERT_TRUE(store) << reason;
    ASSERT_TRUE(store->Append(store::FromReport(zt::SampleRun(model::Outcome::Passed, zt::RunIdFor(4, 0))),
                              false, 0, reason));
  }
  // A version two ahead that adds a column in each of two steps from this one.
  const int now = store::kSchemaVersion;
  store::SchemaDefinition third = first;
  third.version = now + 2;
  third.upgrades = {{now, {"ALTER TABLE runs ADD COLUMN fixture TEXT"}}, {now + 1, {"ALTER TABLE runs ADD COLUMN bay TEXT"}}};
  store::SchemaDefinition gap = third;
  gap.upgrades.pop_back();
  EXPECT_FALSE(LocalStore::Open(path, OpenMode::Write, reason, gap));
  EXPECT_NE(reason.find("cannot upgrade"), std::string::npos) << reason;
  auto store = LocalStore::Open(path, OpenMode::Write, reason, third);
  ASSERT_TRUE(store) << reason;
  LocalStore::Counts counts;
  ASSERT_TRUE(store->Count(counts, reason));
  EXPECT_EQ(counts.schemaVersion, now + 2);
  EXPECT_EQ(counts.runs, 1);
  EXPECT_TRUE(store::Execute(store->Handle(), "SELECT fixture, bay FROM runs", reason)) << reason;
}

TEST(LocalStore, AVersionOneStoreGetsTheRulesColumnsTheUnitsEventsAndTheLostTraceKeepingItsRuns) {
  zt::TempDir dir;
  const std::string path = dir.File("results.sqlite3");
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    for (const std::string& sql : zt::Version1Statements(store::Backend::Sqlite)) {
      std::string reason;
      ASSERT_TRUE(store::Execute(db, sql.c_str(), reason)) << reason << "\n" << sql;
    }
    sqlite3_close(db);
  }
  std::string reason;
  auto store = LocalStore::Open(path, OpenMode::Write, reason);
  ASSERT_TRUE(store) << reason;
  LocalStore::Counts counts;
  ASSERT_TRUE(store->Count(counts, reason)) << reason;
  EXPECT_EQ(counts.schemaVersion, store::kSchemaVersion);
  EXPECT_EQ(counts.runs, 1);
  // The run of version 1 is a production run without a retest.
  const std::vector<store::StoredRun> runs = AllRuns(LocalSetting(path), store::ReadFrom::Local);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].purpose, std::nullopt);
  EXPECT_EQ(runs[0].retestReason, std::nullopt);
  EXPECT_EQ(runs[0].traceLost, std::nullopt);
  EXPECT_EQ(runs[0].serial, "ZX-1");
  // The report's unit index holds the purpose now, which it counts by.
  SqliteStatementFor unitIndex(store->Handle(), "SELECT sql FROM sqlite_master WHERE name = 'runs_by_unit'");
  EXPECT_NE(unitIndex.Text().find("duration_ms, purpose)"), std::string::npos) << unitIndex.Text();
  // Runs and events of this version go in beside it.
  model::RunReport retest = zt::SampleRun(model::Outcome::Passed, zt::RunIdFor(9, 3), 3);
  ASSERT_TRUE(retest.identity.retestReason);
  retest.outcome = model::Outcome::StepFailed;
  retest.traceLost = "the disk is full";
  ASSERT_TRUE(store->Append(store::FromReport(retest), true, 0, reason)) << reason;
  const store::StoredEvent repair{"0b000000-0000-4000-8000-000000000001", store::kRepairEvent, "ZX-1", "bench-a",
                                  "sato", "2026-12-15T12:00:00.000+09:00", 1797303600000, std::nullopt,
                                  "the card slot replaced"};
  ASSERT_TRUE(store->AppendEvent(repair, true, 0, reason)) << reason;
  ASSERT_TRUE(store->Count(counts, reason)) << reason;
  EXPECT_EQ(counts.queued, 1);
  EXPECT_EQ(counts.events, 1);
  EXPECT_EQ(counts.queuedEvents, 1);
  std::vector<store::StoredEvent> queued;
  ASSERT_TRUE(store->QueuedEvents(10, queued, reason)) << reason;
  EXPECT_EQ(queued, std::vector<store::StoredEvent>{repair});
  EXPECT_EQ(AllRuns(LocalSetting(path), store::ReadFrom::Local).back(), store::FromReport(retest));
}

TEST(LocalStore, AVersionTwoStoreGetsTheLostTraceKeepingItsRunsAndEvents) {
  zt::TempDir dir;
  const std::string path = dir.File("results.sqlite3");
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    for (const std::string& sql : zt::Version2Statements(store::Backend::Sqlite)) {
      std::string reason;
      ASSERT_TRUE(store::Execute(db, sql.c_str(), reason)) << reason << "\n" << sql;
    }
    sqlite3_close(db);
  }
  std::string reason;
  auto store = LocalStore::Open(path, OpenMode::Write, reason);
  ASSERT_TRUE(store) << reason;
  LocalStore::Counts counts;
  ASSERT_TRUE(store->Count(counts, reason)) << reason;
  EXPECT_EQ(counts.schemaVersion, store::kSchemaVersion);
  EXPECT_EQ(counts.runs, 1);
  EXPECT_EQ(counts.events, 1);
  const std::vector<store::StoredRun> runs = AllRuns(LocalSetting(path), store::ReadFrom::Local);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].traceFile, "/var/tmp/a.trace");
  EXPECT_EQ(runs[0].retestReason, "slot reseated");
  EXPECT_EQ(runs[0].traceLost, std::nullopt);
  model::RunReport lost = zt::SampleRun(model::Outcome::StepFailed, zt::RunIdFor(6, 1));
  lost.traceLost = "the disk is full";
  ASSERT_TRUE(store->Append(store::FromReport(lost), true, 0, reason)) << reason;
  std::vector<store::StoredRun> queued;
  ASSERT_TRUE(store->Queued(10, queued, reason)) << reason;
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].traceLost, "the disk is full");
  model::RunReport back;
  ASSERT_TRUE(store::ToReport(queued[0], back, reason)) << reason;
  EXPECT_EQ(back.traceLost, "the disk is full");
}

TEST(LocalStore, AFullDiskFailsTheRunCleanlyAndTheStoreStaysSound) {
  zt::TempDir dir;
  const std::string path = dir.File("results.sqlite3");
  std::string reason;
  auto store = LocalStore::Open(path, OpenMode::Write, reason);
  ASSERT_TRUE(store) << reason;
  model::RunReport big = zt::SampleRun(model::Outcome::Passed, zt::RunIdFor(5, 0));
  for (model::StepResult& step : big.steps) step.status = std::string(60000, 's');
  {
    zt::FileSizeLimit limit(std::filesystem::file_size(path + "-wal") + 1024);
    ASSERT_TRUE(limit.Ok());
    EXPECT_FALSE(store->Append(store::FromReport(big), false, 0, reason));
  }
  EXPECT_NE(reason.find(path), std::string::npos) << reason;
  EXPECT_TRUE(reason.find("disk is full") != std::string::npos || reason.find("a write failed (is the disk full?)") != std::string::npos)
      << reason;
  store.reset();
  store = LocalStore::Open(path, OpenMode::Write, reason);
  ASSERT_TRUE(store) << reason;
  std::vector<std::string> problems;
  ASSERT_TRUE(store->Check(problems, reason)) << reason;
  EXPECT_TRUE(problems.empty());
  EXPECT_TRUE(store->Append(store::FromReport(big), false, 0, reason)) << reason;
}

TEST(LocalStore, AStoreLockedPastTheBusyTimeoutIsSaidOnceWhileItRepeats) {
  zt::TempDir dir;
  const std::string path = dir.File("results.sqlite3");
  std::string reason;
  auto holder = LocalStore::Open(path, OpenMode::Write, reason);
  ASSERT_TRUE(holder) << reason;
  ASSERT_TRUE(store::Execute(holder->Handle(), "BEGIN IMMEDIATE", reason));
  std::vector<std::string> said;
  store::StoreRecorder recorder(LocalSetting(path), nullptr, [&](const std::string& text) { said.push_back(text); });
  const auto started = std::chrono::steady_clock::now();
  for (int n = 0; n < 2; ++n) {
    EXPECT_FALSE(recorder.Record(zt::SampleRun(model::Outcome::Passed, zt::RunIdFor(6, n)), reason));
    EXPECT_NE(reason.find("stayed locked by another program for 5 s"), std::string::npos) << reason;
  }
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2 * store::kBusyTimeoutMs - 200));
  EXPECT_EQ(said.size(), 1u);
  ASSERT_TRUE(store::Execute(holder->Handle(), "COMMIT", reason));
  EXPECT_TRUE(recorder.Record(zt::SampleRun(model::Outcome::Passed, zt::RunIdFor(6, 9)), reason)) << reason;
}

TEST(LocalStore, AFailureThatRepeatsIsSaidOnce) {
  zt::TempDir dir;
  std::vector<std::string> said;
  store::StoreRecorder recorder(LocalSetting(dir.Path()), nullptr, [&](const std::string& text) { said.push_back(text); });
  for (int n = 0; n < 3; ++n) {
    std::string reason;
    EXPECT_FALSE(recorder.Record(zt::SampleRun(model::Outcome::Passed, zt::RunIdFor(7, n)), reason));
    EXPECT_NE(reason.find("is a directory"), std::string::npos) << reason;
  }
  EXPECT_EQ(said.size(), 1u);
}

TEST(LocalStore, TheStoreTurnedOffRecordsNothingAndSucceeds) {
  store::StoreSetting off;
  off.enabled = false;
  store::StoreRecorder recorder(off);
  std::string reason;
  EXPECT_TRUE(recorder.Record(zt::SampleRun(model::Outcome::Passed, zt::RunIdFor(8, 0)), reason));
}

TEST(LocalStore, ItsConnectionCommitsWithFullSynchronisationInWalMode) {
  // A run acknowledged as stored must survive a power cut: NORMAL would
  // keep the file sound but could lose the last runs.
  zt::TempDir dir;
  const std::string path = dir.File("results.sqlite3");
  for (const OpenMode mode : {OpenMode::Write, OpenMode::Read}) {
    SCOPED_TRACE(mode == OpenMode::Write ? "written" : "read");
    std::string reason;
    const auto store = LocalStore::Open(path, mode, reason);
    ASSERT_TRUE(store) << reason;
    store::SqliteStatement synchronous(store->Handle(), "PRAGMA synchronous", reason);
    ASSERT_EQ(synchronous.Step(), SQLITE_ROW) << reason;
    EXPECT_EQ(synchronous.Integer(0), 2) << "FULL is 2, NORMAL 1";
    store::SqliteStatement journal(store->Handle(), "PRAGMA journal_mode", reason);
    ASSERT_EQ(journal.Step(), SQLITE_ROW) << reason;
    EXPECT_EQ(journal.Text(0), "wal");
  }
}

TEST(LocalStore, AWriteWaitsForAnotherProgramsTransactionAndGoesInOnceItEnds) {
  // Another program's write transaction on its own connection: the store's
  // write waits for it (in its busy timeout, or in the handler a sender
  // stops) and goes in once it commits, well within the timeout. Without
  // the wait it would fail at once.
  const zt::TimeBound bound(std::chrono::seconds(30));
  for (const bool stoppable : {false, true}) {
    SCOPED_TRACE(stoppable ? "a sender's store, stoppable" : "a program's store");
    zt::TempDir dir;
    const std::string path = dir.File("results.sqlite3");
    std::string reason;
    const auto store = LocalStore::Open(path, OpenMode::Write, reason);
    ASSERT_TRUE(store) << reason;
    const std::atomic<bool> stop{false};
    if (stoppable) store->StopWaitingWhen(&stop);
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path.c_str(), &other, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    const std::shared_ptr<sqlite3> closeOther(other, sqlite3_close);
    ASSERT_TRUE(store::Execute(other, "BEGIN IMMEDIATE", reason)) << reason;

    std::atomic<pid_t> writerThread{0};
    std::atomic<bool> returned{false};
    bool appended = false;
    std::string why;
    std::thread writer([&] {
      writerThread = zt::ThisThreadId();
      appended = store->Append(store::FromReport(zt::SampleRun(model::Outcome::Passed, zt::RunIdFor(8, 0))), false, 0,
                               why);
      returned = true;
    });
    zt::WaitUntil([&] { return returned || (writerThread != 0 && zt::WaitsInSleep(writerThread)); });
    EXPECT_FALSE(returned.load()) << "the write did not wait for the lock: " << why;
    EXPECT_TRUE(store::Execute(other, "COMMIT", reason)) << reason;
    writer.join();
    EXPECT_TRUE(appended) << why;
    EXPECT_EQ(AllRuns(LocalSetting(path), store::ReadFrom::Local).size(), 1u);
  }
}
