// The run as a whole: what it shows, that it ends with one beep and one
// window reset on every path, and that it closes the port.
#include <gtest/gtest.h>

#include <thread>

#include "comm/abort_flag.h"
#include "sim/sim_unit.h"
#include "support/comm_rig.h"
#include "support/scripted_peer.h"

using namespace zel;
using namespace zel::comm;
using zel::testing::CommRig;
using zel::testing::ScriptedPeer;

namespace {

struct RunRig : CommRig {
  explicit RunRig(RunChoice choice = {})
      : CommRig(std::make_shared<ScriptedPeer>(), choice.zel7t, choice) {
    AbortRequested.store(false);
  }
  ~RunRig() { AbortRequested.store(false); }
  ScriptedPeer& Peer() { return static_cast<ScriptedPeer&>(*peer); }
};

}  // namespace

TEST(RunTests, APortThatCannotBeOpenedEndsTheRunAtOnce) {
  RunRig rig;
  rig.opener.refuse = true;
  rig.comm.RunTests();
  EXPECT_EQ(rig.window.versions, std::vector<std::string>{""});
  EXPECT_EQ(rig.window.statuses, (std::vector<std::string>{"開始", "COMポートが開けません"}));
  EXPECT_EQ(rig.beeper.beeps, std::vector<uint32_t>{platform::kBeepDefault});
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
  EXPECT_EQ(rig.opener.names, std::vector<std::string>{"COM3"});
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
  EXPECT_EQ(rig.beeper.beeps, std::vector<uint32_t>{platform::kBeepDefault});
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
  EXPECT_EQ(rig.beeper.beeps.size(), 1u);
  EXPECT_EQ(rig.window.resets, 1);
  EXPECT_FALSE(rig.line->IsOpen());
}

TEST(RunTests, RunsOnItsOwnThreadAndIsJoinedWhenReleased) {
  auto rig = std::make_unique<RunRig>();
  rig->opener.refuse = true;
  const std::thread::id testThread = std::this_thread::get_id();
  std::thread::id runThread;
  struct ThreadCheckingWindow final : RunnerWindow {
    std::thread::id* seen;
    void SetStatusCaption(const std::string&) override { *seen = std::this_thread::get_id(); }
    void SetVersionCaption(const std::string&) override {}
    void ResetAfterRun(const RunReport&) override {}
  } window;
  window.seen = &runThread;
  {
    TComm runner(CommServices{rig->opener, rig->clock, rig->beeper, rig->uiThread, window}, RunChoice{});
    runner.Start();
  }  // released: joined here
  EXPECT_NE(runThread, std::thread::id());
  EXPECT_NE(runThread, testThread);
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
