// zeltest-cli as a test bench sees it: its output lines and exit statuses,
// an abort by signal, and a whole passing run over a pseudo-terminal served
// by zelsim with the real Linux serial code. Real time.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>

#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/waits.h"

using zel::testing::ChildProcess;
using zel::testing::Pattern;
using zel::testing::TempDir;

namespace {

std::string LastLine(std::string output) {
  while (!output.empty() && output.back() == '\n') output.pop_back();
  return output.substr(output.rfind('\n') + 1);  // npos + 1 is 0: a single line
}

}  // namespace

TEST(ZeltestCli, ExitStatusesAndOutputForTestBenches) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string output;  // the whole output, or its last line when `lastLineOnly`
    bool lastLineOnly;
  } cases[] = {
      {{"/dev/nonexistent-zel"}, 3, "version: \nstatus: 開始\nstatus: COMポートが開けません\n", false},
      {{}, 2, "", false},
      {{"--bogus", "sim"}, 2, "", false},
      {{"sim", "COM2"}, 2, "", false},
      {{"sim:card=in"}, 1, "status: カードが既に挿入されています", true},
      // A simulated unit option that does not exist is a mistake in the
      // command, not a port that is missing.
      {{"sim:frobnicate=1"}, 2, "", false},
      {{"sim", "sim"}, 2, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    TempDir dir;
    std::vector<std::string> argv{ZELTEST_CLI_PATH};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    ChildProcess cli;
    ASSERT_TRUE(cli.Start(argv, dir.Path()));
    const std::string output = cli.ReadAll(20000);
    EXPECT_EQ(cli.Wait(5000), c.status);
    EXPECT_EQ(c.lastLineOnly ? LastLine(output) : output, c.output);
  }
}

TEST(ZeltestCli, HelpExplainsTheCommandInEnglish) {
  ChildProcess cli;
  ASSERT_TRUE(cli.Start({ZELTEST_CLI_PATH, "--help"}));
  const std::string output = cli.ReadAll(5000);
  EXPECT_EQ(cli.Wait(5000), 0);
  for (const char* part : {"usage: zeltest-cli [OPTIONS] PORT [PORT...]", "COM1..COM9", "sim", "rfc2217://HOST:PORT",
                           "--results FILE", "--junit FILE", "--workdir-per-port DIR", "--trace[=FILE]",
                           "Exit status"}) {
    EXPECT_NE(output.find(part), std::string::npos) << part;
  }
}

TEST(ZeltestCli, AUsageErrorSaysWhatIsWrong) {
  struct Case {
    std::vector<std::string> args;
    const char* said;
  } cases[] = {
      {{"sim:frobnicate=1"}, "sim:frobnicate=1: simulated unit option 'frobnicate=1': unknown option"},
      {{"sim:card=maybe"}, "expected in, never or after:N"},
      {{"sim", "sim"}, "more than one PORT needs --workdir-per-port DIR"},
      {{"--results"}, "--results needs a value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.said);
    TempDir dir;
    std::vector<std::string> argv{ZELTEST_CLI_PATH};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    ChildProcess cli;
    ASSERT_TRUE(cli.Start(argv, dir.Path(), true));
    const std::string output = cli.ReadAll(5000);
    EXPECT_EQ(cli.Wait(5000), 2);
    EXPECT_NE(output.find(c.said), std::string::npos) << output;
    EXPECT_EQ(output.find("status: 開始"), std::string::npos) << "no run started";
  }
}

TEST(ZeltestCli, TheUnitsTextComesOutAsUtf8OnOneLine) {
  // The unit writes its version in CP932 ("テスト" here), and a faulty one
  // may send anything: a terminal control, a line feed, a byte that is no
  // character at all.
  TempDir dir;
  ChildProcess cli;
  const std::string version = "ZEL \x83\x65\x83\x58\x83\x67 \x1B[2J\x0A\xFF";
  ASSERT_TRUE(cli.Start({ZELTEST_CLI_PATH, "sim:card=in,version=" + version}, dir.Path()));
  const std::string output = cli.ReadAll(20000);
  EXPECT_EQ(cli.Wait(5000), 1);
  EXPECT_NE(output.find("\nversion: ZEL テスト \\x1B[2J\\x0A\xEF\xBF\xBD\n"), std::string::npos) << output;
}

TEST(ZeltestCli, SigintAbortsTheRunAtItsNextCheck) {
  // With a fleet server, the store's sender has a thread of its own from
  // the start, before any run's: the signal must still reach the program.
  const std::vector<std::string> stores[] = {{}, {"--store", "postgresql://zel@127.0.0.1:1/zel"}};
  for (const std::vector<std::string>& store : stores) {
    SCOPED_TRACE(::testing::PrintToString(store));
    TempDir dir;
    ChildProcess cli;
    std::vector<std::string> argv{ZELTEST_CLI_PATH};
    argv.insert(argv.end(), store.begin(), store.end());
    argv.push_back("sim:card=never");
    ASSERT_TRUE(cli.Start(argv, dir.Path()));
    std::string line;
    bool prompted = false;
    while (!prompted && cli.ReadLine(line, 10000)) prompted = line == "status: カードを挿入してください";
    ASSERT_TRUE(prompted);
    EXPECT_EQ(cli.Stop(SIGINT, 5000), 4);
    // The rest of the run, as it was printed after the signal.
    EXPECT_EQ(LastLine(cli.ReadAll(2000)), "status: 中断されました");
  }
}

TEST(ZeltestCli, AnInterruptWhileAStepWaitsForTheUnitEndsTheRunAborted) {
  // SETTIME's reply comes too late: the step ends with its own message once
  // its wait is over, and the run counts as aborted, not failed.
  TempDir dir;
  ChildProcess cli;
  ASSERT_TRUE(cli.Start({ZELTEST_CLI_PATH, "sim:card=after:3,delay=SETTIME:5000"}, dir.Path()));
  std::string line;
  bool waiting = false;
  while (!waiting && cli.ReadLine(line, 20000)) waiting = line == "status: RTC をテスト中です...";
  ASSERT_TRUE(waiting);
  cli.Signal(SIGINT);
  EXPECT_EQ(LastLine(cli.ReadAll(10000)), "status: RTC テスト中に通信エラーが発生しました");
  EXPECT_EQ(cli.Wait(5000), 4);
}

TEST(ZeltestCli, ASecondInterruptEndsTheProgramAtOnce) {
  TempDir dir;
  ChildProcess cli;
  ASSERT_TRUE(cli.Start({ZELTEST_CLI_PATH, "sim:card=after:3,format-delay=0,delay=FORMAT:25000"}, dir.Path()));
  std::string line;
  bool formatting = false;
  while (!formatting && cli.ReadLine(line, 20000)) formatting = line == "status: フォーマット中です...";
  ASSERT_TRUE(formatting);
  cli.Signal(SIGINT);  // the step goes on waiting for its reply...
  ASSERT_TRUE(zel::testing::WaitUntil([&] { return !zel::testing::SignalPending(cli.Pid(), SIGINT); }))
      << "the program did not take the interrupt";
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(cli.Stop(SIGTERM, 5000), 4);  // ...until the operator insists
  // The reply would take 20 s; the program ends as soon as it is told.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

TEST(ZeltestCli, ProgressOfALargeFileGrowsTheOutputLinearly) {
  // 300 KiB in 600 blocks: each progress line would repeat every dot before
  // it, some 180 KB of dots for this file alone and 1.6 GB for 16 MiB.
  TempDir dir;
  dir.Write("TEST.TXT", std::vector<uint8_t>(100, 'x'));
  dir.Write("TEST.BIN", Pattern(300 * 1024));
  ChildProcess zelsim;
  ASSERT_TRUE(zelsim.Start({ZELSIM_PATH, "--options", "card=after:3,format-delay=0"}));
  std::string slave;
  ASSERT_TRUE(zelsim.ReadLine(slave, 5000));
  ChildProcess cli;
  ASSERT_TRUE(cli.Start({ZELTEST_CLI_PATH, slave}, dir.Path()));
  const std::string output = cli.ReadAll(60000);
  EXPECT_EQ(cli.Wait(5000), 0) << output.substr(0, 2000);
  EXPECT_EQ(LastLine(output), "status: 完了");
  EXPECT_LT(output.size(), 40000u);
  size_t longest = 0;
  for (size_t at = 0; at < output.size();) {
    const size_t end = output.find('\n', at);
    longest = std::max(longest, (end == std::string::npos ? output.size() : end) - at);
    at = end == std::string::npos ? output.size() : end + 1;
  }
  EXPECT_LT(longest, 300u);
  // Short progress texts come out as they always did.
  EXPECT_NE(output.find("\nstatus: バイナリ書き込みテスト中です....\n"), std::string::npos);
  EXPECT_EQ(zelsim.Stop(SIGTERM, 5000), 0);
}

TEST(ZeltestCli, AWholeRunOverAPseudoTerminalPassesWithIdenticalCopies) {
  TempDir dir;
  // A text file without ETX, with CR LF line ends; a binary file with every byte value.
  std::vector<uint8_t> text;
  const std::string line = "ZEL round trip 0123456789 abcdefghijklmnopqrstuvwxyz\r\n";
  while (text.size() < 1300) text.push_back(static_cast<uint8_t>(line[text.size() % line.size()]));
  dir.Write("TEST.TXT", text);
  dir.Write("TEST.BIN", Pattern(1300));

  ChildProcess zelsim;
  ASSERT_TRUE(zelsim.Start({ZELSIM_PATH, "--options", "card=after:3,format-delay=500"}));
  std::string slave;
  ASSERT_TRUE(zelsim.ReadLine(slave, 5000));

  ChildProcess cli;
  ASSERT_TRUE(cli.Start({ZELTEST_CLI_PATH, slave}, dir.Path()));
  const std::string output = cli.ReadAll(60000);
  EXPECT_EQ(cli.Wait(5000), 0) << output;
  EXPECT_EQ(LastLine(output), "status: 完了");
  EXPECT_NE(output.find("status: バイナリデータを比較中..."), std::string::npos);
  EXPECT_EQ(dir.Read("TEST.TXT.$$$"), text);
  EXPECT_EQ(dir.Read("TEST.BIN.$$$"), Pattern(1300));
  EXPECT_EQ(zelsim.Stop(SIGTERM, 5000), 0);
}
