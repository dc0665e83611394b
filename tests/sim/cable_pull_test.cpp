// The cable pulled in each phase of a run: zeltest-cli on the real Linux
// serial code, zelsim serving the unit on a pseudo-terminal at the line's
// own pace, and zelsim killed (its master closed, as a pulled cable hangs
// the port up) as the run shows the phase. The run ends at the step that
// was running, with that step's message, within the step's own limits; the
// program ends, so the port is closed; and with the cable back a new run
// passes. Real time, some seconds each.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/waits.h"

using zel::testing::ChildProcess;
using zel::testing::Pattern;
using zel::testing::TempDir;

namespace {

struct Phase {
  const char* name;
  const char* unit;     // the simulated unit's options
  const char* shown;    // the status line at which the cable is pulled
  std::vector<std::string> endings;  // the step's message (either, where timing decides)
  // Where a step's first exchange has a message of its own: the command
  // whose whole reply the wire trace must show before the pull.
  const char* repliedTo = nullptr;
};

// Whether the wire trace in `path` has the unit's whole reply (up to its
// CR) to `command`.
bool TraceHasReplyTo(const std::string& path, const std::string& command) {
  std::ifstream in(path);
  bool asked = false;
  for (std::string line; std::getline(in, line);) {
    if (line.find("|" + command + ".|") != std::string::npos) asked = true;
    if (asked && line.find(" < ") != std::string::npos && line.find(" 0D ") != std::string::npos) return true;
  }
  return false;
}

std::string LastLine(std::string output) {
  while (!output.empty() && output.back() == '\n') output.pop_back();
  return output.substr(output.rfind('\n') + 1);
}

const Phase kPhases[] = {
    {"Version", "card=after:3,delay=VERSION:2500", "status: バージョン取得中...",
     {"status: バージョン取得中にエラーが発生しました(-1)"}},
    {"CardPrompt", "card=never", "status: カードを挿入してください", {"status: 通信エラー"}},
    // Into its 3 s wait: the clock set and read once.
    {"Clock", "card=after:3", "status: RTC をテスト中です...", {"status: RTC テスト中に通信エラーが発生しました(-1)"},
     "GETTIME"},
    {"Format", "card=after:3,format-delay=5000", "status: フォーマット中です...",
     {"status: フォーマット中にエラーが発生しました(-1)"}},
    {"TextWrite", "card=after:3,format-delay=0", "status: テキスト書き込みテスト中です....",
     {"status: テキスト書き込みテスト中にエラーが発生しました()"}},
    {"TextRead", "card=after:3,format-delay=0", "status: テキスト読み込みテスト中です....",
     {"status: テキスト読み込みテスト中に通信エラーが発生しました",
      "status: テキスト読み込みテスト中にエラーが発生しました(-1)"}},
    {"BinaryWrite", "card=after:3,format-delay=0", "status: バイナリ書き込みテスト中です....",
     {"status: バイナリ書き込みテスト中にエラーが発生しました(-1)"}},
    {"BinaryRead", "card=after:3,format-delay=0", "status: バイナリ読み込みテスト中です....",
     {"status: バイナリ読み込みテスト中にエラーが発生しました(-1)"}},
};

class CablePull : public ::testing::TestWithParam<Phase> {};

std::string PhaseName(const ::testing::TestParamInfo<Phase>& info) { return info.param.name; }

}  // namespace

INSTANTIATE_TEST_SUITE_P(Phases, CablePull, ::testing::ValuesIn(kPhases), PhaseName);

TEST_P(CablePull, TheRunEndsAtTheRunningStepAndANewOnePassesOnceTheCableIsBack) {
  const Phase& phase = GetParam();
  TempDir dir;
  std::vector<uint8_t> text(2000, 'z');
  dir.Write("TEST.TXT", text);
  dir.Write("TEST.BIN", Pattern(2000));
  const std::string link = dir.File("zel");

  {
    ChildProcess zelsim;
    ASSERT_TRUE(zelsim.Start({ZELSIM_PATH, "--link", link, "--baud", "19200", "--options", phase.unit}));
    std::string slave;
    ASSERT_TRUE(zelsim.ReadLine(slave, 5000));
    ChildProcess cli;
    ASSERT_TRUE(cli.Start({ZELTEST_CLI_PATH, "--trace=" + dir.File("trace.txt"), link}, dir.Path()));
    std::string line;
    bool there = false;
    // Pulled as the run shows the phase: the step is running from there.
    while (!there && cli.ReadLine(line, 30000)) there = line == phase.shown;
    ASSERT_TRUE(there) << phase.shown;
    if (phase.repliedTo != nullptr) {
      ASSERT_TRUE(zel::testing::WaitUntil([&] { return TraceHasReplyTo(dir.File("trace.txt"), phase.repliedTo); }))
          << dir.Read("trace.txt").size() << " bytes of trace";
    }

    const auto pulled = std::chrono::steady_clock::now();
    ASSERT_EQ(zelsim.Stop(SIGKILL, 5000), -1) << "killed, not exited";
    const std::string rest = cli.ReadAll(15000);
    EXPECT_EQ(cli.Wait(5000), 1) << rest;
    const auto took = std::chrono::steady_clock::now() - pulled;
    const std::string ending = LastLine(rest);
    EXPECT_NE(std::find(phase.endings.begin(), phase.endings.end(), ending), phase.endings.end()) << ending;
    // The longest wait a step keeps is the clock check's 3.1 s, or a reply
    // time-out of 3 s; none waits for a unit that is gone beyond that.
    EXPECT_LT(took, std::chrono::seconds(4));
  }

  // The cable is back, on the same path, with a unit that gets its card.
  ChildProcess zelsim;
  ASSERT_TRUE(zelsim.Start({ZELSIM_PATH, "--link", link, "--options", "card=after:3,format-delay=0"}));
  std::string slave;
  ASSERT_TRUE(zelsim.ReadLine(slave, 5000));
  ChildProcess cli;
  ASSERT_TRUE(cli.Start({ZELTEST_CLI_PATH, link}, dir.Path()));
  const std::string output = cli.ReadAll(60000);
  EXPECT_EQ(cli.Wait(5000), 0) << output;
  EXPECT_EQ(LastLine(output), "status: 完了");
  EXPECT_EQ(dir.Read("TEST.TXT.$$$"), text);
  EXPECT_EQ(dir.Read("TEST.BIN.$$$"), Pattern(2000));
  EXPECT_EQ(zelsim.Stop(SIGTERM, 5000), 0);
}
