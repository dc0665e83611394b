// The port opener's "sim" names: a fresh simulated unit per open, in real
// time (a few milliseconds), and option errors as the reason for a failure.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>

#include "ports/port_opener.h"
#include "sim/sim_options.h"
#include "support/scoped_variable.h"
#include "support/temp_dir.h"

using zel::platform::SerialDevice;

namespace {

// The unit's reply to one command, read with the port's own time-outs.
std::string Ask(SerialDevice& port, const std::string& command) {
  // The time-out bounds each read at about a second, so a command without a reply ends the loop
  // below instead of hanging the test.
  zel::platform::PortTimeouts timeouts;
  timeouts.readTotalConstantMs = 1000;
  port.SetTimeouts(timeouts);
  const std::string line = command + "\r";
  uint32_t count = 0;
  port.Write(reinterpret_cast<const uint8_t*>(line.data()), static_cast<uint32_t>(line.size()), count);
  // The reply is gathered byte by byte up to its CR, which is left out. A failed read or one that
  // brings no byte ends it too, so the result may be partial, or empty if nothing came.
  std::string reply;
  uint8_t byte = 0;
  while (port.Read(&byte, 1, count) && count == 1 && byte != '\r') reply.push_back(static_cast<char>(byte));
  return reply;
}

}  // namespace

TEST(PortOpener, SimNamesOpenAFreshUnitEachWithItsOptions) {
  zel::ports::PortOpener opener;
  const zel::testing::ScopedVariable com3("ZELTEST_COM3", "sim:version=COM3 UNIT");
  struct Case {
    const char* name;
    const char* version;
    const char* firstMount;
  } cases[] = {{"sim", "ZEL SIM 1.0", "ERROR"}, {"sim:card=in,version=X", "X", "OK"}, {"COM3", "COM3 UNIT", "ERROR"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string reason;
    const std::unique_ptr<SerialDevice> port = opener.Open(c.name, reason);
    ASSERT_NE(port, nullptr) << reason;
    EXPECT_EQ(Ask(*port, "VERSION"), c.version);
    EXPECT_EQ(Ask(*port, "MOUNT"), c.firstMount);
  }
}

// The expected faults come from the same schedule function, fed with the options parsed here. With
// at-open=3 the third of the eight openings answers "ERROR" and the others give the version, so
// faulty ends at 1.
TEST(PortOpener, ASimulatedUnitMeetsItsFaultsAtTheOpeningsItsScheduleNames) {
  zel::ports::PortOpener opener;
  struct Case {
    const char* name;
    std::string options;
  } cases[] = {{"the 3rd opening", "sim:error=VERSION:9,at-open=3"},
               {"a rate and a seed", "sim:error=VERSION:9,fault-rate=0.5,seed=7"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zel::sim::SimUnitConfig config;
    std::string reason;
    ASSERT_TRUE(zel::sim::ParseSimOptions(c.options, config, reason)) << reason;
    int faulty = 0;
    // Openings start again at 1 for the second case although the opener is the same, so the test
    // relies on their being counted separately for each name.
    for (uint64_t opening = 1; opening <= 8; ++opening) {
      SCOPED_TRACE(opening);
      const std::unique_ptr<SerialDevice> port = opener.Open(c.options, reason);
      ASSERT_NE(port, nullptr) << reason;
      const bool faults = zel::sim::FaultsAtOpening(config.faultSchedule, opening);
      faulty += faults ? 1 : 0;
      EXPECT_EQ(Ask(*port, "VERSION"), faults ? "ERROR" : "ZEL SIM 1.0");
    }
    // A schedule that faults at every opening or at none would make the comparison above say
    // little, so both are ruled out.
    EXPECT_GT(faulty, 0);
    EXPECT_LT(faulty, 8);
  }
}

TEST(PortOpener, ASimulatedUnitsRepliesTakeTheirTimeAtNineteenThousandTwoHundredBaud) {
  // "ZEL SIM 1.0" and its CR: the last of its 12 characters comes 11
  // character times (521 us at 19200 baud, 8N1) after the first.
  zel::ports::PortOpener opener;
  std::string reason;
  const std::unique_ptr<SerialDevice> port = opener.Open("sim", reason);
  ASSERT_NE(port, nullptr) << reason;
  // Taken after the open, so that only the exchange is timed. The bound is 11 * 521 = 5731
  // microseconds and there is no upper one, as a busy machine may take longer.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Ask(*port, "VERSION"), "ZEL SIM 1.0");
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::microseconds(11 * 521));
}

TEST(PortOpener, ANameStandsForOneKindOfPort) {
  using zel::ports::PortKind;
  const zel::testing::ScopedVariable com5("ZELTEST_COM5", "sim:card=in");
  struct Case {
    const char* name;
    PortKind kind;
    const char* resolved;
  } cases[] = {
      {"sim", PortKind::Simulated, "sim"},
      {"sim:card=in", PortKind::Simulated, "sim:card=in"},
      {"COM5", PortKind::Simulated, "sim:card=in"},
      {"simulator", PortKind::Device, "simulator"},
      {"/dev/sim", PortKind::Device, "/dev/sim"},
      {"rfc2217://bench:2004", PortKind::Remote, "rfc2217://bench:2004"},
      {"/dev/ttyUSB0", PortKind::Device, "/dev/ttyUSB0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const zel::ports::PortTarget target = zel::ports::Resolve(c.name);
    EXPECT_EQ(target.kind, c.kind);
    EXPECT_EQ(target.resolved, c.resolved);
  }
}

TEST(PortOpener, ABadSimOptionIsTheReasonTheOpenFailed) {
  zel::ports::PortOpener opener;
  std::string reason;
  EXPECT_EQ(opener.Open("sim:card=maybe", reason), nullptr);
  // The same words CheckDevice gives for this name in the port listing's tests.
  EXPECT_EQ(reason, "simulated unit option 'card=maybe': expected in, never or after:N");
}

TEST(PortOpener, APortThatDoesNotOpenLeavesTheReasonInTheTrace) {
  struct Case {
    std::string name;
    std::string header;  // after the label
    std::string why;
  } cases[] = {
      {"/dev/nonexistent-zel", "# trace of /dev/nonexistent-zel, not opened ", "open failed: no such device"},
      {"sim:card=maybe", "# trace of sim:card=maybe, not opened ",
       "open failed: simulated unit option 'card=maybe': expected in, never or after:N"},
      // A name is shown on one line, whatever it holds.
      {"/dev/zel\x1B[2J\nx", "# trace of /dev/zel\\x1B[2J\\x0Ax, not opened ", "open failed: no such device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zel::testing::TempDir dir;
    std::string reason;
    const auto sink = zel::ports::TraceSink::ToFile(dir.File("trace"), false, reason);
    ASSERT_NE(sink, nullptr) << reason;
    zel::ports::PortOpener opener(zel::ports::TraceOptions{sink, false, "L "});
    EXPECT_EQ(opener.Open(c.name, reason), nullptr);
    // The sink and the opener still exist here, so both lines have to reach the file without
    // waiting for the trace to be closed.
    std::ifstream in(dir.File("trace"));
    std::string header;
    std::string failure;
    std::string more;
    std::getline(in, header);
    std::getline(in, failure);
    // A failed open leaves exactly two lines, the header and the reason. A line break let through
    // from the name would show up here as a third.
    EXPECT_FALSE(std::getline(in, more)) << more;
    EXPECT_EQ(header.rfind("L " + c.header + "20", 0), 0u) << header;
    // The text starts at 13, after the 2 characters of the label "L " and 11 more that stand
    // before the message. The check keeps substr from throwing on a short line.
    ASSERT_GT(failure.size(), 13u);
    EXPECT_EQ(failure.rfind("L ", 0), 0u) << failure;
    EXPECT_EQ(failure.substr(13), c.why) << failure;
  }
}

TEST(PortOpener, AnEmptyMappingIsAPortThatDoesNotOpenNeverTheDefaultDevice) {
  // COM99's default, /dev/ttyS98, is on no machine: even a mistake here
  // opens no real port.
  std::optional<zel::testing::ScopedVariable> com99(std::in_place, "ZELTEST_COM99", "");
  zel::testing::TempDir dir;
  std::string reason;
  auto sink = zel::ports::TraceSink::ToFile(dir.File("trace"), false, reason);
  ASSERT_NE(sink, nullptr) << reason;
  zel::ports::PortOpener opener(zel::ports::TraceOptions{sink, false, ""});
  EXPECT_EQ(opener.Open("COM99", reason), nullptr);
  EXPECT_EQ(reason, "ZELTEST_COM99 is empty");
  EXPECT_EQ(opener.DeviceFor("COM99"), "");
  EXPECT_EQ(zel::ports::Resolve("COM99").kind, zel::ports::PortKind::Unmapped);
  com99.emplace("ZELTEST_COM99", nullptr);
  EXPECT_EQ(opener.DeviceFor("COM99"), "/dev/ttyS98") << "unset, it is the default device";
  std::ifstream in(dir.File("trace"));
  std::string header;
  std::string failure;
  std::getline(in, header);
  std::getline(in, failure);
  EXPECT_EQ(header.rfind("# trace of COM99 (), not opened", 0), 0u) << header;
  EXPECT_EQ(failure.substr(11), "open failed: ZELTEST_COM99 is empty");
}
