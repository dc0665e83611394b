// zeltest-cli against what holds or refuses its writes from outside: a
// standard error or standard output whose reader has stopped reading (as
// `| sleep 60` leaves them), and a file-size limit with SIGXFSZ's default
// action. Neither holds a run for good, ends the program or loses a record
// unsaid; the exit status stays the runs'. Real time, each bounded by its
// own waits: a few seconds in all.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "support/child_process.h"
#include "support/stalled_pipe.h"
#include "support/temp_dir.h"
#include "support/waits.h"

using nlohmann::json;
using zel::testing::ChildProcess;
using zel::testing::StalledPipe;
using zel::testing::TempDir;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kQuickRun = "sim:card=in";  // fails at once: exit status 1
constexpr const char* kCardAlreadyIn = "status: カードが既に挿入されています\n";

// A missing file gives no lines, so the callers' count checks fail.
std::vector<std::string> Lines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> Cli(std::vector<std::string> args) {
  args.insert(args.begin(), ZELTEST_CLI_PATH);
  return args;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

TEST(ZeltestCliStalledOutput, AStandardErrorThatNobodyReadsHoldsNoRun) {
  const struct {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string last;  // on standard output
  } cases[] = {
      {"the trace on it", {"--trace", kQuickRun}, 1, kCardAlreadyIn},
      {"a diagnostic on it", {"/dev/nonexistent-zel"}, 3, "status: COMポートが開けません\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // The pipe has to outlive the child's run: once a pipe's read end closes, a write to it fails
    // with EPIPE instead of blocking, which is a different case.
    StalledPipe standardError;
    ASSERT_TRUE(standardError.Ok());
    ChildProcess cli;
    ChildProcess::Setting setting;
    setting.workDir = dir.Path();
    setting.standardError = standardError.WriteEnd();
    const auto start = Clock::now();
    ASSERT_TRUE(cli.StartWith(Cli(c.args), setting));
    const std::string output = cli.ReadAll(8000);
    EXPECT_EQ(cli.Wait(1000), c.status) << output;
    // The bound is below the 8 s that ReadAll may take, so a program held up until the read gives
    // up fails here.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
    // The size is compared first because the subtraction is unsigned: with output shorter than the
    // expected ending it would wrap, and substr would throw.
    EXPECT_TRUE(output.size() >= c.last.size() && output.substr(output.size() - c.last.size()) == c.last) << output;
  }
}

TEST(ZeltestCliStalledOutput, AStandardOutputThatNobodyReadsHoldsTheRunsOnlyUntilTheFirstInterrupt) {
  constexpr int kPorts = 16;
  TempDir dir;
  StalledPipe standardOutput;
  ASSERT_TRUE(standardOutput.Ok());
  std::vector<std::string> args{"--results", "r.jsonl", "--workdir-per-port", "w"};
  for (int i = 0; i < kPorts; ++i) args.push_back("sim:card=never");  // waits for the card until aborted
  ChildProcess cli;
  ChildProcess::Setting setting;
  setting.workDir = dir.Path();
  setting.withStandardError = true;
  setting.standardOutput = standardOutput.WriteEnd();
  ASSERT_TRUE(cli.StartWith(Cli(args), setting));
  // The runs wait for their reader: the program's own wait for signals,
  // and a run's for standard output (the others wait for that run).
  ASSERT_TRUE(zel::testing::WaitUntil([&] { return zel::testing::ThreadsWaitingInPoll(cli.Pid()) >= 2; }));
  ASSERT_TRUE(zel::testing::TakesSignal(cli.Pid(), SIGINT));
  ASSERT_EQ(::kill(cli.Pid(), 0), 0) << "the runs wait for their reader";
  cli.Signal(SIGINT);
  const auto interrupted = Clock::now();
  const std::string said = cli.ReadAll(2000);
  EXPECT_EQ(cli.Wait(500), 4) << said;
  EXPECT_LT(Clock::now() - interrupted, std::chrono::seconds(2));
  const std::vector<std::string> records = Lines(dir.File("r.jsonl"));
  EXPECT_EQ(records.size(), static_cast<size_t>(kPorts));
  for (const std::string& record : records) EXPECT_EQ(json::parse(record)["outcome"], "aborted");
  EXPECT_TRUE(Contains(said, "zeltest-cli: standard output lost ")) << said;
  EXPECT_TRUE(Contains(said, " lines: its reader did not take them after the abort\n")) << said;
}

TEST(ZeltestCliFileSizeLimit, AWriteBeyondItIsAFailingWriteThatIsSaidAndTheRunEndsAsItWould) {
  const std::string earlier = "{\"port\":\"earlier\"}\n";
  const struct {
    const char* name;
    long limit;  // 4096: `ulimit -f 4`; the trace of a quick run takes some 500 bytes
    std::vector<std::string> args;
    bool fullResults;  // the results file at the limit already
    bool fullOutput;   // standard output a file at the limit already
    std::string said;
  } cases[] = {
      {"the trace", 256, {"--trace=t.txt", kQuickRun}, false, false,
       "zeltest-cli: the trace to t.txt ended early: File too large\n"},
      {"the record", 4096, {"--results", "r.jsonl", kQuickRun}, true, false,
       "zeltest-cli: cannot append to r.jsonl: File too large\n"},
      {"standard output", 4096, {"--results", "r.jsonl", kQuickRun}, false, true,
       "zeltest-cli: standard output lost 6 lines: File too large\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string before;
    // Whole 19-byte lines are added until the limit is reached: 215 make 4085 bytes, 216 make
    // 4104, so the file ends past 4096. With bytes left below the limit, a write could still
    // succeed in part and tear a record.
    if (c.fullResults) {
      while (before.size() < static_cast<size_t>(c.limit)) before += earlier;
      dir.Write("r.jsonl", std::vector<uint8_t>(before.begin(), before.end()));
    }
    dir.Write("out", std::vector<uint8_t>(static_cast<size_t>(c.limit), 'o'));
    // O_APPEND puts each write at the file's end, which is at the limit already; without it the
    // writes would start at offset 0 and fit.
    const int out = ::open(dir.File("out").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(out, 0);
    ChildProcess cli;
    ChildProcess::Setting setting;
    setting.workDir = dir.Path();
    setting.withStandardError = true;
    setting.fileSizeLimit = c.limit;
    if (c.fullOutput) setting.standardOutput = out;
    ASSERT_TRUE(cli.StartWith(Cli(c.args), setting));
    const std::string output = cli.ReadAll(10000);
    ::close(out);
    EXPECT_EQ(cli.Wait(1000), 1) << "the run's own status, not the signal's\n" << output;
    EXPECT_TRUE(Contains(output, c.said)) << output;
    // With standard output sent to the full file, ReadAll saw only standard error, so the status
    // line can be looked for only in the other cases.
    if (!c.fullOutput) {
      EXPECT_TRUE(Contains(output, kCardAlreadyIn)) << output;
    }
    if (c.fullResults) {
      EXPECT_EQ(std::filesystem::file_size(dir.File("r.jsonl")), before.size()) << "nothing torn on";
    } else if (Contains(c.args[0], "--results")) {
      const std::vector<std::string> records = Lines(dir.File("r.jsonl"));
      // This is the case of the full standard output: its lines are lost, yet the run's record has
      // to be there and whole.
      ASSERT_EQ(records.size(), 1u);
      EXPECT_EQ(json::parse(records[0])["outcome"], "failed");
    }
  }
}
