#include "cli/info_commands.h"

#include <cstdio>
#include <exception>

#include "platform/version.h"
#include "ports/port_listing.h"

namespace zel::cli {

int PrintVersion() {
  std::printf("%s\n", platform::VersionLine("zeltest-cli").c_str());
  return 0;
}

int PrintPortListing() {
  try {
    const ports::DeviceTree system;
    std::fputs(ports::FormatPortListing(ports::ListPorts(system)).c_str(), stdout);
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "zeltest-cli: cannot list the ports: %s\n", error.what());
    return 1;
  }
}

}  // namespace zel::cli
