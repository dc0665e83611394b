// zeltest-cli against device servers on loopback that are alive but
// hostile, in real time: one that suspends the flow for good (the run ends
// by itself, or at one interrupt, with its record), one in front of a
// simulated unit that holds the data back or falls silent in the middle of
// the file steps (one interrupt ends the run within two seconds), and one
// that floods negotiation and never reads (the run fails, and the memory
// stays small). Each test has its own time bounds.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <iterator>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "platform/serial_device.h"
#include "ports/port_opener.h"
#include "ports/telnet_codec.h"
#include "support/child_process.h"
#include "support/loopback_port.h"
#include "support/rfc2217_script.h"
#include "support/scripted_telnet_server.h"
#include "support/temp_dir.h"
#include "support/waits.h"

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

// A device server on loopback in front of a simulated unit, in real time,
// on a thread of its own: it agrees to the option at once, confirms every
// line setting as asked, passes breaks on and relays the data both ways.
// Once the client has sent its second WRITE command line it holds on: it
// suspends the flow (or, `silent`, says nothing) and reads nothing more.
class UnitServerThatHoldsOn {
 public:
  explicit UnitServerThatHoldsOn(bool silent) : silent_(silent) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_, 1) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ADD_FAILURE() << "cannot listen on 127.0.0.1";
      return;
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~UnitServerThatHoldsOn() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) ::close(listener_);
  }
  std::string Name() const { return "rfc2217://127.0.0.1:" + std::to_string(port_); }
  bool HoldsOn() const { return holding_.load(); }

 private:
  void Serve() {
    int client = -1;
    while (!stop_ && client < 0) {
      pollfd entry{listener_, POLLIN, 0};
      if (::poll(&entry, 1, 20) > 0) client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    }
    if (client < 0) return;
    std::string reason;
    zel::ports::PortOpener opener;
    const std::unique_ptr<zel::platform::SerialDevice> unit = opener.Open("sim:card=after:4", reason);
    zel::platform::PortTimeouts timeouts;
    timeouts.readTotalConstantMs = 1;
    timeouts.writeTotalConstantMs = 2000;
    if (!unit || !unit->SetTimeouts(timeouts)) {
      ADD_FAILURE() << "the simulated unit: " << reason;
      ::close(client);
      return;
    }
    SendAll(client, kAgreed);
    zel::ports::telnet::Decoder decoder;
    std::string line;
    int writes = 0;
    while (!stop_) {
      pollfd entry{client, POLLIN, 0};
      const int ready = ::poll(&entry, 1, holding_ ? 20 : 2);
      if (ready > 0 && !holding_) {
        uint8_t buffer[4096];
        const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        for (ssize_t i = 0; i < got && !holding_; ++i) {
          const auto result = decoder.Take(buffer[i]);
          if (result == zel::ports::telnet::Decoder::Result::Subnegotiation) {
            Command(client, decoder.Payload(), *unit);
          } else if (result == zel::ports::telnet::Decoder::Result::Data) {
            const uint8_t byte = decoder.Byte();
            uint32_t written = 0;
            unit->Write(&byte, 1, written);
            line.push_back(static_cast<char>(byte));
            if (byte == '\r') {
              if (line.find("WRITE") != std::string::npos && ++writes == 2) HoldOn(client);
              line.clear();
            }
          }
        }
      }
      if (holding_) continue;
      uint8_t answer[256];
      uint32_t got = 0;
      if (unit->Read(answer, sizeof answer, got) && got > 0) {
        std::vector<uint8_t> escaped;
        zel::ports::telnet::AppendEscaped(answer, got, escaped);
        SendAll(client, escaped);
      }
    }
    ::close(client);
  }

  void HoldOn(int client) {
    if (!silent_) SendAll(client, kSuspend);
    holding_ = true;
  }

  // The line settings are confirmed as asked; a break goes on to the unit.
  static void Command(int client, const std::vector<uint8_t>& payload, zel::platform::SerialDevice& unit) {
    if (payload.empty()) return;
    if (payload[0] >= 1 && payload[0] <= 4) {
      std::vector<uint8_t> answer = payload;
      answer[0] = static_cast<uint8_t>(answer[0] + 100);
      std::vector<uint8_t> bytes;
      zel::ports::telnet::AppendSubnegotiation(zel::ports::telnet::kOptionComPort, answer, bytes);
      SendAll(client, bytes);
    } else if (payload[0] == 5 && payload.size() == 2 && payload[1] == 5) {
      unit.SetBreak();
    } else if (payload[0] == 5 && payload.size() == 2 && payload[1] == 6) {
      unit.ClearBreak();
    }
  }

  static void SendAll(int client, const std::vector<uint8_t>& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t n = ::send(client, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<size_t>(n);
    }
  }

  bool silent_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> holding_{false};
  std::thread thread_;
};

}  // namespace

TEST(HostileServer, OneInterruptWhileTheServerHoldsOnInTheMiddleOfAFileStepEndsTheRunWithinTwoSeconds) {
  for (const bool silent : {false, true}) {
    SCOPED_TRACE(silent ? "the server falls silent" : "the server suspends the flow");
    TempDir dir;
    std::ofstream(dir.File("TEST.TXT")) << std::string(1300, 'T');
    std::ofstream(dir.File("TEST.BIN")) << std::string(1300, 'B');
    UnitServerThatHoldsOn server(silent);
    ChildProcess cli;
    ASSERT_TRUE(cli.Start({ZELTEST_CLI_PATH, "--results", dir.File("runs.jsonl"), server.Name()}, dir.Path()));
    // The card, the clock and the format come first: some seven seconds.
    const auto start = SteadyClock::now();
    while (!server.HoldsOn() && SecondsSince(start) < 30.0 && cli.Wait(50) == -1) {
    }
    ASSERT_TRUE(server.HoldsOn()) << cli.ReadAll(1000);
    // The run waits on the server, as the program waits for signals.
    ASSERT_TRUE(WaitUntil([&] { return ThreadsWaitingInPoll(cli.Pid()) >= 2; }));
    ASSERT_EQ(cli.Wait(0), -1) << "the run ended before the interrupt";
    const auto interrupted = SteadyClock::now();
    EXPECT_EQ(cli.Stop(SIGINT, 10000), 4);
    EXPECT_LT(SecondsSince(interrupted), 2.0);
    const std::string output = cli.ReadAll(1000);
    EXPECT_NE(output.find("テキスト書き込みテスト中です..."), std::string::npos) << output;
    const nlohmann::json record = LastRecord(dir.File("runs.jsonl"));
    EXPECT_EQ(record.value("outcome", ""), "aborted") << record;
    EXPECT_EQ(record.value("failed_step", ""), "TextWriteTest") << record;
  }
}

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
  ASSERT_TRUE(cli.Start({ZELTEST_CLI_PATH, "--results", dir.File("runs.jsonl"), "--trace=" + dir.File("trace.txt"),
                         server.Name()},
                        dir.Path()));
  // The MOUNT after the suspension waits from about 5 s in; the run would
  // give it up by itself only after its reply time-out, 3 s and more later.
  std::string line;
  bool prompted = false;
  while (!prompted && cli.ReadLine(line, 10000)) prompted = line == "status: カードを挿入してください";
  ASSERT_TRUE(prompted);
  // The run has taken the suspension, and its next MOUNT waits on the
  // server, as the program waits for signals (between mounts it naps).
  const auto traced = [&](const std::string& text) {
    std::ifstream in(dir.File("trace.txt"));
    return std::string(std::istreambuf_iterator<char>(in), {}).find(text) != std::string::npos;
  };
  ASSERT_TRUE(WaitUntil([&] { return traced("FLOWCONTROL-SUSPEND"); }));
  ASSERT_TRUE(WaitUntil([&] { return ThreadsWaitingInPoll(cli.Pid()) >= 2; }));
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
