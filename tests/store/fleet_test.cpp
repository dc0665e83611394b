// The fleet's server: a real PostgreSQL server started for this program,
// fed from stations' queues. Every run reaches it once, through outages,
// restarts and sends cut short; hostile texts arrive byte for byte; what
// goes wrong is said once, never with the password.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <sys/stat.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "support/loopback_port.h"
#include "support/postgres_fixture.h"
#include "sample_runs.h"
#include "store/fleet_sender.h"
#include "store/record_import.h"
#include "store/store_recorder.h"
#include "store_checks.h"
#include "support/child_process.h"
#include "support/scoped_variable.h"
#include "support/temp_dir.h"
#include "support/waits.h"
#include "version1_schema.h"
#include "version2_schema.h"

using namespace zel;
namespace zt = zel::testing;
using store::LocalStore;
using store::OpenMode;
using store::ServerLink;

namespace {

// A station: its own SQLite queue, the test's server, a database of the
// test's own there.
class Fleet : public zt::PostgresTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(zt::PostgresTest::SetUp());
    setting_.localPath = dir_.File("station/results.sqlite3");
    setting_.makeDirectories = true;  // a station's default place
    setting_.serverConninfo = server_->Conninfo(database_);
  }

  // Another station of the same fleet: the server and database stay those of setting_ and only the
  // SQLite path differs, so two names give two separate queues feeding one database.
  store::StoreSetting StationSetting(const std::string& name) const {
    store::StoreSetting setting = setting_;
    setting.localPath = dir_.File(name + "/results.sqlite3");
    return setting;
  }

  // Runs a query over its own new connection, so it sees only what has been committed, and returns
  // the first column of the first row. With the default query the second column counts distinct
  // ids, and a difference between the two means a run was stored twice. Queries with a single
  // column skip that comparison, so the helper also serves to read any one number, such as a
  // schema version.
  int64_t ServerCount(const std::string& sql = "SELECT count(*), count(DISTINCT run_id) FROM runs") {
    ServerLink link(setting_.serverConninfo);
    store::QueryResult result;
    std::string reason;
    EXPECT_TRUE(link.Connect(10000, reason)) << reason;
    EXPECT_TRUE(link.Exec(sql, {}, &result, nullptr, reason)) << reason;
    // A failed connection or query also ends here with no rows: -1 matches no expected count, and
    // indexing an empty result is avoided.
    if (result.rows.empty()) return -1;
    if (result.rows[0].size() > 1) {
      EXPECT_EQ(result.rows[0][0], result.rows[0][1]) << "a run twice";
    }
    return store::ToInteger(result.rows[0][0]);
  }

  // Opens the store anew on each call, so the number comes from the file and not from the memory
  // of whoever wrote it.
  int64_t Queued(const store::StoreSetting& setting) {
    std::string reason;
    auto local = LocalStore::Open(setting.localPath, OpenMode::Write, reason);
    EXPECT_TRUE(local) << reason;
    LocalStore::Counts counts;
    EXPECT_TRUE(local && local->Count(counts, reason)) << reason;
    return counts.queued;
  }

  // One delivery pass over newly opened ends: the queue, then the server, then the sending. It
  // returns false at the first step that fails, with the cause in reason. If the store or the
  // connection fails, SendQueued is not reached and sent keeps the caller's value. A smaller batch
  // lets a test interrupt the pass between batches.
  bool Sync(const store::StoreSetting& setting, int64_t& sent, std::string& reason,
            const store::SendProgress& progress = nullptr, size_t batch = store::kSendBatch) {
    auto local = LocalStore::Open(setting.localPath, OpenMode::Write, reason);
    if (!local) return false;
    ServerLink link(setting.serverConninfo);
    return link.Connect(5000, reason) && store::SendQueued(*local, link, sent, reason, progress, batch);
  }

  // Stores count runs through a recorder that has no sender, so they are queued and stay queued
  // until a test syncs. The writer number goes into the run id, which keeps runs of different
  // tests and writers apart. An ASSERT failing in here leaves only this helper, not the test that
  // called it.
  void Record(const store::StoreSetting& setting, int writer, int count, int from = 0) {
    store::StoreRecorder recorder(setting);
    for (int n = from; n < from + count; ++n) {
      std::string reason;
      // The outcome cycles with n: runs 0 to 4 cover the five outcomes once, and run 5 starts
      // again at the first.
      ASSERT_TRUE(recorder.Record(
          zt::SampleRun(zt::kOutcomes[n % 5], zt::RunIdFor(writer, n), n), reason))
          << reason;
    }
  }

  zt::TempDir dir_;
  store::StoreSetting setting_;
};

// A listener on 127.0.0.1 that takes connections and never says a word;
// it knows how many of them the client still holds open.
class SilentServer {
 public:
  SilentServer() : thread_([this] { Serve(); }) {}
  ~SilentServer() {
    stop_ = true;
    thread_.join();
    for (const int client : clients_) ::close(client);
  }
  int Port() const { return listener_.Port(); }
  // Connections taken that the client has not closed: a client waiting for
  // the server's first word.
  int Waiting() const { return waiting_.load(); }

 private:
  void Serve() {
    while (!stop_) {
      std::vector<pollfd> fds{{listener_.Fd(), POLLIN, 0}};
      for (const int client : clients_) fds.push_back({client, POLLIN, 0});
      if (::poll(fds.data(), fds.size(), 20) <= 0) continue;
      if ((fds[0].revents & POLLIN) != 0) {
        const int client = ::accept4(listener_.Fd(), nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0) clients_.push_back(client);
      }
      for (size_t i = 1; i < fds.size(); ++i) {
        char bytes[512];
        // What the client says is read and left unanswered; its end closes ours.
        if (fds[i].revents != 0 && ::read(fds[i].fd, bytes, sizeof bytes) <= 0) {
          ::close(fds[i].fd);
          clients_.erase(std::find(clients_.begin(), clients_.end(), fds[i].fd));
        }
      }
      waiting_ = static_cast<int>(clients_.size());
    }
  }

  const zt::SilentListener listener_;
  std::vector<int> clients_;  // the server thread's
  std::atomic<int> waiting_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;  // last: it starts once the rest is made
};

}  // namespace

TEST_F(Fleet, EveryOutcomeReachesTheServerAsItWasStored) {
  Record(setting_, 1, 5);
  EXPECT_EQ(Queued(setting_), 5);
  int64_t sent = 0;
  std::string reason;
  ASSERT_TRUE(Sync(setting_, sent, reason)) << reason;
  EXPECT_EQ(sent, 5);
  // Sending empties the queue but does not delete the runs: the local read that follows still has
  // to find all five.
  EXPECT_EQ(Queued(setting_), 0);
  const auto local = zt::AllRuns(setting_, store::ReadFrom::Local);
  const auto fleet = zt::AllRuns(setting_, store::ReadFrom::Fleet);
  ASSERT_EQ(fleet.size(), 5u);
  // Compares whole vectors, so both stores must return the runs in the same order as well as with
  // the same content.
  EXPECT_EQ(fleet, local);
  for (int n = 0; n < 5; ++n) {
    EXPECT_EQ(fleet[n], store::FromReport(zt::SampleRun(zt::kOutcomes[n], zt::RunIdFor(1, n), n)));
  }
}

TEST_F(Fleet, HostileTextsArriveByteForByteAndAreFoundByThem) {
  store::StoreRecorder recorder(setting_);
  const std::vector<std::string> texts = zt::HostileTexts();
  std::vector<store::StoredRun> expected;
  for (size_t i = 0; i < texts.size(); ++i) {
    model::RunReport report = zt::SampleRun(model::Outcome::StepFailed, zt::RunIdFor(2, static_cast<int>(i)),
                                                static_cast<int>(i));
    report.version = report.identity.station = report.identity.operatorName = report.portName = report.device =
        report.finalStatus = report.portFailure = report.steps[1].status = texts[i];
    report.identity.serial = texts[i];
    report.traceFile = texts[i];
    std::string reason;
    ASSERT_TRUE(recorder.Record(report, reason)) << reason;
    expected.push_back(store::FromReport(report));
  }
  int64_t sent = 0;
  std::string reason;
  ASSERT_TRUE(Sync(setting_, sent, reason)) << reason;
  EXPECT_EQ(ServerCount(), static_cast<int64_t>(texts.size()));
  for (size_t i = 0; i < texts.size(); ++i) {
    const auto found = zt::AllRuns(setting_, store::ReadFrom::Fleet, texts[i]);
    ASSERT_EQ(found.size(), 1u) << i;
    EXPECT_EQ(found[0], expected[i]) << i;
  }
  EXPECT_EQ(ServerCount("SELECT count(*) FROM runs WHERE station = '\\x27293b2044524f50205441424c452072756e733b202d2d'"
                        "::bytea"),
            1);
}

TEST_F(Fleet, TheQueueOutlivesARestartAndAnOutageAndEveryRunArrivesOnce) {
  ASSERT_TRUE(server_->Stop());
  // Three runs while the server is away: each committed here and queued.
  Record(setting_, 3, 3);
  int64_t sent = 0;
  std::string reason;
  EXPECT_FALSE(Sync(setting_, sent, reason));
  EXPECT_NE(reason.find("the fleet store"), std::string::npos) << reason;
  // A new program: the queue is as it was.
  EXPECT_EQ(Queued(setting_), 3);
  ASSERT_TRUE(server_->Start());
  ASSERT_TRUE(Sync(setting_, sent, reason)) << reason;
  EXPECT_EQ(sent, 3);
  EXPECT_EQ(ServerCount(), 3);
  ASSERT_TRUE(Sync(setting_, sent, reason)) << reason;
  EXPECT_EQ(sent, 0);
  EXPECT_EQ(ServerCount(), 3);
}

TEST_F(Fleet, AServerStoppedDuringASyncGetsEveryRunOnceWhenItIsBack) {
  {
    std::string why;
    auto local = LocalStore::Open(setting_.localPath, store::WriteMode(setting_), why);
    ASSERT_TRUE(local) << why;
    for (int n = 0; n < 2000; ++n) {
      std::string reason;
      ASSERT_TRUE(local->Append(store::FromReport(zt::SampleRun(zt::kOutcomes[n % 5],
                                                                     zt::RunIdFor(4, n), n)),
                                true, n, reason))
          << reason;
    }
  }
  int64_t sent = 0;
  std::string reason;
  int batches = 0;
  EXPECT_FALSE(Sync(
      setting_, sent, reason,
      [&](int64_t, int64_t) {
        if (++batches == 3) server_->Stop();
      },
      200));
  EXPECT_EQ(sent, 600);
  EXPECT_EQ(Queued(setting_), 1400);
  ASSERT_TRUE(server_->Start());
  EXPECT_EQ(ServerCount(), 600);
  ASSERT_TRUE(Sync(setting_, sent, reason)) << reason;
  EXPECT_EQ(sent, 1400);
  EXPECT_EQ(ServerCount(), 2000);
  EXPECT_EQ(ServerCount("SELECT count(*) FROM steps"), 2000 / 5 * (10 + 2 + 0 + 3 + 0));
}

TEST_F(Fleet, RunsTheServerHasAlreadyAreNotStoredTwice) {
  Record(setting_, 5, 10);
  std::string reason;
  auto local = LocalStore::Open(setting_.localPath, OpenMode::Write, reason);
  ASSERT_TRUE(local) << reason;
  // The server committed a batch, and the station was cut off before it
  // took the runs out of its queue.
  std::vector<store::StoredRun> runs;
  // Reads six runs without removing them from the queue, then sends them directly over the link.
  // This leaves the state of a station that lost its connection between the server's commit and
  // its own clean-up.
  ASSERT_TRUE(local->Queued(6, runs, reason));
  ServerLink link(setting_.serverConninfo);
  ASSERT_TRUE(link.Connect(5000, reason)) << reason;
  int64_t stored = 0;
  ASSERT_TRUE(link.SendRuns(runs, stored, reason)) << reason;
  // SendRuns counts the rows the server newly stored, not the runs it was handed.
  EXPECT_EQ(stored, 6);
  int64_t sent = 0;
  ASSERT_TRUE(store::SendQueued(*local, link, sent, reason)) << reason;
  // All ten leave the queue and are counted as sent, although only four were new to the server: a
  // run already there counts as delivered, otherwise it would stay queued for good.
  EXPECT_EQ(sent, 10);
  EXPECT_EQ(ServerCount(), 10);
  // Ten runs are two rounds of the five outcomes, so 2 * 15 = 30 steps. The six repeated runs must
  // not have added theirs a second time.
  EXPECT_EQ(ServerCount("SELECT count(*) FROM steps"), 2 * (10 + 2 + 0 + 3 + 0));
  // A second station's copy of the same runs (imported there too) adds none.
  ASSERT_TRUE(link.SendRuns(runs, stored, reason)) << reason;
  // The same link and variable are used again, so stored has to be set to 0 by the call and not
  // left at 6.
  EXPECT_EQ(stored, 0);
  EXPECT_EQ(ServerCount(), 10);
}

TEST_F(Fleet, TheSenderSaysAnOutageOnceAndDeliversEveryRunWhenTheServerIsBack) {
  ASSERT_TRUE(server_->Stop());
  std::mutex mutex;
  std::vector<std::string> said;
  store::FleetSender sender(setting_, [&](const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex);
    said.push_back(text);
  });
  sender.Start();
  store::StoreRecorder recorder(setting_, &sender);
  // Each run queued once the sender has tried again after the one before:
  // three attempts in the outage, however the runs' wake-ups fall.
  for (int n = 0; n < 3; ++n) {
    ASSERT_TRUE(zt::WaitUntil([&] { return sender.Attempts() > n; }, std::chrono::seconds(10))) << n;
    std::string reason;
    ASSERT_TRUE(recorder.Record(zt::SampleRun(zt::kOutcomes[n], zt::RunIdFor(6, n), n), reason));
  }
  // The third attempt over: the last run's wake-up began a fourth.
  EXPECT_TRUE(zt::WaitUntil([&] { return sender.Attempts() >= 4; }, std::chrono::seconds(10)));
  EXPECT_GE(sender.Attempts(), 3);
  {
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(said.size(), 1u);
    EXPECT_NE(said[0].find("runs stay queued"), std::string::npos) << said[0];
  }
  ASSERT_TRUE(server_->Start());
  std::string reason;
  ASSERT_TRUE(recorder.Record(zt::SampleRun(model::Outcome::Passed, zt::RunIdFor(6, 3), 3), reason));
  zt::WaitUntil([&] { return sender.Sent() >= 4; }, std::chrono::seconds(20));
  EXPECT_EQ(sender.Sent(), 4);
  const auto stopping = std::chrono::steady_clock::now();
  sender.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::seconds(1));
  EXPECT_EQ(ServerCount(), 4);
  EXPECT_EQ(Queued(setting_), 0);
  std::lock_guard<std::mutex> lock(mutex);
  ASSERT_EQ(said.size(), 2u);
  EXPECT_NE(said[1].find("answers again"), std::string::npos) << said[1];
}

TEST_F(Fleet, ARefusedLoginAMissingServerAndASilentOneAreEachSaidOnceWithoutThePassword) {
  SilentServer silent;
  zt::TempDir empty;
  const std::string password = "Wr0ng-pa55word";
  struct Case {
    std::string conninfo;
    std::string said;
    bool silent = false;  // the server that takes the connection and never answers
  } cases[] = {
      {"host=" + server_->SocketDir() + " dbname=" + database_ + " user=" + zt::kLoginRole +
           " password=" + password,
       "password authentication failed"},
      {"postgresql://" + std::string(zt::kLoginRole) + ":" + password + "@/" + database_ +
           "?host=" + empty.Path(),
       "No such file or directory"},
      {"postgresql://" + std::string(zt::kLoginRole) + ":" + password + "@127.0.0.1:" +
           std::to_string(silent.Port()) + "/" + database_,
       "did not answer within 5 s", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.said);
    store::StoreSetting setting = setting_;
    setting.serverConninfo = c.conninfo;
    std::mutex mutex;
    std::vector<std::string> said;
    store::FleetSender sender(setting, [&](const std::string& text) {
      std::lock_guard<std::mutex> lock(mutex);
      said.push_back(text);
    });
    sender.Start();
    store::StoreRecorder recorder(setting, &sender);
    // Each run tried (the sender reaches for the server only with runs
    // queued): the first attempt ended and said, the second ended too or,
    // with the silent server, waiting on it.
    for (int n = 0; n < 2; ++n) {
      const int before = sender.AttemptsEnded();
      const int begun = sender.Attempts();
      std::string reason;
      ASSERT_TRUE(recorder.Record(zt::SampleRun(model::Outcome::Passed, store::NameBasedUuid(c.said + char(n))),
                                  reason));
      if (n == 1 && c.silent) {
        ASSERT_TRUE(zt::WaitUntil([&] { return sender.Attempts() > begun; }));
      } else {
        ASSERT_TRUE(zt::WaitUntil([&] { return sender.AttemptsEnded() > before; }));
      }
    }
    // Stopped while it waits for the silent server: within a second.
    if (c.silent) {
      ASSERT_TRUE(zt::WaitUntil([&] { return silent.Waiting() > 0; }));
    }
    const auto stopping = std::chrono::steady_clock::now();
    sender.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::milliseconds(1200));
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(said.size(), 1u);
    EXPECT_NE(said[0].find(c.said), std::string::npos) << said[0];
    EXPECT_NE(said[0].find(store::Masked(c.conninfo)), std::string::npos) << said[0];
    EXPECT_EQ(said[0].find(password), std::string::npos) << said[0];
    // Nor in the queue's notes.
    std::string reason;
    auto local = LocalStore::Open(setting.localPath, OpenMode::Read, reason);
    ASSERT_TRUE(local) << reason;
    store::SqliteStatement notes(local->Handle(), "SELECT count(*) FROM outbox WHERE instr(last_error, ?1) > 0", reason);
    notes.Bind(1, password);
    ASSERT_EQ(notes.Step(), 100);
    EXPECT_EQ(notes.Integer(0), 0);
  }
}

TEST_F(Fleet, APasswordFromThePasswordFileLogsIn) {
  zt::TempDir dir;
  const std::string file = dir.File("pgpass");
  std::ofstream(file) << "*:*:*:" << zt::kLoginRole << ":" << zt::kLoginPassword << "\n";
  ::chmod(file.c_str(), 0600);
  const zt::ScopedVariable passwordFile("PGPASSFILE", file);
  ServerLink link("host=" + server_->SocketDir() + " dbname=" + database_ + " user=" + zt::kLoginRole);
  std::string reason;
  EXPECT_TRUE(link.Connect(5000, reason)) << reason;
}

TEST_F(Fleet, ANewerSchemaOnTheServerIsRefusedAndLeftAsItIs) {
  std::string reason;
  {
    ServerLink link(setting_.serverConninfo);
    ASSERT_TRUE(link.Connect(5000, reason) && link.EnsureSchema(reason)) << reason;
    // Exactly one version newer: refused like any newer one.
    ASSERT_TRUE(link.Exec("UPDATE zel_schema SET version = $1", {int64_t{store::kSchemaVersion + 1}}, nullptr,
                          nullptr, reason))
        << reason;
  }
  Record(setting_, 8, 2);
  int64_t sent = 0;
  EXPECT_FALSE(Sync(setting_, sent, reason));
  EXPECT_NE(reason.find("has a newer schema (version " + std::to_string(store::kSchemaVersion + 1) +
                        "; this program knows versions up to " + std::to_string(store::kSchemaVersion) + ")"),
            std::string::npos)
      << reason;
  EXPECT_EQ(Queued(setting_), 2);
  EXPECT_EQ(ServerCount("SELECT version FROM zel_schema"), store::kSchemaVersion + 1);
  EXPECT_EQ(ServerCount("SELECT count(*) FROM runs"), 0);
}

TEST_F(Fleet, AnOlderServerIsReadAsItIsUntilASenderUpgradesIt) {
  // A server of each older version, as its stations' programs made it.
  for (const int version : {1, 2}) {
    SCOPED_TRACE(version);
    std::string reason;
    const std::string database = server_->NewDatabase(reason);
    ASSERT_FALSE(database.empty()) << reason;
    store::StoreSetting setting = setting_;
    setting.localPath = dir_.File("v" + std::to_string(version) + "/results.sqlite3");
    setting.serverConninfo = server_->Conninfo(database);
    {
      ServerLink link(setting.serverConninfo);
      ASSERT_TRUE(link.Connect(10000, reason)) << reason;
      for (const std::string& sql : version == 1 ? zt::Version1Statements(store::Backend::Postgres)
                                                 : zt::Version2Statements(store::Backend::Postgres)) {
        ASSERT_TRUE(link.Exec(sql, {}, nullptr, nullptr, reason)) << reason << "\n" << sql;
      }
    }
    // Its run read with what it has, the columns it lacks as null.
    std::vector<store::StoredRun> runs = zt::AllRuns(setting, store::ReadFrom::Fleet);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].serial, version == 1 ? "ZX-1" : "ZX-2");
    EXPECT_EQ(runs[0].retestReason, version == 1 ? std::nullopt : std::optional<std::string>("slot reseated"));
    EXPECT_EQ(runs[0].traceLost, std::nullopt);
    // A station's run with a lost trace takes it to this version, and both
    // are read whole.
    model::RunReport lost = zt::SampleRun(model::Outcome::PortNotOpened, zt::RunIdFor(12, version), 2);
    ASSERT_TRUE(lost.traceLost);
    store::StoreRecorder recorder(setting);
    ASSERT_TRUE(recorder.Record(lost, reason)) << reason;
    int64_t sent = 0;
    ASSERT_TRUE(Sync(setting, sent, reason)) << reason;
    EXPECT_EQ(sent, 1);
    ServerLink link(setting.serverConninfo);
    int found = 0;
    ASSERT_TRUE(link.Connect(10000, reason) && link.ReadSchemaVersion(found, reason)) << reason;
    EXPECT_EQ(found, store::kSchemaVersion);
    runs = zt::AllRuns(setting, store::ReadFrom::Fleet);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].traceLost, std::nullopt);
    EXPECT_EQ(runs[1], store::FromReport(lost));
  }
}

TEST_F(Fleet, OneUnitsHistoryAcrossStations) {
  // Two stations test the same unit; the server knows both runs.
  store::StoreRecorder a(StationSetting("a"));
  store::StoreRecorder b(StationSetting("b"));
  model::RunReport first = zt::SampleRun(model::Outcome::StepFailed, zt::RunIdFor(9, 0), 0);
  model::RunReport second = zt::SampleRun(model::Outcome::Passed, zt::RunIdFor(9, 1), 7);
  first.identity.serial = second.identity.serial = "ZEL-4711";
  second.identity.station = "bench-b";
  std::string reason;
  ASSERT_TRUE(a.Record(first, reason) && b.Record(second, reason)) << reason;
  int64_t sent = 0;
  ASSERT_TRUE(Sync(StationSetting("a"), sent, reason) && Sync(StationSetting("b"), sent, reason)) << reason;
  const auto history = zt::AllRuns(setting_, store::ReadFrom::Fleet, std::string("ZEL-4711"));
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[0].station, "bench-a");
  EXPECT_EQ(history[1].station, "bench-b");
  EXPECT_EQ(zt::AllRuns(StationSetting("a"), store::ReadFrom::Local, std::string("ZEL-4711")).size(), 1u);
}

namespace {

// Runs the results program with the given arguments and returns what it printed. If it cannot be
// started, the text is empty and status keeps its old value, which is why the caller begins with
// -1.
std::string Results(const std::vector<std::string>& args, int* status = nullptr) {
  std::vector<std::string> argv{ZELTEST_RESULTS_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  zt::ChildProcess child;
  if (!child.Start(argv, "", true)) return "";
  // Output is read before waiting for the exit, because a child that fills the pipe would block
  // and not finish.
  const std::string text = child.ReadAll(30000);
  const int code = child.Wait(5000);
  if (status) *status = code;
  return text;
}

}  // namespace

TEST_F(Fleet, ThreeRunsWhileTheServerIsAwayAreQueuedThenSyncedOnce) {
  // The password role logs in with a password in the string: never shown.
  store::StoreSetting setting = setting_;
  setting.serverConninfo = "postgresql://" + std::string(zt::kLoginRole) + ":" + zt::kLoginPassword + "@/" +
                           database_ + "?host=" + server_->SocketDir();
  const zt::ScopedVariable dataHome("XDG_DATA_HOME", dir_.File("xdg"));
  setting.localPath = dir_.File("xdg/zeltest/results.sqlite3");
  ASSERT_TRUE(server_->Stop());
  Record(setting, 10, 3);
  int status = -1;
  std::string text = Results({"--store", setting.serverConninfo, "status"}, &status);
  EXPECT_EQ(status, 0) << text;
  EXPECT_NE(text.find("runs: 3\nqueued: 3 (the oldest queued 0 s ago)\n"), std::string::npos) << text;
  EXPECT_NE(text.find("server: " + store::Masked(setting.serverConninfo) + " does not answer"), std::string::npos)
      << text;
  text += Results({"--store", setting.serverConninfo, "sync"}, &status);
  EXPECT_EQ(status, 1) << text;
  ASSERT_TRUE(server_->Start());
  text += Results({"--store", setting.serverConninfo, "sync"}, &status);
  EXPECT_EQ(status, 0) << text;
  EXPECT_NE(text.find("sent 3 runs to " + store::Masked(setting.serverConninfo) + "; 0 queued"), std::string::npos)
      << text;
  EXPECT_EQ(ServerCount(), 3);
  text += Results({"--store", setting.serverConninfo, "sync"}, &status);
  EXPECT_NE(text.find("sent 0 runs"), std::string::npos) << text;
  EXPECT_EQ(ServerCount(), 3);
  text += Results({"--store", setting.serverConninfo, "history", "ZEL-1001"}, &status);
  EXPECT_NE(text.find(zt::RunIdFor(10, 1)), std::string::npos) << text;
  text += Results({"--store", setting.serverConninfo, "check"}, &status);
  EXPECT_EQ(status, 0) << text;
  EXPECT_EQ(text.find(zt::kLoginPassword), std::string::npos) << text;
}

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(
      new zt::PostgresEnvironment("zel_fleet_tests", zt::PostgresEnvironment::Listen::SocketOnly));
  return RUN_ALL_TESTS();
}
