// The run as a whole: what it shows, that it ends with one beep and one
// window reset on every path, and that it closes the port.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "comm/abort_flag.h"
#include "sim/sim_unit.h"
#include "support/comm_rig.h"
#include "support/gate.h"
#include "support/scripted_peer.h"
#include "support/temp_dir.h"

using namespace zel;
using namespace zel::comm;
using namespace zel::model;
using zel::testing::CommRig;
using zel::testing::ScriptedPeer;

namespace {

// RunTests is driven in two ways: called directly on the test's own thread, or through Start()
// with Join() or the destructor waiting for the end. What a run did is read from the recording
// window and beeper and from the peer's list of received lines. The abort flag AbortRequested is
// shared by the whole process, so RunRig clears it on both sides of a test. The last two tests use
// simulated units instead of a scripted peer and give each run an abort flag of its own.
struct RunRig : CommRig {
  explicit RunRig(RunChoice choice = {})
      : CommRig(std::make_shared<ScriptedPeer>(), choice.zel7t, choice) {
    AbortRequested.store(false);
  }
  ~RunRig() { AbortRequested.store(false); }
  // The cast holds because the constructor above always supplies a ScriptedPeer.
  ScriptedPeer& Peer() { return static_cast<ScriptedPeer&>(*peer); }
};

}  // namespace

TEST(RunTests, APortThatCannotBeOpenedEndsTheRunAtOnce) {
  RunRig rig;
  rig.opener.refuse = true;
  rig.comm.RunTests();
  EXPECT_EQ(rig.window.versions, std::vector<std::string>{""});
  EXPECT_EQ(rig.window.statuses, (std::vector<std::string>{"開始", "COMポートが開けません"}));
  EXPECT_EQ(rig.beeper.Types(), std::vector<uint32_t>{platform::kBeepDefault});
  EXPECT_EQ(rig.window.resets, 1);
  EXPECT_TRUE(rig.Peer().lines.empty());
}

TEST(RunTests, OpensThePortTheWindowChoseAndTakesTheModelFromIt) {
  RunChoice choice;
  choice.portName = "COM3";
  choice.zel7t = true;
  RunRig rig(choice);
  rig.comm.ClockedMode = false;
  rig.comm.ReplyTimeout = 1;
  rig.Peer().replies = {"ERROR", "4"};
  rig.comm.RunTests();
  EXPECT_EQ(rig.opener.Names(), std::vector<std::string>{"COM3"});
  EXPECT_TRUE(rig.comm.ClockedMode);
  EXPECT_EQ(rig.comm.ReplyTimeout, 3000u);
}

TEST(RunTests, AFailingStepEndsTheRunWithItsMessageBeforeTheBinarySwitch) {
  RunRig rig;
  rig.Peer().replies = {"ZEL 1.0", "OK"};  // the card is already in
  rig.comm.RunTests();
  EXPECT_EQ(rig.window.versions, (std::vector<std::string>{"", "ZEL 1.0"}));
  EXPECT_EQ(rig.window.LastStatus(), "カードが既に挿入されています");
  EXPECT_EQ(rig.Peer().lines, (std::vector<std::string>{"VERSION", "MOUNT"}));
  EXPECT_EQ(rig.beeper.Types(), std::vector<uint32_t>{platform::kBeepDefault});
  EXPECT_EQ(rig.window.resets, 1);
  EXPECT_EQ(rig.comm.PortHandle, nullptr);
  EXPECT_FALSE(rig.line->IsOpen());
}

TEST(RunTests, AnAbortEndsTheRunWithOneBeepAndOneReset) {
  RunRig rig;
  AbortRequested.store(true);
  rig.comm.RunTests();
  EXPECT_EQ(rig.window.LastStatus(), "中断されました");
  EXPECT_TRUE(rig.Peer().lines.empty());
  EXPECT_EQ(rig.beeper.Count(), 1);
  EXPECT_EQ(rig.window.resets, 1);
  EXPECT_FALSE(rig.line->IsOpen());
}

TEST(RunTests, TheRecordIsKeptOnTheRunnersThreadAfterTheBeepAndBeforeTheReset) {
  struct Case {
    const char* name;
    std::vector<RecordFailure> failures;  // what the keeper could not keep
  };
  const Case cases[] = {
      {"kept", {}},
      {"not kept", {{"results file", "cannot open r.jsonl: Permission denied"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunRig rig;
    rig.opener.refuse = true;
    struct Seen {
      std::thread::id thread;
      int beeps = 0;
      int resets = -1;
      Outcome outcome = Outcome::Passed;
      int records = 0;
    } seen;
    struct TestKeeper final : RecordKeeper {
      RunRig* rig;
      Seen* seen;
      const Case* c;
      void KeepRecords(RunReport& report) override {
        seen->thread = std::this_thread::get_id();
        seen->beeps = rig->beeper.Count();
        seen->resets = rig->window.resets;
        seen->outcome = report.outcome;
        ++seen->records;
        report.recordFailures.insert(report.recordFailures.end(), c->failures.begin(), c->failures.end());
      }
    } keeper;
    keeper.rig = &rig;
    keeper.seen = &seen;
    keeper.c = &c;
    rig.comm.KeepRecordsWith(&keeper);
    std::thread::id runnersThread;
    std::thread runner([&] {
      runnersThread = std::this_thread::get_id();
      rig.comm.RunTests();
    });
    runner.join();

    EXPECT_EQ(seen.records, 1);
    EXPECT_EQ(seen.thread, runnersThread);
    EXPECT_EQ(seen.beeps, 1);
    EXPECT_EQ(seen.resets, 0);
    EXPECT_EQ(seen.outcome, Outcome::PortNotOpened);
    ASSERT_EQ(rig.window.reports.size(), 1u);
    EXPECT_EQ(rig.window.reports[0].recordFailures, c.failures);
  }
}

TEST(RunTests, ARunPollsTheAbortFlagItWasGivenAndNoOther) {
  // A unit whose card comes at the third mount and whose clock stands: a
  // run that is not aborted goes on past the card to the clock's failure.
  struct Case {
    const char* name;
    bool setOwn;
    bool setShared;
    Outcome outcome;
    const char* status;
  };
  const Case cases[] = {
      {"its own flag set: aborted at the card", true, false, Outcome::Aborted, "中断されました"},
      {"the shared flag set: it goes on to its verdict", false, true, Outcome::StepFailed, "クロックが停止しています"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AbortRequested.store(false);
    std::atomic<bool> own{false};
    sim::SimUnitConfig config;
    config.cardInsertedAfterMounts = 3;
    config.clockStopped = true;
    // The flags are set at the first MOUNT, not before the start, so the run is already under way
    // when it meets them. With only the shared flag set, a run that polled it would report Aborted
    // instead of going on to the stopped clock.
    config.onCommand = [&](const std::string& command) {
      if (command != "MOUNT") return;
      own.store(c.setOwn);
      AbortRequested.store(c.setShared);
    };
    sim::VirtualClock clock;
    zel::testing::LineOpener opener(sim::ConnectSimUnit(clock, config).line);
    zel::testing::RecordingBeeper beeper;
    platform::InlineUiThread uiThread;
    zel::testing::RecordingWindow window;
    TComm runner(CommServices{opener, clock, beeper, uiThread, window, own}, RunChoice{});
    runner.RunTests();
    ASSERT_EQ(window.reports.size(), 1u);
    EXPECT_EQ(window.reports[0].outcome, c.outcome);
    EXPECT_EQ(window.LastStatus(), c.status);
  }
  AbortRequested.store(false);
}

TEST(RunTests, RunsSideBySideEachStopOnlyForTheirOwnAbortFlag) {
  // Three runs on threads of their own, each with its own unit, clock and
  // flag: two held at FORMAT, one waiting for its card. Aborting that one
  // ends it while the other two stay held, then pass.
  zel::testing::TempDir dirs[3];  // a directory each, as the bench gives its sockets
  for (const auto& dir : dirs) {
    dir.Write("TEST.TXT", std::vector<uint8_t>(700, 'A'));
    dir.Write("TEST.BIN", zel::testing::Pattern(900));
  }
  zel::testing::Gate format;  // holds the two at FORMAT
  std::atomic<int> promptMounts{0};
  AbortRequested.store(false);
  // Cleared again once every run has been joined.
  const std::shared_ptr<void> clearSharedFlag(nullptr, [](void*) { AbortRequested.store(false); });
  struct Run {
    sim::VirtualClock clock;
    std::unique_ptr<zel::testing::LineOpener> opener;
    zel::testing::RecordingBeeper beeper;
    platform::InlineUiThread uiThread;
    zel::testing::RecordingWindow window;
    std::atomic<bool> abort{false};
    std::unique_ptr<TComm> runner;
    std::atomic<bool> finished{false};
    std::jthread thread;  // joined first, before what it runs on goes
    void Start() {
      thread = std::jthread([this] {
        runner->RunTests();
        finished.store(true);
      });
    }
  };
  std::vector<std::unique_ptr<Run>> runs;
  for (int i = 0; i < 3; ++i) {
    auto run = std::make_unique<Run>();
    sim::SimUnitConfig config;
    config.cardInsertedAfterMounts = i == 1 ? sim::kNeverInserted : 3;
    config.formatDelayMs = 100;
    config.onCommand = [&, waitsForCard = i == 1](const std::string& command) {
      if (waitsForCard && command == "MOUNT") ++promptMounts;
      if (!waitsForCard && command == "FORMAT") format.Pass();
    };
    run->opener = std::make_unique<zel::testing::LineOpener>(sim::ConnectSimUnit(run->clock, config).line);
    run->runner = std::make_unique<TComm>(
        CommServices{*run->opener, run->clock, run->beeper, run->uiThread, run->window, run->abort},
        RunChoice{"COM" + std::to_string(i + 1), false, dirs[i].Path()});
    runs.push_back(std::move(run));
  }
  // Released on every way out, before the runs are joined; the shared
  // flag too, should a run not poll its own.
  const std::shared_ptr<void> releaseOnExit(nullptr, [&](void*) {
    format.Open();
    runs[1]->abort.store(true);
    AbortRequested.store(true);
  });
  for (auto& run : runs) run->Start();
  ASSERT_TRUE(format.WaitForArrivals(2));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (promptMounts.load() < 4) {  // past the prompt
    ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    std::this_thread::yield();
  }
  runs[1]->abort.store(true);
  while (!runs[1]->finished.load()) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline + std::chrono::seconds(20));
    std::this_thread::yield();
  }
  EXPECT_EQ(runs[1]->runner->Report().outcome, Outcome::Aborted);
  EXPECT_FALSE(runs[0]->finished.load());
  EXPECT_FALSE(runs[2]->finished.load());
  format.Open();
  for (int i : {0, 2}) {
    runs[static_cast<size_t>(i)]->thread.join();
    EXPECT_EQ(runs[static_cast<size_t>(i)]->runner->Report().outcome, Outcome::Passed) << i;
    EXPECT_EQ(runs[static_cast<size_t>(i)]->window.LastStatus(), "完了") << i;
  }
  EXPECT_FALSE(AbortRequested.load());
}
