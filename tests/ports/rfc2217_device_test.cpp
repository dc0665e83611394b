// The serial port on a network device server against scripted servers on
// the virtual clock: the negotiation, every command as bytes on the wire,
// 255 doubled both ways, the notified modem state, the read and write
// time-outs, the ways an open fails or a connection ends, and the abort
// that ends every wait. Nothing here waits for real: time moves as the
// device waits on its server.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "platform/serial_device.h"
#include "ports/rfc2217_device.h"
#include "ports/tcp_connection.h"
#include "support/rfc2217_script.h"
#include "support/serial_io.h"
#include "support/virtual_telnet_server.h"

using namespace zel;
using platform::PortSettings;
using platform::PortTimeouts;
using platform::SerialDevice;
using zel::testing::Bytes;
using zel::testing::VirtualTelnetServer;
using namespace zel::testing;

namespace {

// NOTIFY-MODEMSTATE (107) with the given state byte.
Bytes ModemState(uint8_t state) { return {0xFF, 0xFA, 0x2C, 0x6B, state, 0xFF, 0xF0}; }

// Short enough for the tests of a server that does not answer.
constexpr ports::Rfc2217Limits kTestLimits{2000, 500, 1000};

// Opens the device on the server's own clock, so that the waits of both sides pass in the same
// virtual time. On failure the result is null and the reason holds the text for the operator.
std::unique_ptr<SerialDevice> Open(VirtualTelnetServer& server, std::string& reason) {
  return ports::OpenRfc2217Device(server.Connect(), server.Endpoint(), server.Clock(), reason, kTestLimits);
}

// The settings whose commands kUnitSettings stands for on the wire and which SettingsSet(19200, 8,
// 1, 1) confirms. Neither the DTR nor the RTS flag is set, so both lines count as off.
PortSettings UnitSettings() {
  return PortSettings{19200, 8, platform::Parity::None, platform::StopBits::One, platform::PortFlag::Binary};
}

}  // namespace

// The scripts reach the same agreement in different orders, and the open has to succeed with all
// of them. WaitPlayed at the end shows that the script ran through, including the modem state mask
// that the client sends to finish the open.
TEST(Rfc2217Open, AgreesWithServersThatAnswerInTheirOwnWay) {
  // ser2net speaks first: it offers and asks for suppress go-ahead, offers
  // echo and asks us not to, and asks for binary and the option before
  // our requests reach it. Echo is the one thing refused.
  const Bytes ser2netOpening = {0xFF, 0xFB, 0x03, 0xFF, 0xFD, 0x03, 0xFF, 0xFB, 0x01, 0xFF, 0xFE, 0x01,
                                0xFF, 0xFD, 0x00, 0xFF, 0xFB, 0x00, 0xFF, 0xFD, 0x2C};
  // The one reply the client owes to that opening. The other requests match what it offers itself
  // or how things already stand, and Telnet does not acknowledge a request that changes nothing,
  // because two sides doing so could answer each other without end.
  const Bytes dontEcho = {0xFF, 0xFE, 0x01};
  struct Case {
    const char* name;
    std::function<void(VirtualTelnetServer&)> script;
  } cases[] = {
      {"answers in order", [](VirtualTelnetServer& s) { Opening(s); }},
      {"the server speaks first, as ser2net does",
       [&](VirtualTelnetServer& s) { s.Send(ser2netOpening).Expect(kOffers + dontEcho + kModemStateMask); }},
      {"answers one byte at a time",
       [](VirtualTelnetServer& s) {
         s.Expect(kOffers);
         // A Telnet command of three bytes arrives here in three pieces, so the decoder has to
         // carry its state from one receive to the next.
         for (const uint8_t byte : kAgreed) s.Send(Bytes{byte}).Pause(5);
         s.Expect(kModemStateMask);
       }},
      {"the serial port option agreed last, after a while",
       [](VirtualTelnetServer& s) {
         // The first three bytes of kAgreed are the answer about the serial port option. They come
         // 200 ms after the others, still inside the 500 ms after which a silent server is given
         // up, so the open must go on waiting although everything else is settled.
         s.Expect(kOffers).Send(Bytes(kAgreed.begin() + 3, kAgreed.end())).Pause(200);
         s.Send(Bytes(kAgreed.begin(), kAgreed.begin() + 3)).Expect(kModemStateMask);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VirtualTelnetServer server;
    c.script(server);
    server.Start();
    std::string reason;
    const std::unique_ptr<SerialDevice> port = Open(server, reason);
    ASSERT_NE(port, nullptr) << reason;
    EXPECT_TRUE(port->IsRemote());
    EXPECT_TRUE(server.WaitPlayed(2000));
  }
}

// Two of the cases are waits that run out, and these must last at least 500 ms; a refusal or a
// close has no lower bound. The upper bound of 1500 ms holds for all of them.
TEST(Rfc2217Open, FailsWithAReasonAnOperatorCanActOn) {
  // The answers are commands of three bytes in a row, so index 1 is the verb of the first command
  // and index 4 the verb of the second. Changing one verb turns that agreement into a refusal and
  // leaves the other answers valid.
  Bytes refusesOption = kAgreed;
  refusesOption[1] = 0xFE;  // DONT COM-PORT-OPTION
  Bytes refusesBinary = kAgreed;
  refusesBinary[4] = 0xFC;  // WONT BINARY
  struct Case {
    const char* name;
    std::function<void(VirtualTelnetServer&)> script;
    std::string reason;  // "PORT" stands for the server's port
    int64_t atLeastMs;
  } cases[] = {
      {"option refused", [&](VirtualTelnetServer& s) { s.Expect(kOffers).Send(refusesOption); },
       "the server refused the serial port option", 0},
      {"binary refused", [&](VirtualTelnetServer& s) { s.Expect(kOffers).Send(refusesBinary); },
       "the server refused binary transmission", 0},
      {"no answer", [](VirtualTelnetServer& s) { s.Expect(kOffers); }, "no answer from 127.0.0.1:PORT", 500},
      {"only some answers",
       [](VirtualTelnetServer& s) { s.Expect(kOffers).Send(Bytes(kAgreed.begin(), kAgreed.begin() + 6)); },
       "no answer from 127.0.0.1:PORT", 500},
      {"connection closed", [](VirtualTelnetServer& s) { s.Expect(kOffers).Close(); },
       "the server closed the connection", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VirtualTelnetServer server;
    c.script(server);
    server.Start();
    std::string reason;
    // Time is taken from the server's clock because that is the one the device waits on; the
    // machine's clock would show next to nothing.
    const uint32_t start = server.Clock().TickCount();
    EXPECT_EQ(Open(server, reason), nullptr);
    const int64_t elapsed = server.MillisecondsSince(start);
    std::string expected = c.reason;
    if (const size_t at = expected.find("PORT"); at != std::string::npos) {
      expected.replace(at, 4, std::to_string(server.Port()));
    }
    EXPECT_EQ(reason, expected);
    EXPECT_GE(elapsed, c.atLeastMs);
    EXPECT_LT(elapsed, 1500);
  }
}

// Without brackets the text ::1:3001 would itself be a well-formed IPv6 address, and the port
// could not be told from its last group.
TEST(Rfc2217Open, TheServerIsNamedByHostAndPortWithAnIpv6AddressInBrackets) {
  struct Case {
    const char* host;
    const char* endpoint;
  } cases[] = {{"127.0.0.1", "127.0.0.1:3001"}, {"bench-3.lab", "bench-3.lab:3001"}, {"::1", "[::1]:3001"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(ports::EndpointText(c.host, 3001), c.endpoint);
  }
}

// The script and the calls below run in step: an Expect block holds what one call has to put on
// the wire. After the first settings only the differences are sent, so a call that changes one
// line yields one command. Server answers are scripted just for the calls that change line
// settings.
TEST(Rfc2217Commands, EachSettingLineAndPurgeIsItsComPortCommand) {
  VirtualTelnetServer server;
  // A command is framed as FF FA 2C, the command number, its value, then FF F0. The server's
  // answer carries the number plus 100: 0x66 is 102 and confirms command 2, the data size.
  Opening(server)
      .Expect({
          0xFF, 0xFA, 0x2C, 0x01, 0x00, 0x00, 0x4B, 0x00, 0xFF, 0xF0,  // SET-BAUDRATE 19200 = 0x00004B00
          0xFF, 0xFA, 0x2C, 0x02, 0x08, 0xFF, 0xF0,                    // SET-DATASIZE 8
          0xFF, 0xFA, 0x2C, 0x03, 0x01, 0xFF, 0xF0,                    // SET-PARITY NONE
          0xFF, 0xFA, 0x2C, 0x04, 0x01, 0xFF, 0xF0,                    // SET-STOPSIZE 1
          0xFF, 0xFA, 0x2C, 0x05, 0x01, 0xFF, 0xF0,                    // SET-CONTROL no flow control
          0xFF, 0xFA, 0x2C, 0x05, 0x09, 0xFF, 0xF0,                    // SET-CONTROL DTR OFF
          0xFF, 0xFA, 0x2C, 0x05, 0x0C, 0xFF, 0xF0,                    // SET-CONTROL RTS OFF
      })
      .Send(SettingsSet(19200, 8, 1, 1))                     // what the server set
      .Expect({0xFF, 0xFA, 0x2C, 0x0C, 0x03, 0xFF, 0xF0})   // PURGE-DATA both buffers
      .Expect({0xFF, 0xFA, 0x2C, 0x05, 0x08, 0xFF, 0xF0})   // DTR ON, nothing else changed
      .Expect({0xFF, 0xFA, 0x2C, 0x05, 0x0B, 0xFF, 0xF0})   // RTS ON
      .Expect({0xFF, 0xFA, 0x2C, 0x05, 0x05, 0xFF, 0xF0})   // BREAK ON
      .Expect({0xFF, 0xFA, 0x2C, 0x05, 0x06, 0xFF, 0xF0})   // BREAK OFF
      .Expect({
          0xFF, 0xFA, 0x2C, 0x01, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0xFF, 0xF0,  // 65280 = 0x0000FF00, its 255 doubled
          0xFF, 0xFA, 0x2C, 0x02, 0x07, 0xFF, 0xF0,                          // SET-DATASIZE 7
          0xFF, 0xFA, 0x2C, 0x03, 0x03, 0xFF, 0xF0,                          // SET-PARITY EVEN
          0xFF, 0xFA, 0x2C, 0x04, 0x02, 0xFF, 0xF0,                          // SET-STOPSIZE 2
          0xFF, 0xFA, 0x2C, 0x05, 0x02, 0xFF, 0xF0,                          // SET-CONTROL XON/XOFF
          0xFF, 0xFA, 0x2C, 0x05, 0x09, 0xFF, 0xF0,                          // DTR OFF
          0xFF, 0xFA, 0x2C, 0x05, 0x0C, 0xFF, 0xF0,                          // RTS OFF
      })
      .Send(SettingsSet(65280, 7, 3, 2))
      .Expect({0xFF, 0xFA, 0x2C, 0x05, 0x03, 0xFF, 0xF0})  // SET-CONTROL hardware flow control, nothing else changed
      .Expect({0xFF, 0xFA, 0x2C, 0x02, 0x05, 0xFF, 0xF0})  // SET-DATASIZE 5, the fewest
      .Send({0xFF, 0xFA, 0x2C, 0x66, 0x05, 0xFF, 0xF0});
  server.Start();
  std::string reason;
  const std::unique_ptr<SerialDevice> port = Open(server, reason);
  ASSERT_NE(port, nullptr) << reason;

  PortSettings settings;
  ASSERT_TRUE(port->GetSettings(settings));
  settings.baudRate = 19200;
  settings.dataBits = 8;
  settings.parity = platform::Parity::None;
  settings.stopBits = platform::StopBits::One;
  settings.flags = platform::PortFlag::Binary;
  // Nothing has been sent before this call, so all seven commands go out, DTR OFF and RTS OFF
  // among them, although the flags merely leave both lines unset.
  ASSERT_TRUE(port->SetSettings(settings));
  ASSERT_TRUE(port->Purge());
  settings.flags |= platform::PortFlag::DtrControlEnable;
  ASSERT_TRUE(port->SetSettings(settings));
  settings.flags |= platform::PortFlag::RtsControlEnable;
  ASSERT_TRUE(port->SetSettings(settings));
  ASSERT_TRUE(port->SetSettings(settings));  // no change, nothing sent
  ASSERT_TRUE(port->SetBreak());
  ASSERT_TRUE(port->ClearBreak());

  // The settings come from what the device keeps of them: the script holds no query for this call,
  // so it must not cost a word to the server.
  PortSettings read;
  ASSERT_TRUE(port->GetSettings(read));
  EXPECT_EQ(read.baudRate, 19200u);
  EXPECT_EQ(read.flags, platform::PortFlag::Binary | platform::PortFlag::DtrControlEnable |
                            platform::PortFlag::RtsControlEnable);

  // Leaving out the DTR and RTS flags lowers both lines again, hence the two OFF commands at the
  // end of the second block of seven.
  const PortSettings other{65280, 7, platform::Parity::Even, platform::StopBits::Two,
                           platform::PortFlag::Binary | platform::PortFlag::XonXoffOutput};
  ASSERT_TRUE(port->SetSettings(other));
  PortSettings hardware = other;
  // Replacing XonXoffOutput by CtsOutputFlow changes the flow control alone, so one SET-CONTROL
  // with the value 3 is sent. The script gives it no answer, and the call has to succeed all the
  // same.
  hardware.flags = platform::PortFlag::Binary | platform::PortFlag::CtsOutputFlow;
  ASSERT_TRUE(port->SetSettings(hardware));
  PortSettings fewest = hardware;
  // The data size is a line setting, so this call waits for the server's word; the script ends
  // with that answer.
  fewest.dataBits = 5;
  ASSERT_TRUE(port->SetSettings(fewest));
  PortSettings tooMany = fewest;
  tooMany.dataBits = 9;  // no such setting: refused without a word to the server
  EXPECT_FALSE(port->SetSettings(tooMany));
  EXPECT_TRUE(server.WaitPlayed(2000));
}

// Telnet takes a single 255 for the start of a command, so data has to send it twice. The five
// bytes written here become eight on the wire: 41 and 0D once, the three 255s twice.
TEST(Rfc2217Data, Every255IsDoubledOnTheWireAndUndoneComingBack) {
  VirtualTelnetServer server;
  // The pause puts the halves of a doubled 255 into separate receives. A decoder that forgot the
  // first half would take the second for the start of a command and 0D for its verb. The 00 after
  // 0D has to survive too: a plain Telnet stream would drop it after a carriage return, but binary
  // transmission was agreed.
  Opening(server)
      .Expect({0x41, 0xFF, 0xFF, 0x0D, 0xFF, 0xFF, 0xFF, 0xFF})  // 41 FF 0D FF FF as data
      .Send({0x42, 0xFF})                                         // 42, then half of a doubled 255 ...
      .Pause(50)
      .Send({0xFF, 0x0D, 0x00, 0xFF, 0xFF});                      // ... its other half, 0D 00 FF
  server.Start();
  std::string reason;
  const std::unique_ptr<SerialDevice> port = Open(server, reason);
  ASSERT_NE(port, nullptr) << reason;
  SetReadTimeout(*port, 2000);
  WriteBytes(*port, {0x41, 0xFF, 0x0D, 0xFF, 0xFF});
  EXPECT_EQ(ReadBytes(*port, 5), (Bytes{0x42, 0xFF, 0x0D, 0x00, 0xFF}));
  EXPECT_TRUE(server.WaitPlayed(2000));
}

// In the state byte 0x10 is CTS and 0x20 is DSR, 0x40 ring and 0x80 carrier, and the low four bits
// are deltas. So 0x30 gives both lines, 0x11 gives CTS, and 0xC2 gives neither, since its DSR
// delta tells of a change and not of a level.
TEST(Rfc2217ModemState, CtsAndDsrAreTheLastNotifiedAndNoData) {
  VirtualTelnetServer server;
  Opening(server)
      .ExpectText("?")
      .Send(Bytes{'a'} + ModemState(0x30) + Bytes{'b'})  // CTS and DSR on, inside the data
      .ExpectText("?")
      .Send(ModemState(0x11) + Bytes{'c'})               // CTS on (and its delta bit)
      .ExpectText("?")
      .Send(ModemState(0xC2) + Bytes{'d'});              // carrier, ring and a DSR delta: neither line on
  server.Start();
  std::string reason;
  const std::unique_ptr<SerialDevice> port = Open(server, reason);
  ASSERT_NE(port, nullptr) << reason;
  SetReadTimeout(*port, 2000);
  // Starts away from zero, so that a call which succeeded without writing the status would be
  // noticed.
  uint32_t status = 0xFF;
  ASSERT_TRUE(port->GetModemStatus(status));
  EXPECT_EQ(status, 0u) << "nothing notified yet: the server waits for the first '?'";

  struct Step {
    Bytes data;  // what comes after the notification
    uint32_t status;
  } steps[] = {{{'a', 'b'}, platform::ModemStatus::CtsOn | platform::ModemStatus::DsrOn},
               {{'c'}, platform::ModemStatus::CtsOn},
               {{'d'}, 0}};
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string(step.data.begin(), step.data.end()));
    // The '?' releases the next notification. Without this exchange all three could arrive before
    // the first check, and the earlier states would be overwritten unseen.
    WriteBytes(*port, {'?'});
    // The data after a notification has come, so the notification has too.
    EXPECT_EQ(ReadBytes(*port, static_cast<uint32_t>(step.data.size())), step.data);
    ASSERT_TRUE(port->GetModemStatus(status));
    EXPECT_EQ(status, step.status);
  }
  EXPECT_TRUE(server.WaitPlayed(2000));
}

// The read asks for more than the script sends, so it cannot fill up and has to last its whole 300
// ms, with two bytes in hand as well as with none. Running out of time is no error: the caller
// gets what came.
TEST(Rfc2217Data, AReadReturnsAfterItsTimeoutWithWhatCame) {
  VirtualTelnetServer server;
  Opening(server).SendText("AB");
  server.Start();
  std::string reason;
  const std::unique_ptr<SerialDevice> port = Open(server, reason);
  ASSERT_NE(port, nullptr) << reason;
  SetReadTimeout(*port, 300);
  // The second round finds nothing left, because the first one took both bytes.
  for (const Bytes& expected : {Bytes{'A', 'B'}, Bytes{}}) {
    SCOPED_TRACE(expected.size());
    const uint32_t start = server.Clock().TickCount();
    EXPECT_EQ(ReadBytes(*port, 5), expected);
    const int64_t elapsed = server.MillisecondsSince(start);
    EXPECT_GE(elapsed, 300);
    EXPECT_LT(elapsed, 800);
  }
}

// After "AB" the line stays silent for 800 ms. The interval limit of 100 ms should end the read
// soon after the second byte; the bound of 600 ms tells this apart from a read that waited for the
// 'C' or for its total limit of 2000 ms.
TEST(Rfc2217Data, AReadWithAnIntervalLimitEndsWhenTheLineFallsSilentAfterData) {
  VirtualTelnetServer server;
  Opening(server).SendText("AB").Pause(800).SendText("C");
  server.Start();
  std::string reason;
  const std::unique_ptr<SerialDevice> port = Open(server, reason);
  ASSERT_NE(port, nullptr) << reason;
  PortTimeouts timeouts;
  timeouts.readIntervalMs = 100;
  timeouts.readTotalConstantMs = 2000;
  ASSERT_TRUE(port->SetTimeouts(timeouts));
  const uint32_t start = server.Clock().TickCount();
  EXPECT_EQ(ReadBytes(*port, 5), (Bytes{'A', 'B'}));
  EXPECT_LT(server.MillisecondsSince(start), 600) << "not at the read's whole limit";
  // Zero turns the interval limit off. The 'C' is still some hundred milliseconds away, and now
  // the total limit alone bounds the wait for it.
  timeouts.readIntervalMs = 0;
  ASSERT_TRUE(port->SetTimeouts(timeouts));
  EXPECT_EQ(ReadBytes(*port, 1), Bytes{'C'});
  EXPECT_TRUE(server.WaitPlayed(2000));
}

// The server sends 96 KiB while nobody reads: 65536 bytes are kept and 32768 dropped. The loss is
// noted once and not again for later pieces, so the notes stay short however much is lost.
TEST(Rfc2217Data, DataNobodyReadsIsKeptUpTo64KiBAndTheRestDropped) {
  constexpr size_t kKept = 64 * 1024;
  VirtualTelnetServer server;
  Opening(server).Send(Bytes(kKept + 32 * 1024, 'x'));
  server.Start();
  std::vector<std::string> notes;
  std::string reason;
  const std::unique_ptr<SerialDevice> port = ports::OpenRfc2217Device(
      server.Connect(), server.Endpoint(), server.Clock(), reason, kTestLimits,
      [&](const std::string& text) { notes.push_back(text); });
  ASSERT_NE(port, nullptr) << reason;
  // Calls that read no data take in what has come, as a local port's driver does.
  uint32_t status = 0;
  // The two sides take turns: WaitPlayed gives the server 10 ms to send, then the status call
  // takes in what arrived. The limit of 500 rounds makes a stuck server fail the test instead of
  // hanging it.
  for (int i = 0; i < 500 && !server.WaitPlayed(10); ++i) ASSERT_TRUE(port->GetModemStatus(status));
  ASSERT_TRUE(server.WaitPlayed(10));
  // The script can end while its last bytes are still on their way, so one more call takes them in
  // before the count is checked.
  ASSERT_TRUE(port->GetModemStatus(status));
  SetReadTimeout(*port, 300);
  // Asks for everything that was sent, so the size of the result shows how much was kept; the read
  // then ends at its time-out.
  EXPECT_EQ(ReadBytes(*port, kKept + 32 * 1024).size(), kKept);
  EXPECT_EQ(std::count(notes.begin(), notes.end(), "telnet: received data dropped: 65536 bytes wait unread"), 1);
}

// A write that runs out of time still returns true, and the count tells the caller where to go on.
// That count has to agree with what reached the wire, which the server checks afterwards.
TEST(Rfc2217Data, AWriteTheServerDoesNotTakeReturnsAtItsTimeoutWithWhatWent) {
  VirtualTelnetServer server(4096);
  Opening(server).Pause(6000);  // reads nothing for a while
  server.Start();
  std::string reason;
  const std::unique_ptr<SerialDevice> port = Open(server, reason);
  ASSERT_NE(port, nullptr) << reason;
  SetReadTimeout(*port, 300);  // writes too
  // One byte, then 255s: the connection takes bytes in even amounts, so it
  // stops halfway through a doubled 255.
  Bytes data(4 * 1024 * 1024, 0xFF);
  // This byte shifts the doubled 255s to odd places: on the wire 'A' is byte 0 and the pairs begin
  // at 1, 3, 5 and so on. A cut after an even number of bytes therefore falls between the halves
  // of a pair.
  data[0] = 'A';
  uint32_t written = 0;
  const uint32_t start = server.Clock().TickCount();
  EXPECT_TRUE(port->Write(data.data(), static_cast<uint32_t>(data.size()), written));
  const int64_t elapsed = server.MillisecondsSince(start);
  EXPECT_GE(elapsed, 300);
  // Well before the server reads again, though encoding 4 MiB takes a
  // while under a sanitizer.
  EXPECT_LT(elapsed, 5000) << "not at its time-out, but when the server read again";
  // The count is in bytes of data, not bytes on the wire. With 3 written, the server has to see
  // 'A' and two doubled 255s, which makes 1 + 2 * (3 - 1) = 5 bytes.
  ASSERT_GT(written, 0u);
  ASSERT_LT(written, data.size());
  // Exactly the bytes counted as written go, each 255 doubled, and the
  // next write follows them.
  server.Expect(Bytes{'A'} + Bytes(2 * (size_t{written} - 1), 0xFF) + Bytes{'Z'});
  // The server reads again only 6 s after the opening, then has megabytes
  // to take before the 'Z'.
  SetReadTimeout(*port, 15000);
  // The missing half of a pair cut at the time-out has to go out ahead of this byte. Otherwise the
  // lone 255 and the 'Z' would read as a Telnet command and the data would be out of step.
  WriteBytes(*port, {'Z'});
  EXPECT_TRUE(server.WaitPlayed(20000));
}

// 'S' and 'R' are markers in the data stream. Commands and data are taken in order, so once 'S'
// has been read the suspend before it is in force, and once 'R' has been read the resume is.
TEST(Rfc2217Data, AWriteHoldsItsDataWhileTheServerSuspendsFlow) {
  VirtualTelnetServer server;
  Opening(server)
      .Send({0xFF, 0xFA, 0x2C, 0x6C, 0xFF, 0xF0, 'S'})  // FLOWCONTROL-SUSPEND (108), then a marker
      .Pause(600)
      .Send({0xFF, 0xFA, 0x2C, 0x6D, 0xFF, 0xF0, 'R'})  // FLOWCONTROL-RESUME (109)
      .ExpectText("W");
  server.Start();
  std::string reason;
  const std::unique_ptr<SerialDevice> port = Open(server, reason);
  ASSERT_NE(port, nullptr) << reason;
  SetReadTimeout(*port, 300);  // writes too
  EXPECT_EQ(ReadBytes(*port, 1), Bytes{'S'});
  const uint8_t byte = 'W';
  // Starts at 9, so that a write which left the count untouched would not pass for one that moved
  // nothing.
  uint32_t written = 9;
  const uint32_t start = server.Clock().TickCount();
  // A suspended write ends like any other that runs out of time: it returns true with nothing
  // written. The byte is still the caller's to send, which the write after 'R' does.
  EXPECT_TRUE(port->Write(&byte, 1, written));
  EXPECT_EQ(written, 0u);
  EXPECT_GE(server.MillisecondsSince(start), 300);
  SetReadTimeout(*port, 2000);
  EXPECT_EQ(ReadBytes(*port, 1), Bytes{'R'});
  WriteBytes(*port, {'W'});
  EXPECT_TRUE(server.WaitPlayed(2000));
}

TEST(Rfc2217Connection, OnceTheServerIsGoneEveryCallFailsAtOnce) {
  struct Case {
    const char* name;
    bool reset;
    Bytes before;  // data the server sent before it went
  } cases[] = {{"closed after some data", false, {'o', 'k'}}, {"reset", true, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VirtualTelnetServer server;
    Opening(server).Send(c.before).Close(c.reset);
    server.Start();
    std::string reason;
    const std::unique_ptr<SerialDevice> port = Open(server, reason);
    ASSERT_NE(port, nullptr) << reason;
    // Waits until the server has gone, so that the calls below meet an ended connection and not
    // one that is about to end.
    ASSERT_TRUE(server.WaitPlayed(2000));
    SetReadTimeout(*port, 2000);
    // What came before the end can still be read.
    if (!c.before.empty()) {
      EXPECT_EQ(ReadBytes(*port, static_cast<uint32_t>(c.before.size())), c.before);
    }

    // The read time-out is still 2000 ms, yet all the calls from here on must be done within 200
    // ms together, so none of them may wait for a server that is gone.
    const uint32_t start = server.Clock().TickCount();
    uint8_t byte = 0;
    uint32_t count = 0;
    EXPECT_FALSE(port->Read(&byte, 1, count));
    EXPECT_FALSE(port->Write(&byte, 1, count));
    PortSettings settings;
    // Reading the settings still works, as it needs no server. The rate is then changed so that
    // the next call has something to send; unchanged settings would not have to touch the
    // connection.
    ASSERT_TRUE(port->GetSettings(settings));
    settings.baudRate = 9600;
    EXPECT_FALSE(port->SetSettings(settings));
    EXPECT_FALSE(port->SetBreak());
    EXPECT_FALSE(port->Purge());
    uint32_t status = 0;
    EXPECT_FALSE(port->GetModemStatus(status));
    EXPECT_LT(server.MillisecondsSince(start), 200);
  }
}

// A server can agree to the option and still not do as it is told, so the open succeeds here and
// the failure shows in SetSettings. What the server says it set is compared with what was asked,
// and the reason names both values.
TEST(Rfc2217Settings, AServerThatSetsSomethingElseOrDoesNotAnswerIsRefusedWithTheReason) {
  // The arguments are the codes used on the wire: parity 1 is none and 3 is even, stop size 1 is
  // one stop bit and 2 is two.
  const Bytes allSet = SettingsSet(19200, 8, 1, 1);
  struct Case {
    const char* name;
    Bytes answers;
    std::string reason;  // "PORT" stands for the server's port
    int64_t atLeastMs;
  } cases[] = {
      {"left at 9600 baud", SettingsSet(9600, 8, 1, 1), "the server set 9600 baud, not 19200 baud", 0},
      {"7 data bits", SettingsSet(19200, 7, 1, 1), "the server set 7 data bits, not 8 data bits", 0},
      {"even parity", SettingsSet(19200, 8, 3, 1), "the server set even parity, not no parity", 0},
      {"two stop bits", SettingsSet(19200, 8, 1, 2), "the server set 2 stop bits, not 1 stop bit", 0},
      // All but the last answer (7 bytes).
      {"the stop bits unanswered", Bytes(allSet.begin(), allSet.end() - 7),
       "no answer from 127.0.0.1:PORT to 1 stop bit", 500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VirtualTelnetServer server;
    Opening(server).Expect(kUnitSettings).Send(c.answers);
    server.Start();
    std::string reason;
    const std::unique_ptr<SerialDevice> port = Open(server, reason);
    ASSERT_NE(port, nullptr) << reason;
    const uint32_t start = server.Clock().TickCount();
    EXPECT_FALSE(port->SetSettings(UnitSettings()));
    const int64_t elapsed = server.MillisecondsSince(start);
    std::string expected = c.reason;
    if (const size_t at = expected.find("PORT"); at != std::string::npos) {
      expected.replace(at, 4, std::to_string(server.Port()));
    }
    // SetSettings itself just returns false; the text for the operator has to be fetched from the
    // port afterwards.
    EXPECT_EQ(port->FailureReason(), expected);
    EXPECT_GE(elapsed, c.atLeastMs);
    EXPECT_LT(elapsed, 1500);
    EXPECT_TRUE(server.WaitPlayed(2000));
  }
}

// Rate, data size, parity and stop bits are confirmed by the server before the call returns.
// Control commands such as DTR ON must not wait, because with a server that leaves them unanswered
// each change of a line would end in a time-out.
TEST(Rfc2217Settings, OnlyTheLineSettingsWaitForAnAnswer) {
  VirtualTelnetServer server;
  Opening(server)
      .Expect(kUnitSettings)
      .Send(SettingsSet(19200, 8, 1, 1))
      .Expect({0xFF, 0xFA, 0x2C, 0x05, 0x08, 0xFF, 0xF0});  // DTR ON, which ser2net leaves unanswered
  server.Start();
  std::string reason;
  const std::unique_ptr<SerialDevice> port = Open(server, reason);
  ASSERT_NE(port, nullptr) << reason;
  PortSettings settings = UnitSettings();
  ASSERT_TRUE(port->SetSettings(settings));
  settings.flags |= platform::PortFlag::DtrControlEnable;
  const uint32_t start = server.Clock().TickCount();
  EXPECT_TRUE(port->SetSettings(settings));
  // Far below the 500 ms that a missing answer to a line setting costs, so a wait for one would
  // show.
  EXPECT_LT(server.MillisecondsSince(start), 100);
  EXPECT_EQ(port->FailureReason(), "");
  EXPECT_TRUE(server.WaitPlayed(2000));
}

// PURGE-DATA reaches the server's buffers, but "stale" has already left them and waits on this
// side, so the device has to discard its own input as well. The script holds "fresh" back until
// 100 ms after the command came, clear of what the purge drops.
TEST(Rfc2217Data, APurgeDropsWhatCameBeforeItNotOnlyTheServersBuffers) {
  VirtualTelnetServer server;
  Opening(server).SendText("stale").Expect(kPurge).Pause(100).SendText("fresh");
  server.Start();
  std::string reason;
  const std::unique_ptr<SerialDevice> port = Open(server, reason);
  ASSERT_NE(port, nullptr) << reason;
  SetReadTimeout(*port, 2000);
  server.Clock().Sleep(200);  // "stale" is here
  ASSERT_TRUE(port->Purge());
  // Both words have five letters, so a purge that missed the old input would return "stale" here.
  EXPECT_EQ(ReadBytes(*port, 5), (Bytes{'f', 'r', 'e', 's', 'h'}));
  EXPECT_TRUE(server.WaitPlayed(2000));
}

// The server sends 'A' only after its request was answered, so the read can succeed only if the
// device writes answers while it waits for data. One that kept them for its next write would sit
// out the 3000 ms.
TEST(Rfc2217Negotiation, TheServersRequestsAreAnsweredWhileTheProgramOnlyReads) {
  VirtualTelnetServer server;
  Opening(server)
      .Send({0xFF, 0xFD, 0x01})    // DO ECHO
      .Expect({0xFF, 0xFC, 0x01})  // WONT ECHO, answered while the client reads
      .SendText("A");
  server.Start();
  std::string reason;
  const std::unique_ptr<SerialDevice> port = Open(server, reason);
  ASSERT_NE(port, nullptr) << reason;
  SetReadTimeout(*port, 3000);
  const uint32_t start = server.Clock().TickCount();
  EXPECT_EQ(ReadBytes(*port, 1), Bytes{'A'});
  EXPECT_LT(server.MillisecondsSince(start), 1000);
  EXPECT_TRUE(server.WaitPlayed(2000));
}

TEST(Rfc2217Connection, AServerThatTakesNoneOfTheAnswersItAsksForIsGivenUp) {
  // A flood of DO TERMINAL-TYPE, each refused with WONT, from a server that
  // reads nothing: once the connection's buffers are full the answers would
  // pile up here without end.
  VirtualTelnetServer server(4096);
  Opening(server).Flood({0xFF, 0xFD, 0x18}, size_t{64} << 20);
  server.Start();
  std::string reason;
  const std::unique_ptr<SerialDevice> port = Open(server, reason);
  ASSERT_NE(port, nullptr) << reason;
  SetReadTimeout(*port, 100);
  const uint32_t start = server.Clock().TickCount();
  uint8_t byte = 0;
  uint32_t got = 0;
  // The reads take in requests and so add answers, until the device gives up and a read fails. A
  // read that merely runs out of time returns true, and the limit of 30 seconds ends the loop if
  // no failure comes.
  while (port->Read(&byte, 1, got) && server.MillisecondsSince(start) < 30000) {
  }
  EXPECT_TRUE(port->Failed());
  // Searching backwards from position 0 can match at the very start alone, which makes this a test
  // of the beginning. The number that follows is not fixed.
  EXPECT_EQ(port->FailureReason().rfind("the server takes no data: ", 0), 0u) << port->FailureReason();
  // Given up once more than 32 KiB of answers waited: at most what one
  // take of input asks for came on top.
  unsigned long waiting = 0;
  ASSERT_EQ(std::sscanf(port->FailureReason().c_str(), "the server takes no data: %lu bytes", &waiting), 1);
  // More than 32768 bytes must have waited, and the ceiling of 40960 leaves 8 KiB for the answers
  // to the last piece of input.
  EXPECT_GT(waiting, 32u * 1024);
  EXPECT_LT(waiting, 40u * 1024);
  // Given up well before the whole flood came.
  EXPECT_LT(server.FloodSent(), size_t{64} << 20);
  EXPECT_LT(server.MillisecondsSince(start), 30000);
}

// Notes have to stay few when a server repeats itself, but no event may vanish without trace: the
// refusals told as lines and the number told as left out must add up to the 500 sent.
TEST(Rfc2217Notes, TheTelnetLayerIsToldLineByLineAndAFloodAsACount) {
  constexpr int kFlood = 500;
  Bytes flood;
  Bytes refusals;
  for (int i = 0; i < kFlood; ++i) {
    flood.insert(flood.end(), {0xFF, 0xFB, 0x01});     // WILL ECHO ...
    refusals.insert(refusals.end(), {0xFF, 0xFE, 0x01});  // ... refused each time
  }
  VirtualTelnetServer server;
  // After the flood come 1100 ms of quiet and then a new modem state. That one must appear as a
  // line of its own again, so the shortening that a flood brings has to end. The refusals are
  // expected last, all 1500 bytes of them.
  Opening(server)
      .Expect(kUnitSettings)
      .Send(SettingsSet(19200, 8, 1, 1))
      .Send(ModemState(0x30))
      .Send({0xFF, 0xFA, 0x2C, 100, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 0xFF, 0xF0})  // SIGNATURE
      .Send(kSuspend)
      .Send(kSuspend)  // told once
      .Send(kResume)
      .Send(kResume)
      .Send({0xFF, 0xFA, 0x18, 0x01, 0xFF, 0xF0})  // TERMINAL-TYPE SEND: not ours
      .Send(Bytes{0xFF, 0xFA, 0x2C, 100} + Bytes(300, 'z') + Bytes{0xFF, 0xF0})  // a signature of 300 bytes
      .SendText("1")
      .Send(flood)
      .SendText("2")
      .Pause(1100)
      .Send(ModemState(0x20))
      .SendText("3")
      .Expect(refusals);
  server.Start();
  std::vector<std::string> notes;
  std::string reason;
  const std::unique_ptr<SerialDevice> port = ports::OpenRfc2217Device(
      server.Connect(), server.Endpoint(), server.Clock(), reason, kTestLimits,
      [&](const std::string& text) { notes.push_back(text); });
  ASSERT_NE(port, nullptr) << reason;
  ASSERT_TRUE(port->SetSettings(UnitSettings()));
  SetReadTimeout(*port, 3000);
  // Data and commands are handled in order, so once the '3' has been read the flood and the
  // notification before it have been dealt with, and the notes can be checked.
  EXPECT_EQ(ReadBytes(*port, 3), (Bytes{'1', '2', '3'}));

  // The sign shows the direction: > is what the device sent, < what the server sent. The
  // signature's ten bytes, a to j, are told as their first eight in decimal, 97 to 104, and the
  // one of 300 bytes is over the limit of 256 and is told as dropped.
  for (const char* wanted :
       {"telnet > WILL COM-PORT-OPTION", "telnet < DO COM-PORT-OPTION", "telnet < WILL BINARY",
        "telnet < the server set 19200 baud", "telnet < the server set 1 stop bit",
        "telnet < NOTIFY-MODEMSTATE 0x30 (CTS on, DSR on)",
        "telnet < FLOWCONTROL-SUSPEND: the server holds back our data",
        "telnet < FLOWCONTROL-RESUME: the server takes data again", "telnet < WILL ECHO, answered DONT ECHO",
        "telnet < NOTIFY-MODEMSTATE 0x20 (CTS off, DSR on)", "telnet < SIGNATURE 97 98 99 100 101 102 103 104",
        "telnet < subnegotiation of option 24 ignored", "telnet < a subnegotiation over 256 bytes dropped"}) {
    EXPECT_NE(std::find(notes.begin(), notes.end(), wanted), notes.end()) << wanted;
  }
  for (const char* once : {"telnet < FLOWCONTROL-SUSPEND: the server holds back our data",
                           "telnet < FLOWCONTROL-RESUME: the server takes data again"}) {
    EXPECT_EQ(std::count(notes.begin(), notes.end(), once), 1) << once;
  }
  // Of the flood, the first few, then a count of the rest.
  const auto echoes = std::count(notes.begin(), notes.end(), "telnet < WILL ECHO, answered DONT ECHO");
  // The flood alone would make 500 lines; the bound leaves room for the opening, the settings and
  // the first few refusals.
  EXPECT_LT(notes.size(), 60u);
  unsigned long leftOut = 0;
  for (const std::string& note : notes) {
    // For a note with other text the scan stops before the number and leftOut keeps its value, so
    // the loop needs no filter.
    std::sscanf(note.c_str(), "telnet: %lu more events from the server not shown", &leftOut);
  }
  // With 20 refusals shown as lines, for example, the count would have to say 480.
  EXPECT_EQ(static_cast<long>(leftOut) + echoes, kFlood);
  EXPECT_TRUE(server.WaitPlayed(2000));
}

// The input never runs dry here, so a call that took in everything before returning would last as
// long as the server goes on sending. A status call and a read of one byte together have to be
// done in 500 ms.
TEST(Rfc2217Data, AServerThatSendsWithoutPauseCannotHoldACallPastItsTime) {
  VirtualTelnetServer server;
  Opening(server).Flood({'x'}, size_t{1} << 30);
  server.Start();
  std::string reason;
  const std::unique_ptr<SerialDevice> port = Open(server, reason);
  ASSERT_NE(port, nullptr) << reason;
  SetReadTimeout(*port, 100);
  server.Clock().Sleep(100);  // the flood is under way
  for (int call = 0; call < 3; ++call) {
    SCOPED_TRACE(call);
    const uint32_t start = server.Clock().TickCount();
    uint32_t status = 0;
    EXPECT_TRUE(port->GetModemStatus(status));
    EXPECT_EQ(ReadBytes(*port, 1), Bytes{'x'});
    EXPECT_LT(server.MillisecondsSince(start), 500);
  }
  // Part of the flood is still to come, which shows that the calls returned while the server was
  // sending.
  EXPECT_LT(server.FloodSent(), size_t{1} << 30);
}

// The cases run twice, with the flag handed to the port and without. The second run is the
// control: the flag is raised at the same moment, but the port does not know of it and has to use
// its whole time-out.
TEST(Rfc2217Abort, TheRunsAbortEndsEveryWaitForTheServerAtOnceAndTheCallFails) {
  enum class Call { Write, Read, Settings };
  struct Case {
    const char* name;
    Call call;
    std::function<void(VirtualTelnetServer&)> hold;  // how the server holds the call up
  } cases[] = {
      {"a write while the flow is suspended", Call::Write, [](VirtualTelnetServer& s) { s.Send(kSuspend); }},
      {"a write the server does not read", Call::Write, [](VirtualTelnetServer&) {}},
      {"a read from a silent server", Call::Read, [](VirtualTelnetServer&) {}},
      {"settings the server does not answer", Call::Settings, [](VirtualTelnetServer& s) { s.Expect(kUnitSettings); }},
  };
  for (const Case& c : cases) {
    for (const bool handedOver : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (handedOver ? "" : ", the flag not handed over"));
      std::atomic<bool> abort{false};
      VirtualTelnetServer server(4096);
      Opening(server);
      c.hold(server);
      // The script raises the abort after 300 ms, ahead of the shortest time-out in play, the 500
      // ms for an answer to the settings. A call that ends near 300 ms was therefore ended by the
      // abort.
      server.Pause(300).Do([&] { abort = true; }).Stall();
      std::string reason;
      const std::unique_ptr<SerialDevice> port = Open(server, reason);
      ASSERT_NE(port, nullptr) << reason;
      if (handedOver) port->EndWaitsOn(abort);
      PortTimeouts timeouts;
      timeouts.readTotalConstantMs = 2000;
      timeouts.writeTotalConstantMs = 2000;
      ASSERT_TRUE(port->SetTimeouts(timeouts));
      const Bytes data(64 * 1024, 'x');  // more than the server takes unread
      Bytes buffer(16);
      uint32_t moved = 0;
      const uint32_t start = server.Clock().TickCount();
      bool ok = false;
      switch (c.call) {
        case Call::Write: ok = port->Write(data.data(), static_cast<uint32_t>(data.size()), moved); break;
        case Call::Read: ok = port->Read(buffer.data(), static_cast<uint32_t>(buffer.size()), moved); break;
        case Call::Settings: ok = port->SetSettings(UnitSettings()); break;
      }
      const int64_t elapsed = server.MillisecondsSince(start);
      // Holds for both runs: neither an abort nor a time-out ends the connection, while Failed is
      // for one that is lost or given up.
      EXPECT_FALSE(port->Failed()) << "an abort is no failure of the port";
      if (handedOver) {
        EXPECT_FALSE(ok) << "a call the abort cut short fails, so that nothing tries it again";
        EXPECT_GE(elapsed, 300);
        EXPECT_LT(elapsed, 350) << "within a slice of the abort";
        // Once aborted, a call that would wait fails at once.
        const uint32_t again = server.Clock().TickCount();
        // The flag is still set, so this read must not begin to wait at all. On the virtual clock
        // that can be asked for exactly, as 0 ms.
        EXPECT_FALSE(port->Read(buffer.data(), static_cast<uint32_t>(buffer.size()), moved));
        EXPECT_EQ(server.MillisecondsSince(again), 0);
      } else {
        // The wait for an answer to the settings has its own limit, 500 ms in these tests; the
        // 2000 ms set above govern reads and writes.
        EXPECT_GE(elapsed, c.call == Call::Settings ? 500 : 2000) << "its whole time-out";
      }
    }
  }
}
