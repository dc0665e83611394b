// Whole runs of TComm on a port on a network device server, against a
// scripted server on loopback, in real time: the open as bytes on the
// wire, a server that goes away in the middle of a step, and the ZEL7T
// refused before any line moves.
#include <gtest/gtest.h>

#include <chrono>

#include "comm/abort_flag.h"
#include "comm/comm.h"
#include "platform/clock.h"
#include "ports/port_opener.h"
#include "support/comm_rig.h"
#include "support/rfc2217_script.h"
#include "support/scripted_telnet_server.h"
#include "support/temp_dir.h"
#include "support/waits.h"

using namespace zel;
using zel::testing::Bytes;
using zel::testing::ScriptedTelnetServer;
using namespace zel::testing;

namespace {

struct RemoteRun {
  explicit RemoteRun(const ScriptedTelnetServer& server, bool zel7t = false)
      : comm(comm::CommServices{opener, clock, beeper, uiThread, window}, Choice(server, zel7t, dir)) {
    AbortRequested.store(false);
  }

  // Runs on this thread; how long it took.
  int64_t Run() {
    const auto start = std::chrono::steady_clock::now();
    comm.RunTests();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  }
  const model::RunReport& Report() const { return window.reports.at(0); }

  zel::testing::TempDir dir;
  ports::PortOpener opener;
  platform::SystemClock clock;
  zel::testing::RecordingBeeper beeper;
  platform::InlineUiThread uiThread;
  zel::testing::RecordingWindow window;
  comm::TComm comm;

 private:
  static comm::RunChoice Choice(const ScriptedTelnetServer& server, bool zel7t, const zel::testing::TempDir& dir) {
    comm::RunChoice choice;
    choice.portName = server.Name();
    choice.zel7t = zel7t;
    choice.directory = dir.Path();
    return choice;
  }
};

}  // namespace

TEST(RemoteRun, AServerGoneInTheMiddleOfAStepEndsTheRunThereAtOnce) {
  struct Case {
    const char* name;
    Bytes replyBeforeGoing;
    bool reset;
  } cases[] = {
      {"closed while the reply was awaited", {}, false},
      {"reset while the reply was awaited", {}, true},
      {"closed halfway through the reply", {'E', 'R'}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedTelnetServer server;
    RunOpening(server);
    server.ExpectText("VERSION\r").SendText("ZEL 1.0\r").ExpectText("MOUNT\r");
    // The runner is waiting in a read when the server goes.
    const pid_t runner = zel::testing::ThisThreadId();
    server.Until([runner] { return zel::testing::WaitsInPoll(runner); }).Send(c.replyBeforeGoing).Close(c.reset);
    server.Start();
    RemoteRun run(server);
    const int64_t elapsed = run.Run();

    const model::RunReport& report = run.Report();
    EXPECT_EQ(report.outcome, model::Outcome::StepFailed);
    EXPECT_EQ(report.failedStep, model::StepId::CheckCardInsertion);
    EXPECT_EQ(report.finalStatus, "通信エラー");
    EXPECT_EQ(report.version, "ZEL 1.0");
    ASSERT_EQ(report.steps.size(), 2u);
    EXPECT_TRUE(report.steps[0].passed);
    EXPECT_EQ(run.beeper.Types(), std::vector<uint32_t>{platform::kBeepDefault});
    EXPECT_EQ(run.window.resets, 1);
    // Waiting out the reply time-out (3000 ms) instead would take longer.
    EXPECT_LT(elapsed, 1300);
    EXPECT_TRUE(server.WaitPlayed(1000));
  }
}

TEST(RemoteRun, TheZel7tIsRefusedBeforeAnyLineMoves) {
  ScriptedTelnetServer server;
  // Nothing after the open: no settings, no DTR, RTS or break.
  Opening(server);
  server.Start();
  RemoteRun run(server, true);
  run.Run();
  const model::RunReport& report = run.Report();
  EXPECT_EQ(report.outcome, model::Outcome::PortNotOpened);
  EXPECT_EQ(report.portFailure, "ZEL7T needs a local serial port");
  EXPECT_TRUE(report.steps.empty());
  EXPECT_EQ(run.window.statuses, (std::vector<std::string>{"開始", "COMポートが開けません"}));
  EXPECT_EQ(run.window.resets, 1);
  EXPECT_EQ(run.comm.PortHandle, nullptr);
  EXPECT_TRUE(server.WaitPlayed(1000));
  const Bytes received = server.Finish();
  EXPECT_EQ(received.size(), kOffers.size() + kModemStateMask.size());
}

TEST(RemoteRun, AServerThatSetsAnotherRateIsAnOpenFailureWithItsReason) {
  ScriptedTelnetServer server;
  // Left at 9600 baud: the unit would look garbled, not absent.
  Opening(server).Expect(kUnitSettings).Send(SettingsSet(9600, 8, 1, 1));
  server.Start();
  RemoteRun run(server);
  run.Run();
  const model::RunReport& report = run.Report();
  EXPECT_EQ(report.outcome, model::Outcome::PortNotOpened);
  EXPECT_EQ(report.portFailure, "the server set 9600 baud, not 19200 baud");
  EXPECT_TRUE(report.steps.empty());
  EXPECT_EQ(run.window.statuses, (std::vector<std::string>{"開始", "COMポートが開けません"}));
  EXPECT_EQ(run.comm.PortHandle, nullptr);
  EXPECT_TRUE(server.WaitPlayed(1000));
}
