// The port opener's "sim" names: a fresh simulated unit per open, in real
// time (a few milliseconds), and option errors as the reason for a failure.
#include <gtest/gtest.h>

#include <cstdlib>

#include "ports/port_opener.h"

using zel::platform::SerialDevice;

namespace {

// The unit's reply to one command, read with the port's own time-outs.
std::string Ask(SerialDevice& port, const std::string& command) {
  zel::platform::PortTimeouts timeouts;
  timeouts.readTotalConstantMs = 1000;
  port.SetTimeouts(timeouts);
  const std::string line = command + "\r";
  uint32_t count = 0;
  port.Write(reinterpret_cast<const uint8_t*>(line.data()), static_cast<uint32_t>(line.size()), count);
  std::string reply;
  uint8_t byte = 0;
  while (port.Read(&byte, 1, count) && count == 1 && byte != '\r') reply.push_back(static_cast<char>(byte));
  return reply;
}

}  // namespace

TEST(PortOpener, SimNamesOpenAFreshUnitEachWithItsOptions) {
  zel::ports::PortOpener opener;
  ::setenv("ZELTEST_COM3", "sim:version=COM3 UNIT", 1);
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
  ::unsetenv("ZELTEST_COM3");
}

TEST(PortOpener, ABadSimOptionIsTheReasonTheOpenFailed) {
  zel::ports::PortOpener opener;
  std::string reason;
  EXPECT_EQ(opener.Open("sim:card=maybe", reason), nullptr);
  EXPECT_EQ(reason, "simulated unit option 'card=maybe': expected in, never or after:N");
}
