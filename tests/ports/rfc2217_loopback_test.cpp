// The serial port on a network device server over a real connection on
// loopback, in real time: what only a socket shows (a refused or unanswered
// connect, a name that cannot be resolved, the segments a reply comes in),
// and the opener's remote names and trace. Each test bounds its own time.
#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "platform/clock.h"
#include "platform/serial_device.h"
#include "ports/port_opener.h"
#include "ports/rfc2217_device.h"
#include "support/rfc2217_script.h"
#include "support/scoped_variable.h"
#include "support/serial_io.h"
#include "support/scripted_telnet_server.h"
#include "support/temp_dir.h"

using namespace zel;
using platform::PortTimeouts;
using platform::SerialDevice;
using zel::testing::Bytes;
using zel::testing::ScriptedTelnetServer;
using namespace zel::testing;

namespace {

constexpr ports::Rfc2217Limits kTestLimits{2000, 500, 1000};

platform::SystemClock systemClock;

std::unique_ptr<SerialDevice> Open(const ScriptedTelnetServer& server, std::string& reason) {
  return ports::OpenRfc2217Device("127.0.0.1", server.Port(), systemClock, reason, kTestLimits);
}

// The socket of this process connected to 127.0.0.1:`port`: the client's
// side of a scripted server's connection. -1 when there is none.
int ClientSocketTo(uint16_t port) {
  DIR* fds = ::opendir("/proc/self/fd");
  if (fds == nullptr) return -1;
  int found = -1;
  while (const dirent* entry = ::readdir(fds)) {
    const int fd = std::atoi(entry->d_name);
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    if (entry->d_name[0] != '.' && ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0 &&
        peer.sin_family == AF_INET && ntohs(peer.sin_port) == port) {
      found = fd;
    }
  }
  ::closedir(fds);
  return found;
}

int64_t MillisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

TEST(Rfc2217Open, NoServerOrNoSuchHostIsTheReason) {
  std::string reason;
  EXPECT_EQ(ports::OpenRfc2217Device("127.0.0.1", zel::testing::UnusedLoopbackPort(), systemClock, reason, kTestLimits), nullptr);
  EXPECT_EQ(reason, "connection refused");
  // An empty label: refused by the resolver itself, without asking a name server.
  EXPECT_EQ(ports::OpenRfc2217Device("no..such", 4000, systemClock, reason, kTestLimits), nullptr);
  EXPECT_EQ(reason, "cannot resolve no..such (Name or service not known)");
}

TEST(Rfc2217Open, AServerThatNeverTakesTheConnectionIsNoAnswerWithinTheConnectLimit) {
  // A listening socket whose queue of connections is full: the system drops
  // every further connection request without an answer.
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  const std::shared_ptr<void> closeListener(nullptr, [listener](void*) { ::close(listener); });
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
  ASSERT_EQ(::listen(listener, 0), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const uint16_t port = ntohs(address.sin_port);
  // The one connection the queue holds, never accepted.
  const int waiting = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(waiting, 0);
  const std::shared_ptr<void> closeWaiting(nullptr, [waiting](void*) { ::close(waiting); });
  ASSERT_EQ(::connect(waiting, reinterpret_cast<sockaddr*>(&address), length), 0);

  const ports::Rfc2217Limits limits{300, 500, 1000};
  std::string reason;
  // Measured on the clock that keeps the limit: it counts whole
  // milliseconds, so on a finer clock the limit can end 299.x ms in.
  const uint32_t start = systemClock.TickCount();
  EXPECT_EQ(ports::OpenRfc2217Device("127.0.0.1", port, systemClock, reason, limits), nullptr);
  const uint32_t elapsed = systemClock.TickCount() - start;
  EXPECT_EQ(reason, "no answer from 127.0.0.1:" + std::to_string(port));
  EXPECT_GE(elapsed, 300u);
  EXPECT_LT(elapsed, 1500u);
}

TEST(Rfc2217Names, TheOpenerTakesRemoteNamesDirectlyAndThroughComN) {
  for (const bool throughCom : {false, true}) {
    SCOPED_TRACE(throughCom ? "COM7" : "rfc2217://");
    ScriptedTelnetServer server;
    Opening(server);
    server.Start();
    const zel::testing::ScopedVariable com7("ZELTEST_COM7", server.Name());
    ports::PortOpener opener;
    std::string reason;
    const std::unique_ptr<SerialDevice> port = opener.Open(throughCom ? "COM7" : server.Name(), reason);
    ASSERT_NE(port, nullptr) << reason;
    EXPECT_TRUE(port->IsRemote());
    EXPECT_TRUE(server.WaitPlayed(2000));
  }
}

TEST(Rfc2217Names, AFailureThroughComNNamesTheServer) {
  const std::string name = "rfc2217://127.0.0.1:" + std::to_string(zel::testing::UnusedLoopbackPort());
  const zel::testing::ScopedVariable com7("ZELTEST_COM7", name);
  ports::PortOpener opener;
  std::string reason;
  EXPECT_EQ(opener.Open("COM7", reason), nullptr);
  EXPECT_EQ(reason, name + ": connection refused");
}

TEST(Rfc2217Connection, SingleBytesGoOutAtOnceWithoutWaitingForAnAcknowledgement) {
  ScriptedTelnetServer server;
  Opening(server);
  server.Start();
  std::string reason;
  const std::unique_ptr<SerialDevice> port = Open(server, reason);
  ASSERT_NE(port, nullptr) << reason;
  const int fd = ClientSocketTo(server.Port());
  ASSERT_GE(fd, 0);
  int noDelay = 0;
  socklen_t length = sizeof noDelay;
  ASSERT_EQ(::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, &length), 0);
  EXPECT_NE(noDelay, 0) << "Nagle's algorithm would hold a command's second byte until the first is acknowledged";
  EXPECT_TRUE(server.WaitPlayed(2000));
}

TEST(Rfc2217Connection, AReplyInTwoPiecesIsNotHeldUpByADelayedAcknowledgement) {
  // The scripted server sends as ser2net does, with Nagle's algorithm on:
  // the second piece of a reply waits until the first is acknowledged. A
  // delayed acknowledgement would cost each round some 40 ms.
  constexpr int kRounds = 9;
  ScriptedTelnetServer server;
  Opening(server);
  for (int i = 0; i < kRounds; ++i) server.ExpectText("?").SendText("a").SendText("b");
  server.Start();
  std::string reason;
  const std::unique_ptr<SerialDevice> port = Open(server, reason);
  ASSERT_NE(port, nullptr) << reason;
  SetReadTimeout(*port, 2000);
  std::vector<int64_t> rounds;
  for (int i = 0; i < kRounds; ++i) {
    const auto start = std::chrono::steady_clock::now();
    WriteBytes(*port, {'?'});
    EXPECT_EQ(ReadBytes(*port, 2), (Bytes{'a', 'b'}));
    rounds.push_back(MillisecondsSince(start));
  }
  std::sort(rounds.begin(), rounds.end());
  EXPECT_LT(rounds[kRounds / 2], 20) << "median of " << kRounds << " rounds, the slowest " << rounds.back() << " ms";
  EXPECT_TRUE(server.WaitPlayed(2000));
}

TEST(Rfc2217Notes, ThePortsTraceShowsItsTelnetLayerAfterItsOpening) {
  zel::testing::TempDir dir;
  ScriptedTelnetServer server;
  Opening(server).Send({0xFF, 0xFA, 0x2C, 0x6C, 0xFF, 0xF0}).SendText("x");  // FLOWCONTROL-SUSPEND
  server.Start();
  std::string reason;
  auto sink = ports::TraceSink::ToFile(dir.File("trace"), false, reason);
  ASSERT_NE(sink, nullptr) << reason;
  {
    ports::PortOpener opener(ports::TraceOptions{sink, false, ""});
    const std::unique_ptr<SerialDevice> port = opener.Open(server.Name(), reason);
    ASSERT_NE(port, nullptr) << reason;
    SetReadTimeout(*port, 300);
    EXPECT_EQ(ReadBytes(*port, 1), Bytes{'x'});
    // A write while the flow is suspended: held back, and the trace says why.
    const uint8_t byte = 'W';
    uint32_t written = 9;
    EXPECT_TRUE(port->Write(&byte, 1, written));
    EXPECT_EQ(written, 0u);
    EXPECT_TRUE(server.WaitPlayed(2000));
  }
  std::ifstream in(dir.File("trace"));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line.size() > 11 ? line.substr(11) : line);
  const auto at = [&](const std::string& text) { return std::find(lines.begin(), lines.end(), text) - lines.begin(); };
  ASSERT_GE(lines.size(), 3u);
  EXPECT_LT(at("open"), at("telnet > WILL COM-PORT-OPTION"));
  EXPECT_LT(at("telnet > WILL COM-PORT-OPTION"), at("telnet < DO COM-PORT-OPTION"));
  EXPECT_LT(at("telnet < FLOWCONTROL-SUSPEND: the server holds back our data"),
            at("telnet: data held back: the server has suspended the flow"));
  EXPECT_LT(at("telnet: data held back: the server has suspended the flow"), at("write timed out after 0 of 1"));
  EXPECT_LT(at("write timed out after 0 of 1"), at("close"));
  EXPECT_LT(at("close"), static_cast<long>(lines.size()));
}
