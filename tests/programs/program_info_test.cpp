// The programs as a user meets them outside a run: every program tells its
// version, and zeltest-cli --list-ports shows this machine's ports without
// opening any. Real programs, real /dev and /sys.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

#include "support/child_process.h"
#include "support/pseudo_terminal.h"
#include "support/scoped_variable.h"

using zel::testing::ChildProcess;

namespace {

// Starts the built programs as child processes and compares their exit status and standard output
// with what is expected. Both tests go through RunProgram; the listing test then cuts the text by
// line prefix and by section and holds it against what stat and sysfs say of the same machine. A
// program that does not start leaves the status at -1 and the text empty, so the status check
// catches it. The listing test steers the child through this process's own environment, so the
// variables have to be set before the start.
struct ProgramOutput {
  int status = -1;
  std::string out;
};

ProgramOutput RunProgram(const std::vector<std::string>& argv) {
  ChildProcess program;
  ProgramOutput result;
  if (!program.Start(argv)) return result;
  // Output is read before the wait: a child that has filled a pipe blocks until somebody reads it,
  // and would not come to its end.
  result.out = program.ReadAll(20000);
  result.status = program.Wait(5000);
  return result;
}

// The lines of `text` that start with `prefix` after their indent.
std::vector<std::string> LinesStartingWith(const std::string& text, const std::string& prefix) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    const size_t start = line.find_first_not_of(' ');
    // A blank line gives npos and must be skipped first, since compare() throws on a position past
    // the end. The line is kept with its indent.
    if (start != std::string::npos && line.compare(start, prefix.size(), prefix) == 0) lines.push_back(line);
  }
  return lines;
}

// The section of the listing that follows `heading`, up to a blank line.
std::string Section(const std::string& listing, const std::string& heading) {
  const size_t start = listing.find(heading + "\n");
  if (start == std::string::npos) return "";
  const size_t body = start + heading.size() + 1;
  const size_t end = listing.find("\n\n", body);
  // The + 1 keeps the last line's own newline: for "H\n a\n b\n\nrest" the body starts at 2, the
  // blank line is found at 7, and the 6 characters " a\n b\n" come back.
  return listing.substr(body, end == std::string::npos ? std::string::npos : end - body + 1);
}

bool Exists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

}  // namespace

TEST(Programs, EveryProgramTellsTheOneVersion) {
  std::vector<std::pair<std::string, std::string>> programs{{"zeltest-cli", ZELTEST_CLI_PATH}, {"zelsim", ZELSIM_PATH},
                                                          {"zeltest-results", ZELTEST_RESULTS_PATH}};
#ifdef ZELTEST_PATH
  programs.push_back({"zeltest", ZELTEST_PATH});  // before Qt starts: no display needed
#endif
  for (const auto& [name, path] : programs) {
    SCOPED_TRACE(name);
    const ProgramOutput version = RunProgram({path, "--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, name + " " + ZEL_VERSION + "\n");
    const ProgramOutput help = RunProgram({path, "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--version"), std::string::npos) << help.out;
  }
  EXPECT_NE(RunProgram({ZELTEST_CLI_PATH, "--help"}).out.find("--list-ports"), std::string::npos);
}

TEST(Programs, ListPortsShowsEachComPortWithItsReason_AndNoUartSlotWithoutAUart) {
  zel::testing::PseudoTerminal pty;
  ASSERT_TRUE(pty.Ok());
  ProgramOutput listing;
  {
    const zel::testing::ScopedVariable com1("ZELTEST_COM1", nullptr);
    const zel::testing::ScopedVariable com2("ZELTEST_COM2", "/dev/nonexistent-zel");
    const zel::testing::ScopedVariable com3("ZELTEST_COM3", pty.Path());
    listing = RunProgram({ZELTEST_CLI_PATH, "--list-ports"});
  }
  ASSERT_EQ(listing.status, 0);

  const std::vector<std::string> com1 = LinesStartingWith(listing.out, "COM1 ");
  const std::vector<std::string> com2 = LinesStartingWith(listing.out, "COM2 ");
  const std::vector<std::string> com3 = LinesStartingWith(listing.out, "COM3 ");
  ASSERT_EQ(com1.size(), 1u) << listing.out;
  ASSERT_EQ(com2.size(), 1u) << listing.out;
  ASSERT_EQ(com3.size(), 1u) << listing.out;
  EXPECT_NE(com3[0].find(pty.Path() + " "), std::string::npos) << com3[0];
  EXPECT_NE(com3[0].find("exists, usable  [ZELTEST_COM3]"), std::string::npos) << com3[0];
  EXPECT_NE(com2[0].find("/dev/nonexistent-zel  missing: no such device  [ZELTEST_COM2]"), std::string::npos)
      << com2[0];
  EXPECT_NE(com1[0].find("/dev/ttyS0 "), std::string::npos) << com1[0];
  if (!Exists("/dev/ttyS0")) {
    EXPECT_NE(com1[0].find("missing: no such device"), std::string::npos) << com1[0];
  }
  EXPECT_EQ(LinesStartingWith(listing.out, "COM9 ").size(), 1u);

  // Every /dev/ttyS* listed has a UART behind it, by the kernel's own word.
  const std::string devices = Section(listing.out, "Serial devices on this system:");
  ASSERT_FALSE(devices.empty()) << listing.out;
  for (const std::string& line : LinesStartingWith(devices, "/dev/ttyS")) {
    const std::string name = line.substr(line.find("/dev/") + 5, line.find(' ', line.find("/dev/")) - line.find("/dev/") - 5);
    SCOPED_TRACE(name);
    std::ifstream type("/sys/class/tty/" + name + "/type");
    int portType = 0;
    ASSERT_TRUE(type >> portType);
    EXPECT_NE(portType, 0);
  }
  EXPECT_NE(listing.out.find("Names in /dev/serial/by-id:\n"), std::string::npos);
}
