// zeltest-cli as a test bench sees it: its output lines and exit statuses,
// an abort by signal, and a whole passing run over a pseudo-terminal served
// by zelsim with the real Linux serial code. Real time.
#include <gtest/gtest.h>

#include <csignal>

#include "support/child_process.h"
#include "support/temp_dir.h"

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
      {{"sim:frobnicate=1"}, 3, "status: COMポートが開けません", true},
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
  for (const char* part : {"usage: zeltest-cli [--zel7t] PORT", "COM1..COM9", "sim", "rfc2217://HOST:PORT", "Exit status"}) {
    EXPECT_NE(output.find(part), std::string::npos) << part;
  }
}

TEST(ZeltestCli, SigintAbortsTheRunAtItsNextCheck) {
  TempDir dir;
  ChildProcess cli;
  ASSERT_TRUE(cli.Start({ZELTEST_CLI_PATH, "sim:card=never"}, dir.Path()));
  std::string line;
  bool prompted = false;
  while (!prompted && cli.ReadLine(line, 10000)) prompted = line == "status: カードを挿入してください";
  ASSERT_TRUE(prompted);
  EXPECT_EQ(cli.Stop(SIGINT, 5000), 4);
  // The rest of the run, as it was printed after the signal.
  EXPECT_EQ(LastLine(cli.ReadAll(2000)), "status: 中断されました");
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
