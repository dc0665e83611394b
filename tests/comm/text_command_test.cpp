// The text command exchange against scripted replies, in both transports:
// the result, the reply, the lines the unit received, and RTS on return.
#include <gtest/gtest.h>

#include "support/comm_rig.h"
#include "support/scripted_peer.h"
#include "support/transport_name.h"

using namespace zel;
using namespace zel::comm;
using namespace zel::model;
using zel::testing::CommRig;
using zel::testing::ScriptedPeer;

namespace {

using Replies = std::vector<std::optional<std::string>>;
using Lines = std::vector<std::string>;

// One row of the table: what the peer answers to each line in turn, and what must hold once the
// call returns. A nullopt among the replies is a line the peer leaves unanswered.
struct Case {
  const char* name;
  Replies replies;
  int result;
  const char* reply;  // the caller's reply afterwards ("unchanged" = as it was)
  Lines sent;
};

const std::vector<Case>& Cases() {
  // Each row has as many replies as sent lines, because one reply is used up per line. In the
  // third row VERSION gets ERROR, GETERR gets 9, MOUNT gets OK and the second VERSION gets OK.
  // Only error 9 leads to a MOUNT, and only once: a second 9 after the repeat is returned as it
  // is. When the later GETERR itself answers ERROR, the 9 already known stands.
  static const std::vector<Case> cases = {
      {"success", {"V1.2"}, 0, "V1.2", {"VERSION"}},
      {"error 2", {"ERROR", "2"}, 2, "unchanged", {"VERSION", "GETERR"}},
      {"error 9, remount, repeat passes", {"ERROR", "9", "OK", "OK"}, 0, "OK",
       {"VERSION", "GETERR", "MOUNT", "VERSION"}},
      {"error 9, remount, repeat fails with 9", {"ERROR", "9", "OK", "ERROR", "9"}, 9, "unchanged",
       {"VERSION", "GETERR", "MOUNT", "VERSION", "GETERR"}},
      {"error 9, repeat fails with GETERR ERROR", {"ERROR", "9", "OK", "ERROR", "ERROR"}, 9, "unchanged",
       {"VERSION", "GETERR", "MOUNT", "VERSION", "GETERR"}},
      {"error 9, remount fails with 5", {"ERROR", "9", "ERROR", "5"}, 5, "unchanged",
       {"VERSION", "GETERR", "MOUNT", "GETERR"}},
      {"error 9, remount fails, GETERR ERROR", {"ERROR", "9", "ERROR", "ERROR"}, 9, "unchanged",
       {"VERSION", "GETERR", "MOUNT", "GETERR"}},
      {"GETERR answers ERROR", {"ERROR", "ERROR"}, -1, "unchanged", {"VERSION", "GETERR"}},
      // The unit said ERROR: an error number of 0 must not pass for success.
      {"GETERR answers 0", {"ERROR", "0"}, -1, "unchanged", {"VERSION", "GETERR"}},
      {"GETERR answers no number", {"ERROR", "abc"}, -1, "unchanged", {"VERSION", "GETERR"}},
      {"GETERR answers a huge number", {"ERROR", "99999999999999999999"}, -1, "unchanged", {"VERSION", "GETERR"}},
      {"GETERR is not answered", {"ERROR", std::nullopt}, -1, "unchanged", {"VERSION", "GETERR"}},
      {"remount GETERR answers 0", {"ERROR", "9", "ERROR", "0"}, -1, "unchanged",
       {"VERSION", "GETERR", "MOUNT", "GETERR"}},
      {"no reply counts as an empty reply", {std::nullopt}, 0, "", {"VERSION"}},
      {"lower-case error is a reply", {"error"}, 0, "error", {"VERSION"}},
  };
  return cases;
}

}  // namespace

class TextCommandCases : public ::testing::TestWithParam<bool> {};

// Bool() runs the whole table twice, first with clocked false, then with clocked true.
INSTANTIATE_TEST_SUITE_P(Transport, TextCommandCases, ::testing::Bool(), zel::testing::TransportName);

TEST_P(TextCommandCases, GivesTheReplyOrTheUnitsErrorNumberAfterTheLinesItTookToGetIt) {
  const bool clocked = GetParam();
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    // Every row gets its own peer and rig, so no leftover reply, recorded line or RTS level can
    // carry over from the row before.
    auto peer = std::make_shared<ScriptedPeer>();
    peer->replies.assign(c.replies.begin(), c.replies.end());
    CommRig rig(peer, clocked);
    ASSERT_TRUE(rig.Open());
    // The text is a marker: a call that fails must leave it alone. An empty string would not do,
    // since the unanswered row expects the call to store an empty reply.
    std::string reply = "unchanged";
    EXPECT_EQ(rig.comm.TextCommand("VERSION", reply, true), c.result);
    EXPECT_EQ(reply, c.reply);
    EXPECT_EQ(peer->lines, c.sent);
    EXPECT_FALSE(rig.line->Rts()) << "RTS is low after every released exchange";
  }
}

TEST(TextCommand, InClockedModeWithoutReleaseKeepsRtsHighAfterASuccessfulReply) {
  auto peer = std::make_shared<ScriptedPeer>();
  peer->replies = {"37"};
  CommRig rig(peer, true);
  ASSERT_TRUE(rig.Open());
  std::string reply;
  EXPECT_EQ(rig.comm.TextCommand("READ 1 512", reply, false), 0);
  EXPECT_EQ(reply, "37");
  // The last argument was false, so the line is still held after the reply; with true the same
  // success leaves RTS low, as the table test checks.
  EXPECT_TRUE(rig.line->Rts());
}

TEST(TextCommand, InClockedModeFramesEveryLineWithRts) {
  // ERROR, GETERR 9, MOUNT OK, repeat OK: four exchanges, each its own RTS frame.
  auto peer = std::make_shared<ScriptedPeer>();
  peer->replies = {"ERROR", "9", "OK", "OK"};
  CommRig rig(peer, true);
  ASSERT_TRUE(rig.Open());
  // Recording starts after Open, so level changes made while opening the port are not counted as
  // frames.
  rig.line->recordEvents = true;
  std::string reply;
  ASSERT_EQ(rig.comm.TextCommand("FORMAT", reply, true), 0);
  int risingEdges = 0;
  bool rts = false;
  for (const auto& event : rig.line->events) {
    // Only a step from low to high counts, so several events in a row with RTS high are one frame:
    // levels high, high, low, high give 2.
    if (event.rts && !rts) ++risingEdges;
    rts = event.rts;
  }
  EXPECT_EQ(risingEdges, 4);
  // The level of the last event must be low, which shows that the fourth frame was closed too.
  EXPECT_FALSE(rts);
}

TEST(TextCommand, EveryLineWaitsUpToTheReplyTimeout) {
  // A unit that answers nothing: the command's own line waits for the
  // whole limit, then the empty reply counts.
  auto peer = std::make_shared<ScriptedPeer>();
  peer->replies = {std::nullopt};
  CommRig rig(peer);
  ASSERT_TRUE(rig.Open());
  rig.comm.ReplyTimeout = 20000;
  std::string reply = "x";
  const uint32_t start = rig.clock.TickCount();
  EXPECT_EQ(rig.comm.TextCommand("FORMAT", reply, true), 0);
  EXPECT_EQ(reply, "");
  EXPECT_GE(rig.ElapsedMs(start), 20000u);
  // The upper bound leaves 1.1 s beyond the one wait. A second full wait, for a repeat or a
  // GETERR, would take the total to 40 s and fail here.
  EXPECT_LE(rig.ElapsedMs(start), 21100u);
}

TEST(TextCommand, ALateReplyWithinTheLimitIsTaken) {
  auto peer = std::make_shared<ScriptedPeer>();
  peer->replies = {"OK"};
  // This is 2.5 s. ReplyTimeout is not set in this test, so its initial value has to stay above
  // that for the reply to be taken.
  peer->replyDelayMicros = 2500 * 1000;
  CommRig rig(peer);
  ASSERT_TRUE(rig.Open());
  std::string reply;
  EXPECT_EQ(rig.comm.TextCommand("MOUNT", reply, true), 0);
  EXPECT_EQ(reply, "OK");
}
