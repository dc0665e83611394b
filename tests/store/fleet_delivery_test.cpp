// Runs on their way to the fleet's server while the programs run and as
// they end: the sender's pauses while the server is away (on a virtual
// clock), a stop while it waits, the last try of a program that ends,
// zeltest-results sync --follow as the user service runs it, the export
// that lists what is still queued, and what a real server's refusals are
// called. Against a PostgreSQL server of this program's own on 127.0.0.1.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "program_output.h"
#include "sample_runs.h"
#include "store/fleet_sender.h"
#include "store/store_recorder.h"
#include "store_checks.h"
#include "support/child_process.h"
#include "support/loopback_port.h"
#include "support/postgres_fixture.h"
#include "support/temp_dir.h"
#include "support/waits.h"

using namespace zel;
namespace zt = zel::testing;
using std::chrono::milliseconds;
using store::LocalStore;
using store::OpenMode;
using store::ServerLink;

namespace {

// The sender's waits on a clock of the test's: each pause it begins is
// kept, and it ends only when the test moves the time on (or the sender is
// woken or stopped).
class VirtualSenderClock final : public store::SenderClock {
 public:
  void Wait(std::unique_lock<std::mutex>& lock, std::condition_variable& wake, milliseconds pause,
            const std::function<bool()>& ready) override {
    if (ready()) return;
    const int64_t until = pause.count() < 0 ? INT64_MAX : now_.load() + pause.count();
    {
      std::lock_guard<std::mutex> guard(mutex_);
      senderMutex_ = lock.mutex();
      wake_ = &wake;
      pauses_.push_back(pause);
    }
    changed_.notify_all();
    while (!ready() && now_.load() < until) {
      // Where a thread can be held between its look at the flags and its
      // wait: the test's hook runs there once, with the sender's lock held.
      if (beforeBlocking) std::exchange(beforeBlocking, nullptr)();
      wake.wait(lock);
    }
  }

  // The pause of the sender's `n`th wait (from 1), once it has begun it;
  // nullopt when it did not within `limit`.
  std::optional<milliseconds> Pause(size_t n, milliseconds limit = milliseconds(20000)) {
    std::unique_lock<std::mutex> guard(mutex_);
    if (!changed_.wait_for(guard, limit, [&] { return pauses_.size() >= n; })) return std::nullopt;
    return pauses_[n - 1];
  }

  void Advance(milliseconds by) {
    std::mutex* senderMutex = nullptr;
    std::condition_variable* wake = nullptr;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      senderMutex = senderMutex_;
      wake = wake_;
    }
    if (!senderMutex) return;
    {
      std::lock_guard<std::mutex> guard(*senderMutex);
      now_ += by.count();
    }
    wake->notify_all();
  }

  // Set before the sender starts.
  std::function<void()> beforeBlocking;

 private:
  std::atomic<int64_t> now_{0};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<milliseconds> pauses_;
  std::mutex* senderMutex_ = nullptr;
  std::condition_variable* wake_ = nullptr;
};

class FleetDelivery : public zt::PostgresTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(zt::PostgresTest::SetUp());
    setting_.serverConninfo = server_->Conninfo(database_);
    setting_.localPath = home_.File("data/zeltest/results.sqlite3");
    setting_.makeDirectories = true;
  }
  void TearDown() override {
    if (!server_->Running()) server_->Start();
  }

  int64_t ServerRuns() {
    ServerLink link(setting_.serverConninfo);
    store::QueryResult result;
    std::string reason;
    if (!link.Connect(10000, reason) || !link.EnsureSchema(reason) ||
        !link.Exec("SELECT count(*), count(DISTINCT run_id) FROM runs", {}, &result, nullptr, reason)) {
      ADD_FAILURE() << reason;
      return -1;
    }
    EXPECT_EQ(result.rows[0][0], result.rows[0][1]) << "a run twice";
    return store::ToInteger(result.rows[0][0]);
  }

  int64_t Queued() {
    if (store::StoreFileMissing(setting_.localPath)) return 0;
    std::string reason;
    auto local = LocalStore::Open(setting_.localPath, OpenMode::Read, reason);
    LocalStore::Counts counts;
    EXPECT_TRUE(local && local->Count(counts, reason)) << reason;
    return counts.queued;
  }

  void Record(int writer, int count) {
    store::StoreRecorder recorder(setting_);
    for (int n = 0; n < count; ++n) {
      std::string reason;
      ASSERT_TRUE(recorder.Record(zt::SampleRun(zt::kOutcomes[n % 5], zt::RunIdFor(writer, n), n), reason)) << reason;
    }
  }

  // Waits for the server to hold `runs`; how long it took.
  std::optional<milliseconds> UntilServerHas(int64_t runs, milliseconds limit) {
    const auto started = std::chrono::steady_clock::now();
    if (!zt::WaitUntil([&] { return ServerRuns() >= runs; }, limit)) return std::nullopt;
    return std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - started);
  }

  zt::TempDir home_;
  store::StoreSetting setting_;
};

}  // namespace

TEST_F(FleetDelivery, ThePauseDoublesUpToFiveMinutesWhileTheServerIsAwayAndIsOneSecondAgainAfterASend) {
  ASSERT_TRUE(server_->Stop());
  Record(50, 1);
  VirtualSenderClock clock;
  std::vector<std::string> said;
  std::mutex saidMutex;
  store::FleetSender sender(
      setting_,
      [&](const std::string& text) {
        std::lock_guard<std::mutex> lock(saidMutex);
        said.push_back(text);
      },
      store::SenderOptions{milliseconds(0), &clock});
  store::StoreRecorder recorder(setting_, &sender);
  sender.Start();
  const std::vector<int64_t> expected = {1000, 2000, 4000, 8000, 16000, 32000, 64000, 128000, 256000, 300000, 300000};
  size_t wait = 0;
  for (const int64_t pause : expected) {
    const std::optional<milliseconds> begun = clock.Pause(++wait);
    ASSERT_TRUE(begun) << "wait " << wait;
    EXPECT_EQ(begun->count(), pause) << "wait " << wait;
    if (wait < expected.size()) clock.Advance(*begun);
  }
  // The server back: the next attempt sends, and the sender waits for the
  // next run only.
  ASSERT_TRUE(server_->Start());
  clock.Advance(milliseconds(300000));
  const std::optional<milliseconds> idle = clock.Pause(++wait);
  ASSERT_TRUE(idle);
  EXPECT_EQ(*idle, store::kUntilWoken);
  EXPECT_EQ(sender.Sent(), 1);
  EXPECT_EQ(ServerRuns(), 1);
  // Away again: the first pause is a second, not five minutes.
  ASSERT_TRUE(server_->Stop());
  std::string reason;
  ASSERT_TRUE(recorder.Record(zt::SampleRun(model::Outcome::Passed, zt::RunIdFor(50, 1), 1), reason)) << reason;
  const std::optional<milliseconds> again = clock.Pause(++wait);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->count(), 1000);
  sender.Stop();
  std::lock_guard<std::mutex> lock(saidMutex);
  ASSERT_EQ(said.size(), 3u);  // away, back, away: each once
  EXPECT_NE(said[1].find("answers again"), std::string::npos) << said[1];
}

TEST_F(FleetDelivery, AStopWhileTheSenderWaitsIsNeverLost) {
  ASSERT_TRUE(server_->Stop());
  Record(51, 1);
  VirtualSenderClock clock;
  store::FleetSender sender(setting_, nullptr, store::SenderOptions{milliseconds(0), &clock});
  std::mutex mutex;
  std::condition_variable changed;
  bool stopped = false;
  std::thread stopper;
  // The sender held after its look at the flags, before its wait: the stop
  // comes then. A stop that sets its flag without the sender's lock is done
  // at once and its wake is lost; one that takes the lock waits until the
  // sender waits (a bounded look for the flag here tells them apart).
  clock.beforeBlocking = [&] {
    stopper = std::thread([&] {
      sender.Stop();
      std::lock_guard<std::mutex> lock(mutex);
      stopped = true;
      changed.notify_all();
    });
    zt::WaitUntil([&] { return sender.StopRequested(); }, milliseconds(200));
  };
  sender.Start();
  ASSERT_TRUE(clock.Pause(1));
  {
    std::unique_lock<std::mutex> lock(mutex);
    const bool ended = changed.wait_for(lock, std::chrono::seconds(5), [&] { return stopped; });
    EXPECT_TRUE(ended) << "the stop was lost: the sender waits out its pause";
  }
  if (!stopped) clock.Advance(milliseconds(3600000));  // free it, so that the test ends
  stopper.join();
  EXPECT_EQ(Queued(), 1);  // nothing lost
}

namespace {

// zeltest-cli's run that ends at once (a unit whose card is in before the
// card test), in `dir` with the test files.
zt::ProgramOutput QuickRun(const zt::TempDir& dir) {
  std::ofstream(dir.File("TEST.TXT")) << "text";
  std::ofstream(dir.File("TEST.BIN")) << "bin";
  return zt::RunProgram({ZELTEST_CLI_PATH, "sim:card=in"}, dir.Path());
}

}  // namespace

TEST_F(FleetDelivery, ThreeRunsOfAProgramThatEndsAtOnceLeaveNothingQueued) {
  const zt::ScopedVariable data("XDG_DATA_HOME", home_.File("data"));
  const zt::ScopedVariable store("ZELTEST_STORE", setting_.serverConninfo);
  zt::TempDir work;
  for (int run = 1; run <= 3; ++run) {
    SCOPED_TRACE(run);
    const zt::ProgramOutput output = QuickRun(work);
    EXPECT_EQ(output.status, 1) << output.text;  // the unit's card was in: a failed run, recorded
    EXPECT_EQ(output.text.find("queued for the fleet store"), std::string::npos) << output.text;
    EXPECT_EQ(Queued(), 0);
    EXPECT_EQ(ServerRuns(), run);
  }
}

TEST_F(FleetDelivery, AProgramThatEndsWhileTheServerIsAwaySaysWhatIsQueuedWithinTwoSeconds) {
  const zt::ScopedVariable data("XDG_DATA_HOME", home_.File("data"));
  zt::TempDir work;
  ASSERT_TRUE(server_->Stop());
  {
    const zt::ScopedVariable store("ZELTEST_STORE", setting_.serverConninfo);
    const auto started = std::chrono::steady_clock::now();
    const zt::ProgramOutput output = QuickRun(work);
    EXPECT_LT(std::chrono::steady_clock::now() - started, milliseconds(3500));
    EXPECT_NE(output.text.find("zeltest-cli: 1 run queued for the fleet store\n"), std::string::npos) << output.text;
    EXPECT_EQ(Queued(), 1);
  }
  // A server that takes the connection and never answers holds it no longer.
  {
    const int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(silent, 8), 0);
    ::getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length);
    const zt::ScopedVariable store("ZELTEST_STORE", "host=127.0.0.1 port=" + std::to_string(ntohs(address.sin_port)) +
                                                        " dbname=" + database_);
    const auto started = std::chrono::steady_clock::now();
    const zt::ProgramOutput output = QuickRun(work);
    EXPECT_LT(std::chrono::steady_clock::now() - started, milliseconds(3500));
    EXPECT_NE(output.text.find("zeltest-cli: 2 runs queued for the fleet store\n"), std::string::npos) << output.text;
    ::close(silent);
  }
  // Kept: the next program's sender takes them.
  ASSERT_TRUE(server_->Start());
  const zt::ScopedVariable store("ZELTEST_STORE", setting_.serverConninfo);
  const zt::ProgramOutput output = QuickRun(work);
  EXPECT_EQ(output.text.find("queued for the fleet store"), std::string::npos) << output.text;
  EXPECT_EQ(ServerRuns(), 3);
  EXPECT_EQ(Queued(), 0);
}

namespace {

// The command the user service runs (its ExecStart), with the program
// found in the build instead of /usr/bin.
std::vector<std::string> ServiceCommand() {
  std::ifstream unit(ZEL_SYNC_UNIT);
  std::string line;
  while (std::getline(unit, line)) {
    if (line.rfind("ExecStart=", 0) != 0) continue;
    std::istringstream words(line.substr(10));
    std::vector<std::string> argv;
    for (std::string word; words >> word;) argv.push_back(word);
    if (!argv.empty() && argv[0] == "/usr/bin/zeltest-results") argv[0] = ZELTEST_RESULTS_PATH;
    return argv;
  }
  return {};
}

}  // namespace

TEST_F(FleetDelivery, TheUserServiceDeliversEveryProgramsRunsWithinTwoSecondsAndEndsOnSigterm) {
  const std::vector<std::string> command = ServiceCommand();
  ASSERT_EQ(command, (std::vector<std::string>{ZELTEST_RESULTS_PATH, "sync", "--follow"}));
  const zt::ScopedVariable data("XDG_DATA_HOME", home_.File("data"));
  const zt::ScopedVariable store("ZELTEST_STORE", setting_.serverConninfo);
  zt::ChildProcess service;
  ASSERT_TRUE(service.Start(command, "", true));
  std::string line;
  ASSERT_TRUE(service.ReadLine(line, 10000));
  EXPECT_NE(line.find("as they come"), std::string::npos) << line;
  // Runs queued by other programs (a writer that only queues).
  for (int round = 0; round < 2; ++round) {
    zt::ChildProcess writer;
    ASSERT_TRUE(writer.Start({ZEL_STORE_WRITER, setting_.serverConninfo, std::to_string(60 + round), "3"}));
    ASSERT_EQ(writer.Wait(20000), 0);
    const std::optional<milliseconds> took = UntilServerHas(3 * (round + 1), milliseconds(10000));
    ASSERT_TRUE(took) << "not delivered";
    EXPECT_LE(took->count(), 2000) << "round " << round;
  }
  // Away: it backs off, and the runs queued meanwhile arrive once it is back.
  ASSERT_TRUE(server_->Stop());
  zt::ChildProcess writer;
  ASSERT_TRUE(writer.Start({ZEL_STORE_WRITER, setting_.serverConninfo, "62", "2"}));
  ASSERT_EQ(writer.Wait(20000), 0);
  ASSERT_TRUE(service.ReadLine(line, 10000));  // the outage, once
  EXPECT_NE(line.find("the runs stay queued here"), std::string::npos) << line;
  ASSERT_TRUE(server_->Start());
  ASSERT_TRUE(UntilServerHas(8, milliseconds(20000))) << "not delivered after the outage";
  // SIGTERM ends it at once.
  const auto stopping = std::chrono::steady_clock::now();
  EXPECT_EQ(service.Stop(SIGTERM, 5000), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, milliseconds(1500));
  EXPECT_EQ(ServerRuns(), 8);
  EXPECT_EQ(Queued(), 0);
}

TEST_F(FleetDelivery, SigtermWhileTheServerIsAwayEndsTheServiceAtOnceWithTheRunsStillQueued) {
  const zt::ScopedVariable data("XDG_DATA_HOME", home_.File("data"));
  const zt::ScopedVariable store("ZELTEST_STORE", setting_.serverConninfo);
  ASSERT_TRUE(server_->Stop());
  Record(63, 4);
  zt::ChildProcess service;
  ASSERT_TRUE(service.Start(ServiceCommand(), "", true));
  std::string line;
  ASSERT_TRUE(service.ReadLine(line, 10000));  // sending ... as they come
  ASSERT_TRUE(service.ReadLine(line, 10000));  // the outage: it waits out a pause now
  EXPECT_NE(line.find("the runs stay queued here"), std::string::npos) << line;
  const auto stopping = std::chrono::steady_clock::now();
  EXPECT_EQ(service.Stop(SIGTERM, 5000), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, milliseconds(1500));
  EXPECT_EQ(Queued(), 4);
}

TEST_F(FleetDelivery, ExportWithAServerListsTheRunsStillQueuedHereOnceEach) {
  Record(70, 3);
  std::string reason;
  {
    auto local = LocalStore::Open(setting_.localPath, OpenMode::Read, reason);
    ASSERT_TRUE(local) << reason;
    ServerLink link(setting_.serverConninfo);
    int64_t sent = 0;
    ASSERT_TRUE(link.Connect(5000, reason) && store::SendQueued(*local, link, sent, reason)) << reason;
    // Two more: one the server committed while its queue entry stayed (cut
    // off before the queue let go of it), and one only queued.
    store::StoreRecorder recorder(setting_);
    model::RunReport both = zt::SampleRun(model::Outcome::Passed, zt::RunIdFor(70, 3), 3);
    model::RunReport queuedOnly = zt::SampleRun(model::Outcome::StepFailed, zt::RunIdFor(70, 4), 4);
    ASSERT_TRUE(recorder.Record(both, reason) && recorder.Record(queuedOnly, reason)) << reason;
    int64_t stored = 0;
    ASSERT_TRUE(link.SendRuns({store::FromReport(both)}, stored, reason)) << reason;
  }
  const zt::ScopedVariable data("XDG_DATA_HOME", home_.File("data"));
  const zt::ProgramOutput exported = zt::RunProgram({ZELTEST_RESULTS_PATH, "--store", setting_.serverConninfo, "export"});
  EXPECT_EQ(exported.status, 0) << exported.text;
  std::vector<std::string> lines;
  std::istringstream in(exported.text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 5u) << exported.text;
  for (int n = 0; n < 4; ++n) {
    EXPECT_NE(lines[n].find(zt::RunIdFor(70, n)), std::string::npos) << lines[n];
    EXPECT_EQ(lines[n].find("\"queued\""), std::string::npos) << lines[n];
  }
  EXPECT_NE(lines[4].find(zt::RunIdFor(70, 4)), std::string::npos) << lines[4];
  EXPECT_EQ(lines[4].substr(lines[4].size() - 15), ",\"queued\":true}") << lines[4];
}

TEST_F(FleetDelivery, ARealServersRefusalsAreNamedAndItsRoutineNoticesNotShown) {
  std::string reason;
  // The password role logs in through the server's socket (port: the TCP one).
  const std::string conninfo = server_->Conninfo(database_);
  const std::string port = conninfo.substr(conninfo.find("port="), conninfo.find(' ', conninfo.find("port=")) -
                                                                      conninfo.find("port="));
  const std::string socket = "host=" + server_->SocketDir() + " " + port + " dbname=" + database_;
  {
    ServerLink link(socket + " user=" + zt::kLoginRole + " password=Wr0ng");
    EXPECT_FALSE(link.Connect(5000, reason));
    EXPECT_NE(reason.find("refused the password: "), std::string::npos) << reason;
    EXPECT_NE(reason.find("password authentication failed"), std::string::npos) << reason;
    EXPECT_EQ(reason.find("28P01"), std::string::npos) << reason;
    EXPECT_EQ(reason.find("Wr0ng"), std::string::npos) << reason;
  }
  {
    const zt::ScopedVariable file("PGPASSFILE", "/nonexistent");
    ServerLink link(socket + " user=" + zt::kLoginRole);
    EXPECT_FALSE(link.Connect(5000, reason));
    EXPECT_NE(reason.find("asks for a password and was given none"), std::string::npos) << reason;
  }
  {
    ServerLink link("host=" + server_->SocketDir() + " " + port + " user=postgres dbname=no_such_database");
    EXPECT_FALSE(link.Connect(5000, reason));
    EXPECT_NE(reason.find("has no such database"), std::string::npos) << reason;
  }
  {
    ServerLink admin(setting_.serverConninfo);
    ASSERT_TRUE(admin.Connect(5000, reason) && admin.EnsureSchema(reason) &&
                admin.Exec("ALTER DATABASE " + database_ + " SET default_transaction_read_only = on", {}, nullptr,
                           nullptr, reason))
        << reason;
    std::vector<std::string> notices;
    admin.SetNoticeSink([&](const std::string& text) { notices.push_back(text); });
    // A warning of the server's, once however often it comes.
    ASSERT_TRUE(admin.Exec("COMMIT", {}, nullptr, nullptr, reason) && admin.Exec("COMMIT", {}, nullptr, nullptr, reason));
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find("says: WARNING:  there is no transaction in progress"), std::string::npos) << notices[0];
    ServerLink link(setting_.serverConninfo);
    int64_t stored = 0;
    ASSERT_TRUE(link.Connect(5000, reason)) << reason;
    EXPECT_FALSE(link.SendRuns({store::FromReport(zt::SampleRun(model::Outcome::Passed, zt::RunIdFor(71, 0)))},
                               stored, reason));
    EXPECT_NE(reason.find(" is read-only: ERROR:  cannot execute "), std::string::npos) << reason;
    // A reader changes nothing: it reads a read-only server as any other.
    store::StoreSetting reader = setting_;
    EXPECT_EQ(zt::AllRuns(reader, store::ReadFrom::Fleet).size(), 0u);
    ASSERT_TRUE(admin.Exec("ALTER DATABASE " + database_ + " SET default_transaction_read_only = off", {}, nullptr,
                           nullptr, reason))
        << reason;
  }
  // "relation ... already exists, skipping" as the tables are looked at
  // again: not shown.
  const zt::ScopedVariable data("XDG_DATA_HOME", home_.File("data"));
  for (int time = 0; time < 2; ++time) {
    const zt::ProgramOutput status = zt::RunProgram({ZELTEST_RESULTS_PATH, "--store", setting_.serverConninfo, "status"});
    EXPECT_EQ(status.status, 0) << status.text;
    EXPECT_EQ(status.text.find("already exists"), std::string::npos) << status.text;
    EXPECT_EQ(status.text.find("NOTICE"), std::string::npos) << status.text;
  }
}

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(
      new zt::PostgresEnvironment("zel_fleet_delivery_tests", zt::PostgresEnvironment::Listen::AlsoLoopback));
  return RUN_ALL_TESTS();
}
