// zeltest-cli on a bench that is not kind to it: JUnit, results and trace
// paths that are no regular file or cannot be written, the same port twice,
// port names with terminal controls or of great length, ports that do not
// open. Real time: short runs of the built-in simulated unit with its card
// in already (the run fails at its second step), so a few seconds in all.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <pty.h>
#include <set>
#include <unistd.h>

#include "platform/directory_lock.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

using nlohmann::json;
using zel::testing::ChildProcess;
using zel::testing::TempDir;

namespace fs = std::filesystem;

namespace {

constexpr const char* kQuickRun = "sim:card=in";  // fails at once: exit status 1
// Tests look for this line as proof that the run itself went ahead, whatever became of its files.
constexpr const char* kCardAlreadyIn = "status: カードが既に挿入されています";

struct CliRun {
  // Stays -2 when the program cannot be started, which matches no exit status the tests expect.
  int status = -2;
  std::string output;  // standard output and standard error
};

// Runs the program in dir, so relative names such as r.xml land there. The output is read before
// the wait: a child blocked on a full pipe would not get to its exit.
CliRun RunCli(const std::vector<std::string>& args, const TempDir& dir) {
  std::vector<std::string> argv{ZELTEST_CLI_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  ChildProcess cli;
  CliRun run;
  if (!cli.Start(argv, dir.Path(), true)) return run;
  run.output = cli.ReadAll(20000);
  run.status = cli.Wait(5000);
  return run;
}

// A file that cannot be opened gives no lines, and a last line without a newline still counts as
// one.
std::vector<std::string> Lines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

TEST(ZeltestCliAwkwardInput, AJUnitPathThatIsNoRegularFileIsLeftAsItIsAndSaid) {
  for (const zel::testing::OddFile kind : zel::testing::kOddFiles) {
    SCOPED_TRACE(zel::testing::OddFileName(kind));
    TempDir dir;
    const zel::testing::OddFileHolder odd(kind, dir.File("r.xml"));
    // symlink_status does not follow a link, so a link replaced by a regular file shows as a
    // change of type.
    const fs::file_type before = fs::symlink_status(dir.File("r.xml")).type();
    const CliRun run = RunCli({"--junit", "r.xml", kQuickRun}, dir);
    EXPECT_EQ(run.status, 1) << "the exit status tells how the run went\n" << run.output;
    EXPECT_TRUE(Contains(run.output, "cannot write r.xml: not a regular file")) << run.output;
    EXPECT_EQ(fs::symlink_status(dir.File("r.xml")).type(), before);
  }
}

TEST(ZeltestCliAwkwardInput, ATracePathThatCannotBeWrittenIsSaidAndTheRunGoesOn) {
  struct Case {
    const char* name;
    std::string path;
    // Without a value nothing is created at the path; the path itself is then what cannot be
    // opened.
    std::optional<zel::testing::OddFile> odd;
  } cases[] = {
      {"a directory", "t", zel::testing::OddFile::Directory},
      {"a FIFO that nothing reads", "t", zel::testing::OddFile::Fifo},
      {"in a missing directory", "no/such/t", std::nullopt},
      {"under a file", "TEST.TXT/t", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // The last case uses this regular file as if it were a directory.
    dir.Write("TEST.TXT", {'t'});
    std::optional<zel::testing::OddFileHolder> odd;
    // The holder is declared after dir and so goes first at the end of the round, while the
    // directory still exists.
    if (c.odd) odd.emplace(*c.odd, dir.File(c.path));
    const CliRun run = RunCli({"--trace=" + c.path, kQuickRun}, dir);
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_TRUE(Contains(run.output, "cannot open the trace file " + c.path)) << run.output;
    EXPECT_TRUE(Contains(run.output, kCardAlreadyIn)) << run.output;
    // The usage text would mean that the path was taken for a mistake in the command line.
    EXPECT_FALSE(Contains(run.output, "usage:")) << run.output;
  }
}

TEST(ZeltestCliAwkwardInput, ATraceThatStopsTakingLinesIsSaidAtTheEndAndTheRunGoesOn) {
  // Under a file size limit of nothing (its signal ignored), the trace file
  // takes not even its header.
  TempDir dir;
  ChildProcess shell;
  // An ignored signal stays ignored across exec, so a write over the limit fails with an error
  // instead of killing the program. The exec also makes the status waited for below the program's
  // own. The limit concerns files, so output through the pipe still arrives.
  ASSERT_TRUE(shell.Start({"/bin/sh", "-c",
                           std::string("trap '' XFSZ; ulimit -f 0; exec '") + ZELTEST_CLI_PATH + "' --trace=t.log " +
                               kQuickRun},
                          dir.Path(), true));
  const std::string output = shell.ReadAll(20000);
  EXPECT_EQ(shell.Wait(5000), 1) << output;
  EXPECT_TRUE(Contains(output, std::string(kCardAlreadyIn) + "\n")) << output;
  const std::string said = "zeltest-cli: the trace to t.log ended early: File too large\n";
  // Guards the subtraction below, which would wrap on output shorter than the message. Comparing
  // the tail checks that nothing is printed after it.
  ASSERT_GE(output.size(), said.size());
  EXPECT_EQ(output.substr(output.size() - said.size()), said) << output;
}

TEST(ZeltestCliAwkwardInput, ATraceOfTwoPortsGivesEachPortsBytesUnderItsOwnLabel) {
  TempDir dir;
  const CliRun run = RunCli({"--trace=t.log", "--workdir-per-port", "w", kQuickRun, kQuickRun}, dir);
  EXPECT_EQ(run.status, 1) << run.output;
  const std::vector<std::string> lines = Lines(dir.File("t.log"));
  for (const std::string label : {"sim:card=in#1 ", "sim:card=in#2 "}) {
    SCOPED_TRACE(label);
    // A set, because order and repeats do not matter here: each of the four marks has to turn up
    // at least once under the label.
    std::set<std::string> seen;
    for (const std::string& line : lines) {
      // rfind from position 0 can match only at the start, so this is a starts-with test.
      if (line.rfind(label, 0) != 0) continue;
      const std::string rest = line.substr(label.size());
      if (rest.rfind("# trace of sim:card=in, opened 20", 0) == 0) seen.insert("header");
      // Bytes stand in the trace as hex pairs after their direction, so the text VERSION is looked
      // for as 56 to 4E with its closing 0D.
      if (Contains(rest, "> 56 45 52 53 49 4F 4E 0D ")) seen.insert("VERSION");
      if (Contains(rest, "< 4F 4B 0D ")) seen.insert("OK");
      if (Contains(rest, " close")) seen.insert("close");
    }
    EXPECT_EQ(seen, (std::set<std::string>{"header", "VERSION", "OK", "close"}));
  }
  // The loop above skips lines that carry neither label; this one makes sure that there are none.
  for (const std::string& line : lines) {
    EXPECT_TRUE(line.rfind("sim:card=in#1 ", 0) == 0 || line.rfind("sim:card=in#2 ", 0) == 0) << line;
  }

  // One port alone: no label.
  const CliRun alone = RunCli({"--trace=one.log", kQuickRun}, dir);
  EXPECT_EQ(alone.status, 1) << alone.output;
  const std::vector<std::string> oneLines = Lines(dir.File("one.log"));
  ASSERT_FALSE(oneLines.empty());
  EXPECT_EQ(oneLines[0].rfind("# trace of sim:card=in, opened 20", 0), 0u) << oneLines[0];
  for (const std::string& line : oneLines) EXPECT_NE(line.rfind("sim", 0), 0u) << line;
}

TEST(ZeltestCliAwkwardInput, APortThatDoesNotOpenLeavesATraceWithItsReason) {
  TempDir dir;
  const CliRun run = RunCli({"--trace=t.log", "/dev/nonexistent-zel"}, dir);
  EXPECT_EQ(run.status, 3) << run.output;
  const std::vector<std::string> lines = Lines(dir.File("t.log"));
  // Just the header and the reason: a port that did not open leaves no lines of traffic and no
  // close.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind("# trace of /dev/nonexistent-zel, not opened 20", 0), 0u) << lines[0];
  EXPECT_TRUE(Contains(lines[1], " open failed: no such device")) << lines[1];
}

TEST(ZeltestCliAwkwardInput, TheSamePortTwiceGetsTwoLabelsAndANameWithControlsIsShownSafely) {
  TempDir dir;
  // The name holds two ESC and one BEL. A hex escape in a literal takes in all hex digits that
  // follow, and here the brackets and the end of the string stop it.
  const std::string name = "sim:card=in,version=\x1B[2J\x1B]0;x\x07";
  // The doubled backslashes make this plain text: one ESC byte becomes the four characters \x1B.
  const std::string shown = "sim:card=in,version=\\x1B[2J\\x1B]0;x\\x07";
  const CliRun run = RunCli({"--results", "r.jsonl", "--junit", "r.xml", "--workdir-per-port", "w", name, name}, dir);
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_FALSE(Contains(run.output, "\x1B")) << "no raw ESC reaches the terminal";
  EXPECT_FALSE(Contains(run.output, "\x07"));
  for (const std::string& label : {shown + "#1 ", shown + "#2 "}) {
    EXPECT_TRUE(Contains(run.output, label + kCardAlreadyIn + "\n")) << run.output;
  }
  std::set<std::string> ports;
  for (const std::string& line : Lines(dir.File("r.jsonl"))) ports.insert(json::parse(line)["port"]);
  // Parsing undoes the JSON escapes, so the results keep the real name with its control bytes; the
  // escaped form is for the terminal and the JUnit file.
  EXPECT_EQ(ports, (std::set<std::string>{name + "#1", name + "#2"}));
  std::ifstream junit(dir.File("r.xml"));
  const std::string xml(std::istreambuf_iterator<char>(junit), {});
  for (const std::string& suite : {shown + "#1", shown + "#2"}) {
    // XML 1.0 has no way to carry ESC or BEL, not even as a character reference, so the suite has
    // the shown form of the name.
    EXPECT_TRUE(Contains(xml, "<testsuite name=\"" + suite + "\"")) << xml.substr(0, 400);
  }
}

TEST(ZeltestCliAwkwardInput, ADevicePathOf280CharactersRunsInAWorkDirectoryOfItsOwn) {
  TempDir dir;
  // Two directories of 120 characters keep each part of the path below the usual limit of 255
  // bytes for one name, while the whole path of 280 would exceed it if used as a single directory
  // name.
  std::string path = dir.Path() + "/" + std::string(120, 'd') + "/" + std::string(120, 'e');
  fs::create_directories(path);
  // Fills up to 280 exactly: with a temporary path of 20 characters, path has 262 here, and a
  // slash and 17 z follow. The temporary path may have at most 36 characters, or no room is left
  // for a name.
  path += "/" + std::string(280 - path.size() - 1, 'z');
  ASSERT_EQ(path.size(), 280u);
  ChildProcess zelsim;
  ASSERT_TRUE(zelsim.Start({ZELSIM_PATH, "--link", path, "--options", "card=in"}));
  std::string slave;
  // The text of this line is not used; waiting for it keeps the run from starting before the
  // simulator has got this far.
  ASSERT_TRUE(zelsim.ReadLine(slave, 5000));
  const CliRun run = RunCli({"--workdir-per-port", "w", path, kQuickRun}, dir);
  EXPECT_EQ(run.status, 1) << run.output;
  // Two different names need no number, so the label is the bare path, uncut.
  EXPECT_TRUE(Contains(run.output, path + " " + kCardAlreadyIn + "\n")) << run.output;
  EXPECT_TRUE(Contains(run.output, "sim:card=in " + std::string(kCardAlreadyIn) + "\n")) << run.output;
  EXPECT_EQ(zelsim.Stop(SIGTERM, 5000), 0);
}

TEST(ZeltestCliAwkwardInput, TheExitStatusOfSeveralPortsIsTheHighestWhateverTheirOrder) {
  // The missing device gives 3 and the quick run 1. Taking the first or the last port's status
  // would give 1 in one of the two orders.
  const std::vector<std::string> orders[] = {{"/dev/nonexistent-zel", kQuickRun}, {kQuickRun, "/dev/nonexistent-zel"}};
  for (const std::vector<std::string>& ports : orders) {
    SCOPED_TRACE(ports.front());
    TempDir dir;
    std::vector<std::string> args{"--workdir-per-port", "w"};
    args.insert(args.end(), ports.begin(), ports.end());
    const CliRun run = RunCli(args, dir);
    EXPECT_EQ(run.status, 3) << run.output;
  }
}

TEST(ZeltestCliAwkwardInput, AResultsFileWithATornLastLineParsesLineByLineAfterTheNextRun) {
  TempDir dir;
  // The second record breaks off without a newline, so a record simply appended would be glued to
  // it and neither would parse.
  const std::string earlier = "{\"port\":\"earlier\"}\n{\"port\":\"torn\",\"steps\":[{\"st";
  dir.Write("r.jsonl", std::vector<uint8_t>(earlier.begin(), earlier.end()));
  const CliRun run = RunCli({"--results", "r.jsonl", kQuickRun}, dir);
  EXPECT_EQ(run.status, 1) << run.output;
  const std::vector<std::string> lines = Lines(dir.File("r.jsonl"));
  // Two lines, not three: the torn record is gone, while the whole one before it stays.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(json::parse(lines[0])["port"], "earlier");
  EXPECT_EQ(json::parse(lines[1])["port"], kQuickRun);
}

TEST(ZeltestCliAwkwardInput, AReaderOfTheOutputAndTraceThatGoesAwayEndsNoRun) {
  // `head -n 1` leaves after the first line; every line after it meets a
  // pipe that nobody reads. The run still ends as it would and leaves its
  // record.
  TempDir dir;
  ChildProcess shell;
  // A bare --trace goes to standard error, which 2>&1 sends into the same pipe, so both streams
  // lose their reader.
  ASSERT_TRUE(shell.Start({"/bin/sh", "-c",
                           std::string("'") + ZELTEST_CLI_PATH + "' --trace --results r.jsonl " + kQuickRun +
                               " 2>&1 | head -n 1 >/dev/null"},
                          dir.Path()));
  shell.ReadAll(20000);
  // A pipeline's status is that of its last command, here head, so this says nothing of the run;
  // the record checked below does.
  EXPECT_EQ(shell.Wait(5000), 0);
  const std::vector<std::string> lines = Lines(dir.File("r.jsonl"));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(json::parse(lines[0])["status"], "カードが既に挿入されています");
}

// ---- Serial numbers as an operator or a scanner gives them ----

TEST(ZeltestCliSerials, TheSameSerialGivenToTwoPortsIsWarnedAboutAndTheRunsGoOn) {
  TempDir dir;
  const CliRun run = RunCli({"--results", "r.jsonl", "--workdir-per-port", "w", "--serial-of", "1=ZX-1",
                             "--serial-of", "2=ZX-1", kQuickRun, kQuickRun},
                            dir);
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_TRUE(Contains(run.output, "zeltest-cli: serial number 'ZX-1' is given to 2 ports: #1 (sim:card=in), "
                                   "#2 (sim:card=in); a unit is in one socket at a time\n"))
      << run.output;
  EXPECT_EQ(Lines(dir.File("r.jsonl")).size(), 2u) << "both runs went on";
}

TEST(ZeltestCliSerials, ASerialNumberThatIsNoneIsRefusedOnOneLineNamingItsPort_NoRunAndNoRecord) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string said;
  } cases[] = {
      {"a zero-width space", {"--serial", "ZX\xE2\x80\x8B" "1"},
       "zeltest-cli: --serial: #1 (sim:card=in): serial number 'ZX\\u200B1' has a format character (U+200B)\n"},
      {"a BOM before it", {"--serial", "\xEF\xBB\xBFZX-1"},
       "zeltest-cli: --serial: #1 (sim:card=in): serial number '\\uFEFFZX-1' has a format character (U+FEFF)\n"},
      {"only an ideographic space", {"--serial", "\xE3\x80\x80"},
       "zeltest-cli: --serial: #1 (sim:card=in): serial number is empty\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::vector<std::string> args{"--results", "r.jsonl"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(kQuickRun);
    const CliRun run = RunCli(args, dir);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.output, c.said + "Try 'zeltest-cli --help' for more information.\n");
    EXPECT_TRUE(Lines(dir.File("r.jsonl")).empty()) << "nothing recorded";
  }
}

TEST(ZeltestCliSerials, AskSerialEndsAtOnceOnALineThatNeverEnds) {
  TempDir dir;
  ChildProcess cli;
  const std::string command = "yes A | tr -d '\\n' | exec \"$0\" --results r.jsonl --ask-serial sim";
  ASSERT_TRUE(cli.Start({"/bin/sh", "-c", command, ZELTEST_CLI_PATH}, dir.Path(), true));
  const std::string output = cli.ReadAll(10000);
  EXPECT_EQ(cli.Wait(1000), 2) << output;
  EXPECT_EQ(output,
            "zeltest-cli: --ask-serial: #1 (sim): a line of more than 4096 bytes is no serial number\n"
            "Try 'zeltest-cli --help' for more information.\n");
  EXPECT_TRUE(Lines(dir.File("r.jsonl")).empty()) << "nothing recorded";
}

TEST(ZeltestCliSerials, CtrlCAtThePromptSaysWhyTheProgramEnds) {
  TempDir dir;
  int master = -1;
  int terminal = -1;
  ASSERT_EQ(::openpty(&master, &terminal, nullptr, nullptr, nullptr), 0);
  ChildProcess cli;
  ChildProcess::Setting setting;
  setting.workDir = dir.Path();
  setting.withStandardError = true;
  setting.standardInput = terminal;
  ASSERT_TRUE(cli.StartWith({ZELTEST_CLI_PATH, "--results", "r.jsonl", "--workdir-per-port", "w", "--ask-serial",
                             "sim", "sim:card=in"},
                            setting));
  ::close(terminal);
  std::string line;
  ASSERT_TRUE(cli.ReadLine(line, 10000));
  EXPECT_EQ(line, "zeltest-cli: serial number of the unit on #1 (sim)?");
  cli.Signal(SIGINT);
  const std::string output = cli.ReadAll(5000);
  EXPECT_EQ(cli.Wait(5000), 4) << output;
  EXPECT_EQ(output,
            "zeltest-cli: --ask-serial: SIGINT (Ctrl+C) came while waiting for the serial number of #1 (sim); "
            "no run started\n");
  EXPECT_TRUE(Lines(dir.File("r.jsonl")).empty()) << "nothing recorded";
  ::close(master);
}

TEST(ZeltestCliWorkDirectories, ADirectoryAnotherRunHoldsIsLeftToIt_TheRunWorksBesideItAndSaysSo) {
  TempDir dir;
  const std::string held = dir.File("w/1-sim_card=in");
  fs::create_directories(held);
  zel::platform::DirectoryLock other;  // as another program's run holds it
  std::string why;
  ASSERT_EQ(other.TryTake(held, why), zel::platform::DirectoryLock::Result::Held) << why;
  dir.Write("TEST.TXT", std::vector<uint8_t>(100, 't'));
  dir.Write("TEST.BIN", std::vector<uint8_t>(100, 'b'));
  const CliRun run = RunCli({"--results", "r.jsonl", "--workdir-per-port", "w", kQuickRun}, dir);
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_TRUE(Contains(run.output, "zeltest-cli: " + held + " is in use by another run (process " +
                                       std::to_string(::getpid()) + "); this run works in " + held + ".2\n"))
      << run.output;
  EXPECT_TRUE(fs::is_regular_file(held + ".2/TEST.TXT")) << "given the input files";
  EXPECT_FALSE(fs::exists(held + "/TEST.TXT")) << "nothing put where another run works";
}
