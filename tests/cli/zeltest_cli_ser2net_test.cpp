// zeltest-cli on rfc2217://, through ser2net (the device server Debian
// ships) in front of zelsim's pseudo-terminal: the ZEL7T refused, then a
// whole passing run with identical copies; and a server that goes away in
// the middle of a step. Real time; skipped when ser2net is not installed.
//
// ser2net opens the pseudo-terminal when a client connects and closes it
// when the client goes, so every connection meets a fresh unit.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <thread>
#include <unistd.h>

#include "support/child_process.h"
#include "support/loopback_port.h"
#include "support/temp_dir.h"
#include "support/waits.h"

using zel::testing::ChildProcess;
using zel::testing::Pattern;
using zel::testing::TempDir;

namespace {

constexpr const char* kSer2net = "/usr/sbin/ser2net";

std::string LastLine(std::string output) {
  while (!output.empty() && output.back() == '\n') output.pop_back();
  return output.substr(output.rfind('\n') + 1);
}

// Whether something listens on 127.0.0.1:port, from the kernel's table:
// a trial connection would make ser2net open the device and start a
// session of the unit.
bool ListeningOnLoopback(uint16_t port) {
  std::ifstream table("/proc/net/tcp");
  char local[16];
  std::snprintf(local, sizeof local, "0100007F:%04X", port);
  std::string line;
  while (std::getline(table, line)) {
    // "  sl  local_address rem_address   st ...", state 0A is LISTEN.
    if (line.find(std::string(local) + " 00000000:0000 0A") != std::string::npos) return true;
  }
  return false;
}

// zelsim's unit on a pseudo-terminal, with ser2net serving it on
// rfc2217://127.0.0.1:PORT.
struct DeviceServer {
  // False with the reason when something did not start.
  bool Start(const std::string& unitOptions, std::string& reason) {
    if (!zelsim.Start({ZELSIM_PATH, "--options", unitOptions}) || !zelsim.ReadLine(slave, 5000)) {
      reason = "zelsim did not start";
      return false;
    }
    port = zel::testing::UnusedLoopbackPort();
    const std::string config = dir.File("ser2net.yaml");
    std::ofstream(config) << "%YAML 1.1\n---\n"
                          << "connection: &zel\n"
                          << "  accepter: telnet(rfc2217),tcp,127.0.0.1," << port << "\n"
                          << "  connector: serialdev," << slave << ",19200n81,local\n";
    // -n: in the foreground; -d: its log on standard output; -u: no UUCP
    // lock files, which need a writable /var/lock.
    if (!ser2net.Start({kSer2net, "-n", "-d", "-u", "-c", config})) {
      reason = "ser2net did not start";
      return false;
    }
    for (int tries = 0; tries < 100 && !ListeningOnLoopback(port); ++tries) {
      if (ser2net.Wait(50) != -1) break;  // it ended
    }
    if (!ListeningOnLoopback(port)) {
      reason = "ser2net does not listen on 127.0.0.1:" + std::to_string(port) + "; its output: " + ser2net.ReadAll(500);
      return false;
    }
    return true;
  }
  std::string Name() const { return "rfc2217://127.0.0.1:" + std::to_string(port); }

  TempDir dir;
  ChildProcess zelsim;
  ChildProcess ser2net;
  std::string slave;
  uint16_t port = 0;
};

class Ser2net : public ::testing::Test {
 protected:
  void SetUp() override {
    // scripts/setup.sh installs it: without it the runs through a real
    // device server would go untested.
    ASSERT_EQ(::access(kSer2net, X_OK), 0) << kSer2net << " is not installed (Debian package ser2net): run scripts/setup.sh";
  }
};

}  // namespace

TEST_F(Ser2net, TheZel7tIsRefusedThenAWholeRunPassesWithIdenticalCopies) {
  DeviceServer server;
  std::string reason;
  ASSERT_TRUE(server.Start("card=after:3,format-delay=500", reason)) << reason;

  TempDir dir;
  ChildProcess refused;
  ASSERT_TRUE(refused.Start({ZELTEST_CLI_PATH, "--zel7t", server.Name()}, dir.Path()));
  EXPECT_EQ(refused.ReadAll(10000), "version: \nstatus: 開始\nstatus: COMポートが開けません\n");
  EXPECT_EQ(refused.Wait(5000), 3);

  // A text file with CR LF line ends; a binary file with every byte value, 255 included.
  std::vector<uint8_t> text;
  const std::string line = "ZEL round trip 0123456789 abcdefghijklmnopqrstuvwxyz\r\n";
  while (text.size() < 1300) text.push_back(static_cast<uint8_t>(line[text.size() % line.size()]));
  dir.Write("TEST.TXT", text);
  dir.Write("TEST.BIN", Pattern(1300));

  ChildProcess cli;
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(cli.Start({ZELTEST_CLI_PATH, server.Name()}, dir.Path()));
  const std::string output = cli.ReadAll(60000);
  EXPECT_EQ(cli.Wait(5000), 0) << output;
  const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  RecordProperty("run_seconds", std::to_string(seconds));
  EXPECT_EQ(LastLine(output), "status: 完了");
  EXPECT_NE(output.find("status: バイナリデータを比較中..."), std::string::npos);
  EXPECT_EQ(dir.Read("TEST.TXT.$$$"), text);
  EXPECT_EQ(dir.Read("TEST.BIN.$$$"), Pattern(1300));
}

TEST_F(Ser2net, AServerGoneDuringTheFormatEndsTheRunThereAtOnce) {
  DeviceServer server;
  std::string reason;
  ASSERT_TRUE(server.Start("card=after:3,format-delay=15000", reason)) << reason;
  TempDir dir;
  ChildProcess cli;
  ASSERT_TRUE(cli.Start({ZELTEST_CLI_PATH, server.Name()}, dir.Path()));
  std::string shown;
  bool formatting = false;
  while (!formatting && cli.ReadLine(shown, 20000)) formatting = shown == "status: フォーマット中です...";
  ASSERT_TRUE(formatting);
  // The runner waits for the reply, as the program waits for signals.
  ASSERT_TRUE(zel::testing::WaitUntil([&] { return zel::testing::ThreadsWaitingInPoll(cli.Pid()) >= 2; }));

  const auto gone = std::chrono::steady_clock::now();
  server.ser2net.Stop(SIGKILL, 5000);
  // The format's own limit is 20 s for its reply; a lost connection ends it
  // now, with no error number from a unit that is gone.
  EXPECT_EQ(LastLine(cli.ReadAll(10000)), "status: フォーマット中にエラーが発生しました(-1)");
  EXPECT_EQ(cli.Wait(5000), 1);
  EXPECT_LT(std::chrono::steady_clock::now() - gone, std::chrono::seconds(3));
}
