// The bench window's parts that need no window: its command line, where it
// keeps its work and its ports, the port tooltips, the progress read from
// the status texts, the summary with the first-pass yield, and where each
// socket works and with which input files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench_ui/bench_options.h"
#include "bench_ui/bench_setting.h"
#include "bench_ui/bench_tally.h"
#include "bench_ui/run_progress.h"
#include "bench_ui/socket_directory.h"
#include "support/pseudo_terminal.h"
#include "support/scoped_current_directory.h"
#include "support/scoped_variable.h"
#include "support/temp_dir.h"

using namespace zel::bench_ui;
using zel::model::Outcome;

namespace {

using zel::testing::ScopedCurrentDirectory;
using zel::testing::ScopedVariable;
using Strings = std::vector<std::string>;

}  // namespace

// Each row gives a command line and either the options it must yield or a part of the refusal. The
// limit is tried from both sides: sixteen ports pass, seventeen don't. The sixteen-port row has no
// --bench, so the parser accepts a list without that word.
TEST(BenchOptions, PortsAndTheWorkDirectoryAreReadAndMistakesRefused) {
  struct Case {
    const char* name;
    Strings arguments;
    bool ok;
    Strings ports;
    std::string workdir;
    // Compared for refused rows alone; accepted rows leave it empty.
    std::string reasonHas;
  };
  const Case cases[] = {
      {"ports after --bench", {"--bench", "sim", "COM2", "/dev/pts/9"}, true, {"sim", "COM2", "/dev/pts/9"}, "", ""},
      {"a work directory as a separate word", {"--bench", "--workdir-per-port", "w", "sim"}, true, {"sim"}, "w", ""},
      {"a work directory after =", {"--workdir-per-port=/tmp/b", "--bench", "sim:card=in"}, true, {"sim:card=in"},
       "/tmp/b", ""},
      {"no ports: the saved ones", {"--bench"}, true, {}, "", ""},
      {"serials asked for", {"--bench", "--ask-serial", "sim"}, true, {"sim"}, "", ""},
      {"a work directory missing", {"--bench", "sim", "--workdir-per-port"}, false, {}, "", "needs a directory"},
      {"an empty work directory", {"--bench", "--workdir-per-port=", "sim"}, false, {}, "", "needs a directory"},
      {"an unknown option", {"--bench", "--fast", "sim"}, false, {}, "", "unknown option --fast"},
      {"a simulated unit option that does not exist", {"--bench", "sim:cards=in"}, false, {}, "", "sim:cards=in: "},
      {"sixteen ports", Strings(16, "sim"), true, Strings(16, "sim"), "", ""},
      {"seventeen ports", {"--bench", "sim", "sim", "sim", "sim", "sim", "sim", "sim", "sim", "sim", "sim", "sim",
                           "sim", "sim", "sim", "sim", "sim", "sim"},
       false, {}, "", "at most 16"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh for each row, so no port or directory from an earlier row can make a later one pass.
    BenchOptions options;
    std::string reason;
    EXPECT_EQ(ParseBenchOptions(c.arguments, options, reason), c.ok) << reason;
    if (c.ok) {
      // The expected flag comes from the row's name, so renaming "serials asked for" without
      // changing this line breaks the test.
      EXPECT_EQ(options.askSerial, std::string(c.name) == "serials asked for");
      EXPECT_EQ(options.ports, c.ports);
      EXPECT_EQ(options.workdirRoot, c.workdir);
    } else {
      // A substring is enough here, which leaves the rest of the wording free to change. What a
      // refused command line leaves in options is not checked.
      EXPECT_NE(reason.find(c.reasonHas), std::string::npos) << reason;
    }
  }
  // The word counts at any position, here third after another option and its value, but it must
  // match whole: --benchmark merely begins with it.
  EXPECT_TRUE(WantsBench({"-platform", "offscreen", "--bench"}));
  EXPECT_FALSE(WantsBench({"sim"}));
  EXPECT_FALSE(WantsBench({"--benchmark"}));
}

// Checks the order of choice for both paths: an absolute XDG directory first, then the default
// below HOME, and with neither a path relative to the current directory. A relative XDG value such
// as "data" is treated as if it were not set.
TEST(BenchSetting, TheWorkDirectoryAndThePortsSettingFollowTheXdgDirectories) {
  struct Case {
    const char* name;
    const char* home;
    const char* dataHome;
    const char* configHome;
    std::string workdir;
    std::string setting;
    bool noted;  // the operator is told where the sockets work instead
  };
  const Case cases[] = {
      {"XDG directories set", "/home/op", "/data", "/conf", "/data/zeltest/bench", "/conf/zeltest/bench-ports", false},
      {"only HOME", "/home/op", nullptr, nullptr, "/home/op/.local/share/zeltest/bench",
       "/home/op/.config/zeltest/bench-ports", false},
      {"a relative XDG directory is ignored", "/home/op", "data", "conf", "/home/op/.local/share/zeltest/bench",
       "/home/op/.config/zeltest/bench-ports", false},
      {"neither HOME nor XDG: beside the current directory", nullptr, nullptr, nullptr, "bench",
       ".config/zeltest/bench-ports", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All three variables are set or removed in every row, so the result doesn't depend on the
    // environment of the test run. They are restored at the end of each pass, before the next row
    // sets its own.
    const ScopedVariable home("HOME", c.home);
    const ScopedVariable data("XDG_DATA_HOME", c.dataHome);
    const ScopedVariable config("XDG_CONFIG_HOME", c.configHome);
    std::string note;
    // An empty first argument means that no directory was given on the command line, so the
    // environment decides.
    EXPECT_EQ(BenchWorkRoot("", note), c.workdir);
    // The note must be empty exactly when the row expects none, so an unneeded note fails as well
    // as a missing one.
    EXPECT_EQ(note.empty(), !c.noted) << note;
    EXPECT_EQ(BenchPortsSettingPath(), c.setting);
    // A directory on the command line is taken as it is.
    EXPECT_EQ(BenchWorkRoot("w", note), "w");
    // In the last row the first call has left text in note, so this also proves that a call with
    // nothing to tell clears it.
    EXPECT_EQ(note, "");
  }
}

// Every file holds the name of the place it was written to, so the content found in the socket's
// directory tells its source. The choice is made for each file separately: in the last row
// TEST.TXT comes from the current directory while the socket's own TEST.BIN stays.
TEST(SocketDirectory, EachInputFileComesFromTheCurrentDirectoryElseTheSamples_AndTheSocketsOwnStays) {
  // Where each of TEST.TXT and TEST.BIN in the socket's directory came from.
  struct Case {
    const char* name;
    Strings inCurrent;  // the files the directory the bench started in has
    Strings inSocket;   // the files the socket's directory has already
    std::string text;
    std::string binary;
  };
  const Case cases[] = {
      {"both in the current directory", {"TEST.TXT", "TEST.BIN"}, {}, "current", "current"},
      {"only TEST.TXT there", {"TEST.TXT"}, {}, "current", "samples"},
      {"none there, as in the home directory", {}, {}, "samples", "samples"},
      {"the socket's own files stay", {"TEST.TXT", "TEST.BIN"}, {"TEST.BIN"}, "current", "socket"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zel::testing::TempDir current;
    zel::testing::TempDir samples;
    zel::testing::TempDir root;
    for (const char* name : {"TEST.TXT", "TEST.BIN"}) samples.Write(name, {'s', 'a', 'm', 'p', 'l', 'e', 's'});
    for (const std::string& name : c.inCurrent) current.Write(name, {'c', 'u', 'r', 'r', 'e', 'n', 't'});
    // Made beforehand so that the socket's own files can be put there; preparing must therefore
    // accept a directory that exists. The name is the one expected for index 2 and "sim:card=in":
    // the number is one higher and the colon becomes an underscore.
    std::filesystem::create_directories(root.File("3-sim_card=in"));
    for (const std::string& name : c.inSocket) root.Write("3-sim_card=in/" + name, {'s', 'o', 'c', 'k', 'e', 't'});
    // Must come before the call below, which looks for the input files in the process's current
    // directory.
    const ScopedCurrentDirectory inCurrent(current.Path());

    std::string path;
    std::string reason;
    // ASSERT rather than EXPECT, since the reads below mean nothing if the directory was not
    // prepared.
    ASSERT_TRUE(PrepareSocketDirectory(root.Path(), 2, "sim:card=in", samples.Path(), path, reason)) << reason;
    EXPECT_EQ(path, root.File("3-sim_card=in"));
    const auto text = root.Read("3-sim_card=in/TEST.TXT");
    const auto binary = root.Read("3-sim_card=in/TEST.BIN");
    EXPECT_EQ(std::string(text.begin(), text.end()), c.text);
    EXPECT_EQ(std::string(binary.begin(), binary.end()), c.binary);
  }
  // Without samples a missing file stays missing; under a file no directory is made.
  zel::testing::TempDir empty;
  // From here on the current directory has no input files, and the empty samples path passed below
  // offers none either.
  const ScopedCurrentDirectory inEmpty(empty.Path());
  std::string path;
  std::string reason;
  // Index 0 gives the directory 1-COM1 below w. A missing input file is not a failure of this
  // call; the next line checks that no TEST.TXT was made up.
  ASSERT_TRUE(PrepareSocketDirectory(empty.File("w"), 0, "COM1", "", path, reason)) << reason;
  EXPECT_FALSE(empty.Exists("w/1-COM1/TEST.TXT"));
  empty.Write("file", {'x'});
  // The root is now a regular file, and nothing can be made below that. This fails for any user,
  // unlike a test built on permissions.
  EXPECT_FALSE(PrepareSocketDirectory(empty.File("file"), 0, "COM1", "", path, reason));
  EXPECT_NE(reason.find("cannot make the directory"), std::string::npos) << reason;
}

// Follows one path through its states: no setting yet, one saved by the bench, then one edited by
// hand.
TEST(BenchSetting, SavedPortsComeBackAndAMissingSettingGivesFourComPorts) {
  zel::testing::TempDir dir;
  const std::string path = dir.File("conf/zeltest/bench-ports");
  // Nothing has been written yet, not even the directories conf/zeltest, so the default list comes
  // back.
  EXPECT_EQ(LoadBenchPorts(path), (Strings{"COM1", "COM2", "COM3", "COM4"}));
  std::string reason;
  // The directories above the file don't exist at this point, so saving has to make them.
  ASSERT_TRUE(SaveBenchPorts(path, {"sim:card=in", "COM7", "/dev/serial/by-id/usb-x"}, reason)) << reason;
  EXPECT_EQ(LoadBenchPorts(path), (Strings{"sim:card=in", "COM7", "/dev/serial/by-id/usb-x"}));
  // The distance from the first entry to the end iterator is the number of entries. One means that
  // just the setting itself is there and no file used while writing was left.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.File("conf/zeltest")),
                          std::filesystem::directory_iterator()),
            1)
      << "nothing left beside the setting";

  // Edited by hand: comments, blank lines, spaces and CR LF.
  dir.Write("conf/zeltest/bench-ports", {'#', ' ', 'b', 'e', 'n', 'c', 'h', '\n', '\n', ' ', 'C', 'O', 'M', '3',
                                         ' ', '\r', '\n', 's', 'i', 'm', '\n'});
  // The comment and the blank line give no port, and " COM3 " before CR LF loses its spaces and
  // the CR.
  EXPECT_EQ(LoadBenchPorts(path), (Strings{"COM3", "sim"}));
}

// Pins the text of the file byte for byte as well as the round trip, because files written earlier
// must still be readable.
TEST(BenchSetting, EachPortKeepsItsZel7tBox_AndAskingForSerials_AnOlderFileStillReads) {
  zel::testing::TempDir dir;
  const std::string path = dir.File("bench-ports");
  BenchSetting setting;
  // The members left out take their defaults, a count of 1 and no stop on failure, which add
  // nothing to the saved lines.
  setting.sockets = {{"sim:card=in", true}, {"COM2", false}, {"/dev/serial/by-id/usb-x", true}};
  setting.askSerial = true;
  std::string reason;
  ASSERT_TRUE(SaveBenchSetting(path, setting, reason)) << reason;
  const auto bytes = dir.Read("bench-ports");
  // The request for serials is a line of its own before the ports. A ticked box adds " zel7t"
  // after its port; an unticked one adds nothing, as with COM2.
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "--ask-serial\nsim:card=in zel7t\nCOM2\n/dev/serial/by-id/usb-x zel7t\n");
  BenchSetting loaded = LoadBenchSetting(path);
  EXPECT_EQ(loaded.sockets, setting.sockets);
  EXPECT_TRUE(loaded.askSerial);
  // The ports alone, as an older bench reads them back... and writes them.
  EXPECT_EQ(LoadBenchPorts(path), (Strings{"sim:card=in", "COM2", "/dev/serial/by-id/usb-x"}));
  // Tries a tab as separator, a space and CR after the word, and a line with zel7t alone. With no
  // port before it, that last word is itself the port's name.
  const std::string older = "COM3\n# a comment\nsim\tzel7t \r\nzel7t\n";
  dir.Write("bench-ports", std::vector<uint8_t>(older.begin(), older.end()));
  loaded = LoadBenchSetting(path);
  EXPECT_EQ(loaded.sockets, (std::vector<SocketSetting>{{"COM3", false}, {"sim", true}, {"zel7t", false}}));
  // loaded was true for this flag before the reload, so this shows that a file without the line
  // gives false.
  EXPECT_FALSE(loaded.askSerial);
}

TEST(BenchSetting, TheDetailsPanelsHeightIsKept_AHeightNoPanelCanHaveIsNone) {
  zel::testing::TempDir dir;
  const std::string path = dir.File("bench-ports");
  BenchSetting setting;
  setting.sockets = {{"COM1", false}};
  setting.detailsHeight = 312;
  std::string reason;
  ASSERT_TRUE(SaveBenchSetting(path, setting, reason)) << reason;
  const auto bytes = dir.Read("bench-ports");
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "--details-height=312\nCOM1\n");
  EXPECT_EQ(LoadBenchSetting(path).detailsHeight, 312);
  struct Case {
    const char* line;
    int height;
  } cases[] = {{"--details-height=1", 1},     {"--details-height=4000", 4000}, {"--details-height=4001", 0},
               {"--details-height=0", 0},     {"--details-height=", 0},        {"--details-height=2x", 0},
               {"--details-height=99999", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const std::string text = std::string(c.line) + "\nCOM2\n";
    dir.Write("bench-ports", std::vector<uint8_t>(text.begin(), text.end()));
    const BenchSetting loaded = LoadBenchSetting(path);
    EXPECT_EQ(loaded.detailsHeight, c.height);
    EXPECT_EQ(loaded.sockets, (std::vector<SocketSetting>{{"COM2", false}}));  // never a port
  }
}

// The members are the port, the ZEL7T box, the repeat count and the stop on the first failure.
// Counts of 1 and 9999 are the ends of the range that the edited lines further down step over with
// 0 and 10000.
TEST(BenchSetting, ARowsLoopIsSavedAfterItsPort_AFileWithoutOneStillReads) {
  zel::testing::TempDir dir;
  const std::string path = dir.File("bench-ports");
  BenchSetting setting;
  setting.sockets = {{"COM1", false, 5, false},
                     {"sim:card=in", true, 1, true},
                     {"COM3", true, 9999, true},
                     {"COM4", false, 1, false}};
  std::string reason;
  ASSERT_TRUE(SaveBenchSetting(path, setting, reason)) << reason;
  const auto bytes = dir.Read("bench-ports");
  // Values at their default are not written: COM4 stays a bare name, and sim:card=in has no
  // repeat=1. The order is fixed as zel7t, repeat, until-fail.
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()),
            "COM1 repeat=5\nsim:card=in zel7t until-fail\nCOM3 zel7t repeat=9999 until-fail\nCOM4\n");
  EXPECT_EQ(LoadBenchSetting(path).sockets, setting.sockets);
  // Words that are not a loop's stay in the port's name; a count out of
  // range is no count.
  const std::string edited =
      "COM1\tuntil-fail\nuntil-fail\nrepeat=3\nCOM2 repeat=0\nCOM3 repeat=10000\nCOM4 repeat=x\nCOM5 until-fail repeat=2\n";
  dir.Write("bench-ports", std::vector<uint8_t>(edited.begin(), edited.end()));
  // The words count just in the order in which they are saved. In "COM5 until-fail repeat=2" the
  // count at the end is taken, but until-fail stands before it and stays in the name. A refused
  // count such as repeat=0 also stays in the name, and the count remains 1.
  EXPECT_EQ(LoadBenchSetting(path).sockets, (std::vector<SocketSetting>{{"COM1", false, 1, true},
                                                                         {"until-fail", false, 1, false},
                                                                         {"repeat=3", false, 1, false},
                                                                         {"COM2 repeat=0", false, 1, false},
                                                                         {"COM3 repeat=10000", false, 1, false},
                                                                         {"COM4 repeat=x", false, 1, false},
                                                                         {"COM5 until-fail", false, 2, false}}));
}

// The two rows fail at different stages. Under a regular file, the new file PATH.new can't be
// written; with a directory at the path, PATH.new can be written but can't take its place.
TEST(BenchSetting, APortsSettingThatCannotBeWrittenIsSaid) {
  zel::testing::TempDir dir;
  dir.Write("file", {'x'});
  // A directory with the setting's own name, so that putting a file in its place must fail.
  std::filesystem::create_directories(dir.File("conf/bench-ports"));
  struct Case {
    const char* name;
    std::string path;
    std::string reason;  // its beginning
  } cases[] = {
      {"under a file", dir.File("file/zeltest/bench-ports"), "cannot write " + dir.File("file/zeltest/bench-ports.new")},
      {"a directory in its place", dir.File("conf/bench-ports"), "cannot replace " + dir.File("conf/bench-ports") + ": "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string reason;
    EXPECT_FALSE(SaveBenchPorts(c.path, {"COM1"}, reason));
    // rfind with position 0 can match at the start alone, so this is a test for a prefix. The
    // system's own error text after it is left unchecked.
    EXPECT_EQ(reason.rfind(c.reason, 0), 0u) << reason;
  }
}

TEST(RunProgress, TheTenStepsShareTheBarAndTheFileStepsFillTheirShareBlockByBlock) {
  using zel::model::StepId;
  // 1300-byte files: three blocks, the last of them short.
  struct Event {
    StepId step;
    int blocks;  // -1: the step begins
  };
  struct Case {
    const char* name;
    std::vector<Event> events;
    double fraction;
    int step;
  };
  const Case cases[] = {
      {"before the first step", {}, 0.0, -1},
      {"the version step", {{StepId::CheckVersion, -1}}, 0.0, 0},
      {"the format step", {{StepId::CheckVersion, -1}, {StepId::FormatCard, -1}}, 0.3, 3},
      {"a block of the text write", {{StepId::TextWriteTest, -1}, {StepId::TextWriteTest, 1}}, 0.4 + 0.1 / 3, 4},
      {"the text read done, its short last block too",
       {{StepId::TextReadTest, -1}, {StepId::TextReadTest, 1}, {StepId::TextReadTest, 2}, {StepId::TextReadTest, 3}},
       0.6, 5},
      {"the compare's blocks", {{StepId::TextCompareTest, -1}, {StepId::TextCompareTest, 2}}, 0.6 + 0.2 / 3, 6},
      {"more blocks than the file stay within the step", {{StepId::BinaryWriteTest, -1}, {StepId::BinaryWriteTest, 9}},
       0.8, 7},
      {"a block of another step is not this one's", {{StepId::BinaryReadTest, -1}, {StepId::BinaryWriteTest, 2}}, 0.8, 8},
      {"a new step starts its share empty",
       {{StepId::BinaryReadTest, -1}, {StepId::BinaryReadTest, 3}, {StepId::BinaryCompareTest, -1}}, 0.9, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunProgress progress(1300, 1300);
    for (const Event& event : c.events) {
      if (event.blocks < 0) {
        progress.StepBegan(event.step);
      } else {
        progress.BlockMoved(event.step, static_cast<uint64_t>(event.blocks));
      }
    }
    EXPECT_NEAR(progress.Fraction(), c.fraction, 1e-9);
    EXPECT_EQ(progress.Step(), c.step);
  }
  RunProgress passed(1300, 1300);
  passed.StepBegan(StepId::BinaryCompareTest);
  passed.Completed();
  EXPECT_NEAR(passed.Fraction(), 1.0, 1e-9);
  // The text and the binary steps count the blocks of their own file.
  RunProgress sizes(512, 4096);  // 1 and 8 blocks
  sizes.StepBegan(StepId::TextReadTest);
  sizes.BlockMoved(StepId::TextReadTest, 1);
  EXPECT_NEAR(sizes.Fraction(), 0.6, 1e-9);
  sizes.StepBegan(StepId::BinaryWriteTest);
  sizes.BlockMoved(StepId::BinaryWriteTest, 1);
  EXPECT_NEAR(sizes.Fraction(), 0.7 + 0.1 / 8, 1e-9);
}

TEST(BenchTally, SoakIterationsAreCountedApartFromTheRunsAndTheYield) {
  BenchTally tally;
  tally.Add(std::string("ZX-1"), Outcome::StepFailed);
  for (const Outcome outcome : {Outcome::Passed, Outcome::StepFailed, Outcome::Passed, Outcome::Aborted}) {
    tally.AddSoakIteration(outcome);
  }
  tally.Add(std::string("ZX-2"), Outcome::Passed);
  EXPECT_EQ(tally.Runs(), 2);
  EXPECT_EQ(tally.Passed(), 1);
  EXPECT_EQ(tally.Failed(), 1);
  EXPECT_EQ(tally.Units(), 2);
  EXPECT_EQ(tally.Retests(), 0);
  EXPECT_EQ(tally.SoakIterations(), 4);
  EXPECT_EQ(tally.SoakPassed(), 2);
  EXPECT_EQ(tally.SoakFailed(), 1);
  EXPECT_EQ(tally.SummaryText(), "実行 2 · 合格 1 · 不合格 1 · 直行率 50.0 % · 反復 4 (合格 2 · 不合格 1)");
}

TEST(BenchTally, CountsRunsAndVerdictsAndLeavesRetestsOutOfTheFirstPassYield) {
  const std::optional<std::string> none;
  struct Run {
    std::optional<std::string> serial;
    Outcome outcome;
  };
  struct Case {
    const char* name;
    std::vector<Run> runs;
    int passed, failed, units, retests, withoutSerial;
    std::string summary;
  };
  const Case cases[] = {
      {"nothing yet", {}, 0, 0, 0, 0, 0, "実行 0 · 合格 0 · 不合格 0 · 直行率 —"},
      // A run without a serial number is a unit of its own, as the yield
      // report counts it: a failure and then a pass in one socket are two
      // units, one of them passed at its first verdict.
      {"a failure then a pass without serials: two units, 50 %", {{none, Outcome::StepFailed}, {none, Outcome::Passed}},
       1, 1, 2, 0, 2, "実行 2 · 合格 1 · 不合格 1 · 直行率 50.0 % · シリアル番号なし 2"},
      {"two of four pass", {{none, Outcome::Passed}, {none, Outcome::StepFailed}, {none, Outcome::StepFailed},
                            {none, Outcome::Passed}},
       2, 2, 4, 0, 4, "実行 4 · 合格 2 · 不合格 2 · 直行率 50.0 % · シリアル番号なし 4"},
      {"aborts and ports that did not open give no verdict",
       {{none, Outcome::Aborted}, {none, Outcome::PortNotOpened}, {none, Outcome::NoWorkDirectory},
        {none, Outcome::Passed}, {none, Outcome::StepFailed}},
       1, 1, 2, 0, 2, "実行 5 · 合格 1 · 不合格 1 · 直行率 50.0 % · シリアル番号なし 2"},
      {"an empty serial number is none", {{"", Outcome::StepFailed}, {"", Outcome::Passed}},
       1, 1, 2, 0, 2, "実行 2 · 合格 1 · 不合格 1 · 直行率 50.0 % · シリアル番号なし 2"},
      // With serial numbers the unit is known wherever it is.
      {"a unit that fails in row 1 and passes in row 3 is one unit, first-pass failed, with one retest",
       {{"ZX-1", Outcome::StepFailed}, {"ZX-2", Outcome::Passed}, {"ZX-1", Outcome::Passed}},
       2, 1, 2, 1, 0, "実行 3 · 合格 2 · 不合格 1 · 直行率 50.0 %"},
      {"a later run of a unit that passed is a retest too",
       {{"ZX-1", Outcome::Passed}, {"ZX-1", Outcome::StepFailed}, {"ZX-1", Outcome::Passed}},
       2, 1, 1, 2, 0, "実行 3 · 合格 2 · 不合格 1 · 直行率 100.0 %"},
      {"a unit's first verdict after its abort and its port that did not open",
       {{"ZX-1", Outcome::Aborted}, {"ZX-1", Outcome::PortNotOpened}, {"ZX-1", Outcome::StepFailed},
        {"ZX-1", Outcome::Passed}},
       1, 1, 1, 1, 0, "実行 4 · 合格 1 · 不合格 1 · 直行率 0.0 %"},
      {"units with and without serials side by side",
       {{none, Outcome::StepFailed}, {"ZX-1", Outcome::Passed}, {none, Outcome::Passed}, {"ZX-1", Outcome::Passed}},
       3, 1, 3, 1, 2, "実行 4 · 合格 3 · 不合格 1 · 直行率 66.7 % · シリアル番号なし 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BenchTally tally;
    for (const Run& run : c.runs) tally.Add(run.serial, run.outcome);
    EXPECT_EQ(tally.Runs(), static_cast<int>(c.runs.size()));
    EXPECT_EQ(tally.Passed(), c.passed);
    EXPECT_EQ(tally.Failed(), c.failed);
    EXPECT_EQ(tally.Units(), c.units);
    EXPECT_EQ(tally.Retests(), c.retests);
    EXPECT_EQ(tally.UnitsWithoutSerial(), c.withoutSerial);
    EXPECT_EQ(tally.SummaryText(), c.summary);
  }
}
