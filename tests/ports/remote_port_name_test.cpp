// Names of ports on network device servers: what is well formed, the kind
// a name resolves to (through COM<n> too), and a malformed name refused
// without a connection being tried.
#include <gtest/gtest.h>

#include <cstdlib>

#include "ports/port_names.h"
#include "ports/port_opener.h"
#include "support/scoped_variable.h"

using namespace zel::ports;

// A null host in the table marks a name that has to be refused. The port bounds are tried from
// both sides: 1 and 65535 parse, 0 and 65536 do not. An IPv6 address needs brackets, since in
// ::1:4000 the colon before the port cannot be told from the address's own colons.
TEST(RemotePortName, HostAndPortOrTheReason) {
  struct Case {
    const char* name;
    const char* host;  // null: refused
    uint16_t port;
  } cases[] = {
      {"rfc2217://127.0.0.1:4000", "127.0.0.1", 4000},
      {"rfc2217://bench-7.lab:2001", "bench-7.lab", 2001},
      {"rfc2217://[::1]:65535", "::1", 65535},
      {"rfc2217://[fe80::1]:1", "fe80::1", 1},
      {"rfc2217://host", nullptr, 0},
      {"rfc2217://host:", nullptr, 0},
      {"rfc2217://:4000", nullptr, 0},
      {"rfc2217://host:0", nullptr, 0},
      {"rfc2217://host:65536", nullptr, 0},
      {"rfc2217://host:40x0", nullptr, 0},
      {"rfc2217://::1:4000", nullptr, 0},
      {"rfc2217://[]:4000", nullptr, 0},
      {"rfc2217://host/path:4000", nullptr, 0},
      {"rfc2217://bench 3:4000", nullptr, 0},
      {"RFC2217://host:4000", nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A marker that is no case's host: a refused name has to leave the caller's string as it was.
    std::string host = "untouched";
    uint16_t port = 7;
    std::string reason;
    const bool parsed = ParseRemotePortName(c.name, host, port, reason);
    if (c.host == nullptr) {
      EXPECT_FALSE(parsed);
      EXPECT_EQ(reason, "expected rfc2217://HOST:PORT");
      EXPECT_EQ(host, "untouched");
      continue;
    }
    ASSERT_TRUE(parsed) << reason;
    EXPECT_EQ(host, c.host);
    EXPECT_EQ(port, c.port);
  }
}

TEST(RemotePortName, ResolvesToARemotePortDirectlyOrThroughComN) {
  const PortTarget mapped = [] {
    const zel::testing::ScopedVariable com4("ZELTEST_COM4", "rfc2217://bench:2004");
    return Resolve("COM4");
  }();
  EXPECT_EQ(mapped.kind, PortKind::Remote);
  EXPECT_EQ(mapped.resolved, "rfc2217://bench:2004");
  EXPECT_EQ(Resolve("rfc2217://bench:2004").kind, PortKind::Remote);
  EXPECT_EQ(Resolve("/dev/rfc2217").kind, PortKind::Device);
}

TEST(RemotePortName, AMalformedNameIsAMistakeInTheNameAndNeverConnects) {
  std::string reason;
  EXPECT_FALSE(CheckPortName("rfc2217://bench", reason));
  EXPECT_EQ(reason, "expected rfc2217://HOST:PORT");
  EXPECT_TRUE(CheckPortName("rfc2217://bench:2004", reason));
  PortOpener opener;
  // The reason is the parser's own text rather than that of a failed connection, so the name was
  // judged before the network came into it.
  EXPECT_EQ(opener.Open("rfc2217://bench", reason), nullptr);
  EXPECT_EQ(reason, "expected rfc2217://HOST:PORT");
}
