// zeltest-cli against device servers on loopback that are alive but
// hostile, in real time: one that suspends the flow for good (the run ends
// by itself, or at one interrupt, with its record), and one that floods
// negotiation and never reads (the run fails, and the memory stays small).
// Each test has its own time bounds.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "support/child_process.h"
#include "support/rfc2217_script.h"
#include "support/scripted_telnet_server.h"
#include "support/temp_dir.h"

using namespace zel::testing;
using SteadyClock = std::chrono::steady_clock;

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// A sanitizer's own memory (shadow, quarantine) says nothing of the program's.
constexpr bool kMemoryMeasurable = false;
#else
constexpr bool kMemoryMeasurable = true;
#endif

double SecondsSince(SteadyClock::time_point start) {
  return std::chrono::duration<double>(SteadyClock::now() - start).count();
}

// The last record in a JSON Lines results file.
nlohmann::json LastRecord(const std::string& path) {
  std::ifstream in(path);
  std::string last;
  for (std::string line; std::getline(in, line);) last = line;
  return last.empty() ? nlohmann::json() : nlohmann::json::parse(last, nullptr, false);
}

// A unit whose slot stays empty: the version, then five refused mounts a
// second apart, each with its error number 2; then, some five seconds in,
// the server suspends the flow for good while the run asks for the card.
ScriptedTelnetServer& SuspendsWhileTheCardIsAwaited(ScriptedTelnetServer& server) {
  RunOpening(server).ExpectText("VERSION\r").SendText("ZEL 1.0\r");
  for (int mount = 1; mount <= 5; ++mount) {
    server.ExpectText("MOUNT\r").SendText("ERROR\r").ExpectText("GETERR\r").SendText("2\r");
  }
  return server.Send(kSuspend);
}

}  // namespace

TEST(HostileServer, AServerThatSuspendsTheFlowForGoodEndsTheRunByItselfWithARecord) {
  TempDir dir;
  ScriptedTelnetServer server;
  SuspendsWhileTheCardIsAwaited(server).Start();
  ChildProcess cli;
  const auto start = SteadyClock::now();
  ASSERT_TRUE(cli.Start({ZELTEST_CLI_PATH, "--results", dir.File("runs.jsonl"), server.Name()}, dir.Path()));
  const std::string output = cli.ReadAll(45000);
  EXPECT_EQ(cli.Wait(5000), 1) << output;
  EXPECT_LT(SecondsSince(start), 45.0);
  // The card step, at its own message: the unit took no MOUNT.
  EXPECT_NE(output.find("status: カードを挿入してください\nstatus: 挿抜テスト中にエラーが発生しました(-1)\n"),
            std::string::npos)
      << output;
  const nlohmann::json record = LastRecord(dir.File("runs.jsonl"));
  EXPECT_EQ(record.value("outcome", ""), "failed") << record;
  EXPECT_EQ(record.value("failed_step", ""), "CheckCardInsertion") << record;
  EXPECT_TRUE(server.WaitPlayed(1000));
}

TEST(HostileServer, OneInterruptWhileTheServerHoldsTheDataBackEndsTheRunWithinThreeSecondsAborted) {
  TempDir dir;
  ScriptedTelnetServer server;
  SuspendsWhileTheCardIsAwaited(server).Start();
  ChildProcess cli;
  const auto start = SteadyClock::now();
  ASSERT_TRUE(cli.Start({ZELTEST_CLI_PATH, "--results", dir.File("runs.jsonl"), server.Name()}, dir.Path()));
  // The MOUNT after the suspension waits from about 5 s in; the run would
  // give it up by itself only after its reply time-out, 3 s and more later.
  std::string line;
  bool prompted = false;
  while (!prompted && cli.ReadLine(line, 10000)) prompted = line == "status: カードを挿入してください";
  ASSERT_TRUE(prompted);
  std::this_thread::sleep_until(start + std::chrono::seconds(6));
  ASSERT_EQ(cli.Wait(0), -1) << "the run ended before the interrupt";
  const auto interrupted = SteadyClock::now();
  EXPECT_EQ(cli.Stop(SIGINT, 10000), 4);
  EXPECT_LT(SecondsSince(interrupted), 3.0);
  const nlohmann::json record = LastRecord(dir.File("runs.jsonl"));
  EXPECT_EQ(record.value("outcome", ""), "aborted") << record;
  EXPECT_EQ(record.value("failed_step", ""), "CheckCardInsertion") << record;
  EXPECT_TRUE(server.WaitPlayed(1000));
}

TEST(HostileServer, AFloodOfNegotiationThatIsNeverReadFailsTheRunWithinAMinuteInLittleMemory) {
  constexpr size_t kFlood = size_t{128} << 20;
  TempDir dir;
  // A small receive buffer: the server's side takes little of the answers.
  ScriptedTelnetServer server(4096);
  // While the run waits for the version: DO TERMINAL-TYPE, each to be refused.
  RunOpening(server).ExpectText("VERSION\r").Flood({0xFF, 0xFD, 0x18}, kFlood);
  server.Start();
  ChildProcess cli;
  const auto start = SteadyClock::now();
  ASSERT_TRUE(cli.Start({ZELTEST_CLI_PATH, "--results", dir.File("runs.jsonl"), server.Name()}, dir.Path()));
  std::string line;
  ASSERT_TRUE(cli.ReadLine(line, 10000));  // it runs: its memory is its own now
  long peakKiB = 0;
  int status = -1;
  while (status == -1 && SecondsSince(start) < 60.0) {
    peakKiB = std::max(peakKiB, cli.HighWaterKiB());
    status = cli.Wait(50);
  }
  EXPECT_EQ(status, 1);
  EXPECT_LT(SecondsSince(start), 60.0);
  if (kMemoryMeasurable) {
    EXPECT_LT(peakKiB, 40 * 1024);
  }
  EXPECT_LT(server.FloodSent(), kFlood) << "given up before the whole flood came";
  const nlohmann::json record = LastRecord(dir.File("runs.jsonl"));
  EXPECT_EQ(record.value("outcome", ""), "failed") << record;
  RecordProperty("peak_kib", std::to_string(peakKiB));
}
