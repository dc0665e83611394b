// The device checks against scripted replies: each step's main path, its
// failure messages, its abort checks, and its timing on the virtual clock.
#include <gtest/gtest.h>

#include "comm/abort_flag.h"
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
using Step = bool (TComm::*)();

// The rig's clock starts at 9 April 2001, 07:05:03.
constexpr const char* kSetTime = "SETTIME 2001/4/9 7:5:3";

// AbortRequested is one flag shared by the whole process, so the rig clears it on the way in and
// again on the way out. A test that raises it, or leaves early on a failed ASSERT, then cannot
// abort the steps of the next one.
struct StepRig : CommRig {
  explicit StepRig(const Replies& replies, bool clocked = false)
      : CommRig(std::make_shared<ScriptedPeer>(), clocked) {
    // Answers are used up in order, one for each line the step sends: "" is a bare carriage return
    // and nullopt leaves the step to its time-out.
    Peer().replies.assign(replies.begin(), replies.end());
    AbortRequested.store(false);
    // GoogleTest's ASSERT macros cannot be used in a constructor, so a failed open is recorded
    // here and the test body still runs.
    EXPECT_TRUE(Open());
  }
  ~StepRig() { AbortRequested.store(false); }
  // The cast holds because the constructor always hands CommRig a ScriptedPeer.
  ScriptedPeer& Peer() { return static_cast<ScriptedPeer&>(*peer); }
};

// `sent` is the complete list of lines in order, so a surplus command fails a case just as a
// missing one does. `lastStatus` is only the final caption; a step that passes leaves its title or
// prompt standing there.
struct Case {
  const char* name;
  Replies replies;
  bool result;
  const char* lastStatus;
  Lines sent;
};

// Each case gets a rig of its own, so unused replies, captions and elapsed time never reach the
// next case.
void RunCases(Step step, const std::vector<Case>& cases, bool clocked) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StepRig rig(c.replies, clocked);
    EXPECT_EQ((rig.comm.*step)(), c.result);
    EXPECT_EQ(rig.window.LastStatus(), c.lastStatus);
    EXPECT_EQ(rig.Peer().lines, c.sent);
    // On the clocked transport RTS has to be low again after the step, whether it passed or
    // failed.
    if (clocked) {
      EXPECT_FALSE(rig.line->Rts());
    }
  }
}

// The parameter is handed to the rigs as `clocked`, so every TEST_P here runs once on each
// transport.
class CheckSteps : public ::testing::TestWithParam<bool> {};

}  // namespace

INSTANTIATE_TEST_SUITE_P(Transport, CheckSteps, ::testing::Bool(), zel::testing::TransportName);

// An ERROR reply makes the step send GETERR, and the answer to that is the number in the message:
// {"ERROR", "3"} ends in (3). If GETERR is itself answered with ERROR there is no number, and the
// message shows -1.
TEST_P(CheckSteps, CheckVersionPassesOnAnyReplyAndFailsOnlyWithAnError) {
  RunCases(&TComm::CheckVersion,
           {
               {"version shown", {"ZEL 2.10"}, true, "バージョン取得中...", {"VERSION"}},
               {"bare carriage return", {""}, true, "バージョン取得中...", {"VERSION"}},
               {"no reply", {std::nullopt}, true, "バージョン取得中...", {"VERSION"}},
               {"error 3", {"ERROR", "3"}, false, "バージョン取得中にエラーが発生しました(3)", {"VERSION", "GETERR"}},
               {"no error number", {"ERROR", "ERROR"}, false, "バージョン取得中にエラーが発生しました(-1)",
                {"VERSION", "GETERR"}},
           },
           GetParam());
}

// The status caption is the same for all three replies, so only the recorded version captions can
// tell them apart.
TEST(CheckVersion, ShowsTheReplyAsItArrivedOnTheVersionLine) {
  struct Case {
    Replies replies;
    const char* version;
  } cases[] = {{{"ZEL 2.10"}, "ZEL 2.10"}, {{""}, ""}, {{std::nullopt}, ""}};
  for (const Case& c : cases) {
    StepRig rig(c.replies);
    ASSERT_TRUE(rig.comm.CheckVersion());
    EXPECT_EQ(rig.window.versions, std::vector<std::string>{c.version});
  }
  // Cut off by the time-out: shown as far as it came.
  StepRig rig({std::nullopt});
  // The text is on the line before VERSION is sent, so the step must not throw away input that is
  // already waiting.
  rig.line->Send("ZEL 2");
  ASSERT_TRUE(rig.comm.CheckVersion());
  EXPECT_EQ(rig.window.versions, std::vector<std::string>{"ZEL 2"});
}

// Error 2 is the one error that counts as an empty slot and keeps the step polling. After three of
// them the prompt appears, and from then on a reply such as BUSY is waited out, while before the
// prompt it ends the step. Any other error number fails the step on either side of the prompt.
TEST_P(CheckSteps, CheckCardInsertionWantsAnEmptySlotThenTheCardAfterThePrompt) {
  const Replies noCard = {"ERROR", "2"};
  auto times = [](Replies unit, int n) {
    Replies all;
    for (int i = 0; i < n; ++i) all.insert(all.end(), unit.begin(), unit.end());
    return all;
  };
  // The lines that belong to `times(noCard, n)`: each MOUNT answered with ERROR is followed by a
  // GETERR, so n rounds use 2n replies and send 2n lines.
  auto mounts = [](int n) {
    Lines all;
    for (int i = 0; i < n; ++i) {
      all.push_back("MOUNT");
      all.push_back("GETERR");
    }
    return all;
  };
  Replies late = times(noCard, 5);
  late.push_back("OK");
  Lines lateSent = mounts(5);
  lateSent.push_back("MOUNT");
  Replies busyAfterPrompt = times(noCard, 3);
  busyAfterPrompt.push_back("BUSY");
  busyAfterPrompt.push_back("OK");
  Lines busySent = mounts(3);
  // BUSY and OK are no ERROR, so neither of these two mounts is followed by a GETERR.
  busySent.insert(busySent.end(), {"MOUNT", "MOUNT"});
  // Four empty rounds and the one with error 7 make five MOUNT and GETERR pairs, hence `mounts(5)`
  // in the table.
  Replies errorAfterPrompt = times(noCard, 4);
  errorAfterPrompt.insert(errorAfterPrompt.end(), {"ERROR", "7"});
  RunCases(&TComm::CheckCardInsertion,
           {
               {"card already in", {"OK"}, false, "カードが既に挿入されています", {"MOUNT"}},
               {"inserted after the prompt", late, true, "カードを挿入してください", lateSent},
               {"a reply other than OK after the prompt waits on", busyAfterPrompt, true, "カードを挿入してください",
                busySent},
               {"error 5 before the prompt", {"ERROR", "5"}, false, "挿抜テスト中にエラーが発生しました(5)",
                {"MOUNT", "GETERR"}},
               {"no error number", {"ERROR", "ERROR"}, false, "挿抜テスト中にエラーが発生しました(-1)",
                {"MOUNT", "GETERR"}},
               {"a reply other than OK before the prompt", {"BUSY"}, false, "通信エラー", {"MOUNT"}},
               {"error 7 after the prompt", errorAfterPrompt, false, "挿抜テスト中にエラーが発生しました(7)",
                mounts(5)},
           },
           GetParam());
}

TEST(CheckCardInsertion, MountsOnceASecondAndPromptsWithTheQuestionBeepAfterThree) {
  Replies replies;
  for (int i = 0; i < 6; ++i) replies.insert(replies.end(), {"ERROR", "2"});
  replies.push_back("OK");
  StepRig rig(replies);
  ASSERT_TRUE(rig.comm.CheckCardInsertion());
  EXPECT_EQ(rig.beeper.Types(), std::vector<uint32_t>{platform::kBeepQuestion});
  EXPECT_EQ(rig.window.statuses, (std::vector<std::string>{"挿抜テスト中です...", "カードを挿入してください"}));
  std::vector<uint64_t> mountTimes;
  for (size_t i = 0; i < rig.Peer().lines.size(); ++i) {
    if (rig.Peer().lines[i] == "MOUNT") mountTimes.push_back(rig.Peer().lineMicros[i]);
  }
  ASSERT_EQ(mountTimes.size(), 7u);
  for (size_t i = 1; i < mountTimes.size(); ++i) {
    EXPECT_GE(mountTimes[i] - mountTimes[i - 1], 1000000u);
    EXPECT_LT(mountTimes[i] - mountTimes[i - 1], 1100000u);
  }
  EXPECT_EQ(rig.clock.SleptMilliseconds(), 6000u);
}

TEST(CheckCardInsertion, AnAbortWhileWaitingForTheCardEndsTheStepAtItsNextCheck) {
  Replies replies;
  for (int i = 0; i < 6; ++i) replies.insert(replies.end(), {"ERROR", "2"});
  StepRig rig(replies);
  int mounts = 0;
  rig.Peer().onLine = [&mounts](const std::string& line) {
    // The sixth mount lies well past the prompt, so the abort falls in the waiting phase. A
    // seventh MOUNT would show up in the count below.
    if (line == "MOUNT" && ++mounts == 6) AbortRequested.store(true);
  };
  EXPECT_FALSE(rig.comm.CheckCardInsertion());
  EXPECT_EQ(rig.window.LastStatus(), "中断されました");
  EXPECT_EQ(mounts, 6);
}

TEST(CheckClock, SetsThePcsLocalTimeInPlainDecimal) {
  StepRig rig({"OK", "7:05:03", "7:05:06"});
  ASSERT_TRUE(rig.comm.CheckClock());
  ASSERT_FALSE(rig.Peer().lines.empty());
  EXPECT_EQ(rig.Peer().lines[0], kSetTime);
  // The abort test further down finds no sleep up to the first GETTIME, so the 3100 ms all come
  // after it. That is long enough for a readout in whole seconds to change.
  EXPECT_EQ(rig.clock.SleptMilliseconds(), 3100u);
}

// The date has to be chosen here, so the test builds its own clock and TComm instead of using
// StepRig. Only the seconds have a single digit, the place where padding would show.
TEST(CheckClock, SetTimeCarriesEveryFieldWithoutLeadingZeros) {
  auto peer = std::make_shared<ScriptedPeer>();
  // "a" and "b" are no times at all; the step only needs the two readings to differ.
  peer->replies = {"OK", "a", "b"};
  sim::VirtualClock clock(0, platform::LocalTime{2026, 12, 31, 23, 59, 8});
  auto line = std::make_shared<sim::SimLine>(clock, peer);
  zel::testing::LineOpener opener(line);
  zel::testing::RecordingBeeper beeper;
  zel::testing::RecordingWindow window;
  platform::InlineUiThread uiThread;
  TComm comm(CommServices{opener, clock, beeper, uiThread, window}, RunChoice{});
  ASSERT_TRUE(comm.OpenPort("sim"));
  ASSERT_TRUE(comm.CheckClock());
  EXPECT_EQ(peer->lines[0], "SETTIME 2026/12/31 23:59:8");
}

// The message tells which command failed: an error on SETTIME and one on GETTIME are worded
// differently, and only an ERROR reply adds a number.
TEST_P(CheckSteps, CheckClockPassesOnlyWhenTheSetClockReadsDifferentlyLater) {
  RunCases(&TComm::CheckClock,
           {
               {"clock runs", {"OK", "t1", "t2"}, true, "RTC をテスト中です...", {kSetTime, "GETTIME", "GETTIME"}},
               {"clock stopped", {"OK", "t1", "t1"}, false, "クロックが停止しています", {kSetTime, "GETTIME", "GETTIME"}},
               {"SETTIME error 4", {"ERROR", "4"}, false, "RTC テスト中にエラーが発生しました(4)", {kSetTime, "GETERR"}},
               {"SETTIME not OK", {"NG"}, false, "RTC テスト中に通信エラーが発生しました", {kSetTime}},
               {"first GETTIME error 3", {"OK", "ERROR", "3"}, false, "RTC テスト中に通信エラーが発生しました(3)",
                {kSetTime, "GETTIME", "GETERR"}},
               {"second GETTIME without error number", {"OK", "t1", "ERROR", "ERROR"}, false,
                "RTC テスト中に通信エラーが発生しました(-1)", {kSetTime, "GETTIME", "GETTIME", "GETERR"}},
           },
           GetParam());
}

TEST(CheckClock, HasNoAbortCheckOnEntryButChecksWhileTheClockRuns) {
  StepRig rig({"OK", "t1"});
  // Raised before the step starts, yet SETTIME and the first GETTIME still go out; the abort is
  // noticed before any sleeping begins.
  AbortRequested.store(true);
  EXPECT_FALSE(rig.comm.CheckClock());
  EXPECT_EQ(rig.window.LastStatus(), "中断されました");
  ASSERT_EQ(rig.Peer().lines.size(), 2u);
  EXPECT_EQ(rig.Peer().lines[1], "GETTIME");
  EXPECT_EQ(rig.clock.SleptMilliseconds(), 0u);
}

TEST_P(CheckSteps, FormatCardPassesOnlyWhenBothTheFormatAndTheMountAnswerOk) {
  RunCases(&TComm::FormatCard,
           {
               {"formatted and mounted", {"OK", "OK"}, true, "フォーマット中です...", {"FORMAT", "MOUNT"}},
               {"FORMAT error 6", {"ERROR", "6"}, false, "フォーマット中にエラーが発生しました(6)",
                {"FORMAT", "GETERR"}},
               {"FORMAT not OK", {"NG"}, false, "フォーマット中に通信エラーが発生しました", {"FORMAT"}},
               {"MOUNT error 2", {"OK", "ERROR", "2"}, false, "マウントエラーが発生しました(2)",
                {"FORMAT", "MOUNT", "GETERR"}},
               {"MOUNT not OK", {"OK", "NG"}, false, "マウントに失敗", {"FORMAT", "MOUNT"}},
           },
           GetParam());
}

TEST(FormatCard, WaitsTwentySecondsForFormatButTheUsualThreeForTheMount) {
  StepRig rig({"OK", "OK"});
  // The delay lies between the two limits, so FORMAT gets its OK and the MOUNT after it runs into
  // its time-out.
  rig.Peer().replyDelayMicros = 15 * 1000 * 1000;  // both replies come after 15 s
  EXPECT_FALSE(rig.comm.FormatCard());
  EXPECT_EQ(rig.window.LastStatus(), "マウントに失敗");
  // The longer limit must be taken back after FORMAT, or every later command would wait as long.
  EXPECT_EQ(rig.comm.ReplyTimeout, 3000u);
}

TEST(FormatCard, TheLongLimitCoversTheErrorFetchInsideTheFormatCommand) {
  // Error 9 makes the command mount the card and repeat itself: FORMAT gets ERROR, GETERR gets 9,
  // MOUNT gets OK, the second FORMAT gets OK. The last OK answers the step's own MOUNT.
  StepRig rig({"ERROR", "9", "OK", "OK", "OK"});
  rig.Peer().replyDelayMicros = 10 * 1000 * 1000;
  rig.Peer().onLine = [&rig](const std::string& line) {
    // The MOUNT inside the recovery is the third line and must still take 10 s. Only the fifth
    // line, the step's own MOUNT under the short limit, is answered at once.
    if (line == "MOUNT" && rig.Peer().lines.size() > 4) rig.Peer().replyDelayMicros = 0;
  };
  EXPECT_TRUE(rig.comm.FormatCard());
  EXPECT_EQ(rig.Peer().lines, (Lines{"FORMAT", "GETERR", "MOUNT", "FORMAT", "MOUNT"}));
}

TEST(DeviceChecks, AnAbortBeforeTheStepSendsNothing) {
  // CheckClock is left out because it has no abort check on entry.
  for (const Step step : {&TComm::CheckVersion, &TComm::CheckCardInsertion, &TComm::FormatCard}) {
    StepRig rig({});
    AbortRequested.store(true);
    EXPECT_FALSE((rig.comm.*step)());
    EXPECT_EQ(rig.window.LastStatus(), "中断されました");
    EXPECT_TRUE(rig.Peer().lines.empty());
  }
}

TEST(FormatCard, AnAbortAfterTheFormatStopsBeforeTheMount) {
  StepRig rig({"OK"});
  rig.Peer().onLine = [](const std::string& line) {
    // The flag goes up while FORMAT is being answered, so its OK is still read and the check
    // before MOUNT ends the step.
    if (line == "FORMAT") AbortRequested.store(true);
  };
  EXPECT_FALSE(rig.comm.FormatCard());
  EXPECT_EQ(rig.window.LastStatus(), "中断されました");
  EXPECT_EQ(rig.Peer().lines, Lines{"FORMAT"});
}
