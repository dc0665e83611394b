// A port that holds the PC's data back, as the server of a remote port can
// for good: how long a text is offered, what an abort does to the wait, a
// command whose line never went out, and where such a run ends. On the
// virtual clock.
#include <gtest/gtest.h>

#include <functional>

#include "comm/abort_flag.h"
#include "support/comm_rig.h"
#include "support/held_line_device.h"
#include "support/scripted_peer.h"
#include "support/time_bound.h"

using namespace zel;
using namespace zel::comm;
using namespace zel::model;
using zel::testing::HeldLineOpener;
using zel::testing::LineHold;
using zel::testing::ScriptedPeer;

namespace {

constexpr int kForGood = 1000000;

// A TComm on the simulated line behind a hold.
struct HeldRig {
  explicit HeldRig(std::shared_ptr<sim::SimPeer> farEnd, bool remote = true)
      : rig(std::move(farEnd)),
        opener(rig.opener, rig.clock, hold),
        comm(CommServices{opener, rig.clock, rig.beeper, rig.uiThread, rig.window}, RunChoice{}) {
    hold->remote = remote;
    AbortRequested.store(false);
  }
  ~HeldRig() { AbortRequested.store(false); }
  uint32_t Now() { return rig.clock.TickCount(); }

  zel::testing::CommRig rig;
  std::shared_ptr<LineHold> hold = std::make_shared<LineHold>();
  HeldLineOpener opener;
  TComm comm;
};

std::string Received(const zel::testing::SilentPeer& peer) { return std::string(peer.bytes.begin(), peer.bytes.end()); }

}  // namespace

TEST(HeldWrites, ALocalPortIsOfferedTheByteAgainButARemoteUnitThatTakesNothingForTheReplyTimeoutDoesNotAnswer) {
  // Each write that takes nothing waits out the port's 2000 ms write timeout.
  struct Case {
    const char* name;
    bool remote;
    int writesTakingNothing;
    int nothingAfterEachByte;
    uint32_t replyTimeoutMs;
    bool sent;
    uint32_t atLeastMs;
    uint32_t belowMs;
  } cases[] = {
      {"local port held for 10 s: waited out", false, 5, 0, 3000, true, 10000, 10100},
      {"remote port held for 2 s, less than the reply time-out: waited out", true, 1, 0, 3000, true, 2000, 2100},
      {"remote port taking a byte every 2 s: waited out", true, 1, 1, 3000, true, 8000, 8100},
      {"remote port held for good: ends after the reply time-out", true, kForGood, 0, 3000, false, 3000, 4100},
      {"remote port held for good, the format's reply time-out", true, kForGood, 0, 20000, false, 20000, 22100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto peer = std::make_shared<zel::testing::SilentPeer>();
    HeldRig held(peer, c.remote);
    ASSERT_TRUE(held.comm.OpenPort("held"));
    held.comm.ReplyTimeout = c.replyTimeoutMs;
    ASSERT_TRUE(held.comm.SendText("MO"));
    held.hold->writesTakingNothing = c.writesTakingNothing;
    held.hold->nothingAfterEachByte = c.nothingAfterEachByte;
    const uint32_t start = held.Now();
    EXPECT_EQ(held.comm.SendText("UNT\r"), c.sent);
    EXPECT_GE(held.Now() - start, c.atLeastMs);
    EXPECT_LT(held.Now() - start, c.belowMs);
    EXPECT_EQ(Received(*peer), c.sent ? "MOUNT\r" : "MO");
  }
}

TEST(HeldWrites, AnAbortEndsTheSendingAtTheFirstWriteThatTookNothingOnAnyPort) {
  for (const bool remote : {false, true}) {
    SCOPED_TRACE(remote ? "remote" : "local");
    auto peer = std::make_shared<zel::testing::SilentPeer>();
    HeldRig held(peer, remote);
    ASSERT_TRUE(held.comm.OpenPort("held"));
    held.comm.ReplyTimeout = 20000;
    held.hold->writesTakingNothing = kForGood;
    AbortRequested.store(true);
    const uint32_t start = held.Now();
    EXPECT_FALSE(held.comm.SendText("FORMAT\r"));
    EXPECT_EQ(held.hold->fruitlessWrites, 1);
    EXPECT_LT(held.Now() - start, 2100u);
    EXPECT_TRUE(peer->bytes.empty());
  }
}

TEST(HeldWrites, ACommandWhoseLineDidNotGoOutEndsWithoutAnErrorNumberAndWithoutAWaitForItsReply) {
  struct Case {
    const char* name;
    bool abort;
    uint32_t belowMs;  // a wait for the reply would add the 3000 ms reply time-out
  } cases[] = {{"the remote unit takes nothing", false, 4100}, {"an abort", true, 2100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto peer = std::make_shared<ScriptedPeer>();
    HeldRig held(peer);
    ASSERT_TRUE(held.comm.OpenPort("held"));
    held.hold->writesTakingNothing = kForGood;
    AbortRequested.store(c.abort);
    std::string reply = "unchanged";
    const uint32_t start = held.Now();
    EXPECT_EQ(held.comm.TextCommand("VERSION", reply, true), kNoErrorNumber);
    EXPECT_LT(held.Now() - start, c.belowMs);
    EXPECT_EQ(reply, "unchanged");
    EXPECT_TRUE(peer->lines.empty());
  }
}

TEST(HeldWrites, ARemoteUnitThatStopsTakingDataEndsTheRunAtItsStepWithThatStepsMessage) {
  struct Case {
    const char* name;
    int mountsBeforeTheHold;  // the hold begins once the unit has had these
    std::vector<std::optional<std::string>> replies;
    std::vector<std::string> lines;
    StepId failedStep;
    const char* message;
  } cases[] = {
      {"from the start", -1, {}, {}, StepId::CheckVersion, "バージョン取得中にエラーが発生しました(-1)"},
      {"while the card is awaited",
       2,
       {"ZEL 1.0", "ERROR", "2", "ERROR", "2"},
       {"VERSION", "MOUNT", "GETERR", "MOUNT", "GETERR"},
       StepId::CheckCardInsertion,
       "挿抜テスト中にエラーが発生しました(-1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto peer = std::make_shared<ScriptedPeer>();
    peer->replies.assign(c.replies.begin(), c.replies.end());
    HeldRig held(peer);
    if (c.mountsBeforeTheHold < 0) held.hold->writesTakingNothing = kForGood;
    int mounts = 0;
    peer->onLine = [&](const std::string& line) {
      if (line == "GETERR" && ++mounts == c.mountsBeforeTheHold) held.hold->writesTakingNothing = kForGood;
    };
    const uint32_t start = held.Now();
    held.comm.RunTests();
    ASSERT_EQ(held.rig.window.reports.size(), 1u);
    const RunReport& report = held.rig.window.reports[0];
    EXPECT_EQ(report.outcome, Outcome::StepFailed);
    EXPECT_EQ(report.failedStep, c.failedStep);
    EXPECT_EQ(report.finalStatus, c.message);
    EXPECT_EQ(peer->lines, c.lines);
    // The mounts' pauses, and one reply time-out's worth of writes taking nothing.
    EXPECT_LT(held.Now() - start, 2 * 1000u + 4100u);
  }
}

TEST(OpenPort, ASettingsRefusalTheDeviceCanExplainIsTheReasonReported) {
  HeldRig held(std::make_shared<zel::testing::SilentPeer>());
  held.hold->settingsRefusal = "the server set 9600 baud, not 19200 baud";
  EXPECT_FALSE(held.comm.OpenPort("held"));
  EXPECT_EQ(held.comm.PortHandle, nullptr);
  EXPECT_EQ(held.comm.Report().portFailure, "the server set 9600 baud, not 19200 baud");
}

TEST(HeldWrites, InClockedModeACommandThatAnAbortKeptFromGoingOutEndsAtOnceWithRtsLow) {
  // Without DSR the first byte's wait runs out; with an abort asked for,
  // the command neither goes on byte by byte nor waits for a reply.
  auto peer = std::make_shared<ScriptedPeer>();
  zel::testing::CommRig rig(peer, true);
  ASSERT_TRUE(rig.Open());
  rig.line->dsrNever = true;
  AbortRequested.store(true);
  std::string reply = "unchanged";
  const uint32_t start = rig.clock.TickCount();
  EXPECT_EQ(rig.comm.TextCommand("VERSION", reply, false), kNoErrorNumber);
  AbortRequested.store(false);
  EXPECT_LT(rig.ElapsedMs(start), 5100u);
  EXPECT_EQ(reply, "unchanged");
  EXPECT_FALSE(rig.line->Rts());
}

TEST(HeldWrites, EveryOperationEndsWhenItsLimitIsReachedNotOneAttemptLater) {
  // On a port that takes and brings nothing, each write attempt waits out
  // the port's 2000 ms write timeout and each read its 1000 ms read
  // timeout: the limits (a reply timeout of four seconds here) are whole
  // numbers of attempts, so the operation ends right on its limit.
  struct Case {
    const char* name;
    std::function<bool(TComm&)> operation;
    uint32_t limitMs;
  } cases[] = {
      {"a block to send, four seconds",
       [](TComm& comm) {
         const uint8_t block[] = {1, 2, 3};
         return comm.SendBlock(block, 3);
       },
       4000},
      {"a block to receive, five seconds",
       [](TComm& comm) {
         uint8_t block[3] = {};
         return comm.ReceiveBlock(block, 3);
       },
       5000},
      {"a reply line, the reply timeout",
       [](TComm& comm) {
         std::string line;
         return comm.ReceiveLine(line);
       },
       4000},
      {"counted bytes, the reply timeout",
       [](TComm& comm) {
         uint8_t bytes[3] = {};
         return comm.ReceiveCounted(bytes, 3);
       },
       4000},
      {"a text on a remote port, the reply timeout", [](TComm& comm) { return comm.SendText("MOUNT\r"); }, 4000},
      {"bytes on a remote port, the reply timeout",
       [](TComm& comm) {
         const uint8_t bytes[] = {0x82, 0x7D};
         return comm.SendBytes(bytes, 2);
       },
       4000},
  };
  // A remote port held for good is offered a byte without end if the limit
  // is lost.
  const zel::testing::TimeBound bound(std::chrono::seconds(10));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto peer = std::make_shared<zel::testing::SilentPeer>();
    HeldRig held(peer, true);
    ASSERT_TRUE(held.comm.OpenPort("held"));
    held.comm.ReplyTimeout = 4000;
    held.hold->writesTakingNothing = kForGood;
    const uint32_t start = held.Now();
    EXPECT_FALSE(c.operation(held.comm));
    EXPECT_GE(held.Now() - start, c.limitMs);
    EXPECT_LT(held.Now() - start, c.limitMs + 100);
  }
}
