/*
 * Answers the version and port listing queries on standard output, each function returning the
 * exit status.
 */
#include "cli/info_commands.h"

#include <cstdio>
#include <exception>
#include <string>

#include "platform/diagnostics.h"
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
    // The whole text is built before anything is printed, so an exception leaves no half listing
    // on standard output.
    std::fputs(ports::FormatPortListing(ports::ListPorts(system)).c_str(), stdout);
    return 0;
  } catch (const std::exception& error) {
    platform::ReportNote(std::string("cannot list the ports: ") + error.what());
    return 1;
  }
}

}  // namespace zel::cli
