// What the programs say on standard error: a usage error in a few lines
// with the way to the whole help, every message in the program's own name,
// and a run's missing input file before the run starts.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#include <filesystem>
#include <map>
#include <sstream>
#include <thread>

#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/waits.h"

using zel::testing::ChildProcess;
using zel::testing::TempDir;

namespace {

// Runs the built programs with chosen arguments, files and environment, and checks the words they
// print, the order of the lines and the exit status. Most tests use RunProgram, which waits for
// the program's end and returns both output streams as one list of lines, so that the order
// between messages can be checked too. Tests of a program that stays open hold the ChildProcess
// themselves, watch it from outside and end it with SIGTERM. Each run gets a fresh TempDir, so no
// files are left over from another case.
struct Output {
  int status = -1;
  std::vector<std::string> lines;  // standard output and error together
};

Output RunProgram(const std::vector<std::string>& argv, const std::string& workDir) {
  ChildProcess program;
  Output result;
  // A program that does not start gives status -1 and no lines; callers therefore assert that
  // there are lines before they take front() or back().
  if (!program.Start(argv, workDir, true)) return result;
  std::istringstream text(program.ReadAll(20000));
  result.status = program.Wait(5000);
  for (std::string line; std::getline(text, line);) result.lines.push_back(line);
  return result;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// rfind with position 0 can match only at the start of the line, so it is a prefix test. These are
// the run's own progress lines, which carry no program name.
bool IsRunLine(const std::string& line) { return line.rfind("status: ", 0) == 0 || line.rfind("version: ", 0) == 0; }

}  // namespace

TEST(ProgramMessages, AUsageErrorSaysWhatIsWrongAndWhereTheHelpIs_InAtMostThreeLines) {
  struct Case {
    std::string program;
    std::vector<std::string> args;
    std::string said;
  };
  std::vector<Case> cases{
      {"zeltest-cli", {"--frobnicate", "sim"}, "zeltest-cli: unknown option --frobnicate"},
      {"zeltest-cli", {}, "zeltest-cli: no PORT given"},
      {"zeltest-cli", {"sim:frobnicate=1"}, "zeltest-cli: sim:frobnicate=1: simulated unit option 'frobnicate=1': unknown option"},
      {"zelsim", {"--frobnicate"}, "zelsim: unknown option --frobnicate"},
      {"zelsim", {"--baud", "7"}, "zelsim: --baud needs a rate from 50 to 4000000"},
      {"zelsim", {"card=maybe"}, "zelsim: simulated unit option 'card=maybe': expected in, never or after:N"},
  };
#ifdef ZELTEST_PATH
  // The bench's options are read once Qt has taken out its own, so these
  // need a platform: the offscreen one, which opens no window.
  cases.push_back({"zeltest", {"--bench", "--frobnicate", "sim"}, "zeltest: unknown option --frobnicate"});
  // The option stands last so that no value follows it; placed before "sim" it would have taken
  // that as its directory.
  cases.push_back({"zeltest", {"--bench", "sim", "--workdir-per-port"}, "zeltest: --workdir-per-port needs a directory"});
  cases.push_back({"zeltest", {"--frobnicate"}, "zeltest: unknown option --frobnicate"});
  // Qt takes out -platform and its value, which leaves COM1 as the argument complained of.
  cases.push_back({"zeltest", {"-platform", "offscreen", "COM1"}, "zeltest: unexpected argument COM1 (ports go with --bench)"});
#endif
  const std::map<std::string, std::string> paths{{"zeltest-cli", ZELTEST_CLI_PATH}, {"zelsim", ZELSIM_PATH},
#ifdef ZELTEST_PATH
                                                 {"zeltest", ZELTEST_PATH},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.said);
    TempDir dir;
    // Qt says when it has no runtime directory of the user's; give it one.
    std::filesystem::create_directory(dir.File("runtime"));
    // Qt also warns about a runtime directory that others than its owner can enter, and such a
    // warning would count among the lines checked below.
    std::filesystem::permissions(dir.File("runtime"), std::filesystem::perms::owner_all);
    // env sets the variables for the child alone and then becomes the program, so this process's
    // environment stays as it was and the status is the program's own.
    std::vector<std::string> argv{"/usr/bin/env", "QT_QPA_PLATFORM=offscreen", "XDG_RUNTIME_DIR=" + dir.File("runtime"),
                                  paths.at(c.program)};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const Output output = RunProgram(argv, dir.Path());
    EXPECT_EQ(output.status, 2);
    ASSERT_FALSE(output.lines.empty());
    EXPECT_LE(output.lines.size(), 3u) << Joined(output.lines);
    EXPECT_EQ(output.lines.front(), c.said);
    EXPECT_EQ(output.lines.back(), "Try '" + c.program + " --help' for more information.");
  }
}

TEST(ProgramMessages, AStationsRulesFileThatIsNotSoundIsBadUsageForEveryProgramThatRuns) {
  // The station's own file, and one named in ZELTEST_RULES.
  TempDir dir;
  std::filesystem::create_directories(dir.File("config/zeltest"));
  std::filesystem::create_directory(dir.File("runtime"));
  std::filesystem::permissions(dir.File("runtime"), std::filesystem::perms::owner_all);
  const std::string text = "refuse_passed = true\nmax_failures = \"3\"\n";
  dir.Write("config/zeltest/station.toml", std::vector<uint8_t>(text.begin(), text.end()));
  const std::string named = dir.File("named.toml");
  dir.Write("named.toml", std::vector<uint8_t>{'[', '\n'});
  struct Case {
    std::string program, path, rules, said;
  };
  std::vector<Case> cases{
      {"zeltest-cli", ZELTEST_CLI_PATH, "",
       dir.File("config/zeltest/station.toml") + ":2: max_failures: a whole number from 0 (no limit) to 1000000, not "
                                                 "a text ('3')"},
      {"zeltest-cli", ZELTEST_CLI_PATH, named, named + ":1: not TOML: Error while parsing key: "},
  };
#ifdef ZELTEST_PATH
  cases.push_back({"zeltest", ZELTEST_PATH, "", cases[0].said});
  cases.push_back({"zeltest", ZELTEST_PATH, named, cases[1].said});
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program + " " + c.rules);
    std::vector<std::string> argv{"/usr/bin/env", "QT_QPA_PLATFORM=offscreen", "XDG_RUNTIME_DIR=" + dir.File("runtime"),
                                  "XDG_CONFIG_HOME=" + dir.File("config")};
    if (!c.rules.empty()) argv.push_back("ZELTEST_RULES=" + c.rules);
    argv.push_back(c.path);
    if (c.program == "zeltest-cli") argv.push_back("sim");
    const Output output = RunProgram(argv, dir.Path());
    EXPECT_EQ(output.status, 2) << Joined(output.lines);
    ASSERT_EQ(output.lines.size(), 2u) << Joined(output.lines);
    EXPECT_EQ(output.lines[0].rfind(c.program + ": " + c.said, 0), 0u) << output.lines[0];
    EXPECT_EQ(output.lines[1], "Try '" + c.program + " --help' for more information.");
  }
}

TEST(ProgramMessages, AMessageNamesItsProgramAndItsOptionOnce) {
  TempDir dir;
  // Standard input that is neither a terminal nor a pipe.
  const Output output = RunProgram({"/bin/sh", "-c", "exec \"$0\" --ask-serial sim </dev/null", ZELTEST_CLI_PATH}, dir.Path());
  EXPECT_EQ(output.status, 2);
  EXPECT_EQ(output.lines, (std::vector<std::string>{
                              "zeltest-cli: --ask-serial needs a terminal or a pipe on standard input, not a device "
                              "that is no terminal",
                              "Try 'zeltest-cli --help' for more information."}));
}

TEST(ZeltestResults, EveryCommandAnswersHelpWithItsOwnUsage_AndTouchesNoStore) {
  TempDir dir;
  const std::string store = dir.File("store/results.sqlite3");
  const auto run = [&](std::vector<std::string> args) {
    std::vector<std::string> argv{"/usr/bin/env", "ZELTEST_STORE=" + store, ZELTEST_RESULTS_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv, dir.Path());
  };
  const Output help = run({"--help"});
  ASSERT_EQ(help.status, 0);
  std::vector<std::string> commands;
  for (auto line = std::find(help.lines.begin(), help.lines.end(), "Commands:"); line != help.lines.end(); ++line) {
    if (line->empty()) break;
    if (line->size() > 2 && line->rfind("  ", 0) == 0 && (*line)[2] != ' ') {
      commands.push_back(line->substr(2, line->find(' ', 2) - 2));
    }
  }
  EXPECT_EQ(commands, (std::vector<std::string>{"status", "sync", "import", "export", "report", "fixtures", "history",
                                                "repair", "check"}));
  for (const std::string& command : commands) {
    // Alone, with the command's own words before it, and as -h.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {command, "--help"}, {command, "ZX-1", "--help"}, {command, "-h"}, {"--store", store, command, "--help"}}) {
      std::string shown;
      for (const std::string& arg : args) shown += arg + " ";
      SCOPED_TRACE(shown);
      const Output output = run(args);
      EXPECT_EQ(output.status, 0);
      ASSERT_FALSE(output.lines.empty());
      EXPECT_EQ(output.lines.front().rfind("usage: zeltest-results [--store STORE] " + command, 0), 0u)
          << output.lines.front();
      for (const std::string& line : output.lines) EXPECT_EQ(line.rfind("zeltest-results: ", 0), std::string::npos) << line;
    }
  }
  EXPECT_FALSE(std::filesystem::exists(dir.File("store"))) << "a help made the store";
  // Not a unit called --help, nor a file.
  EXPECT_EQ(run({"history", "--help"}).lines.front(), "usage: zeltest-results [--store STORE] history SERIAL");
  EXPECT_EQ(run({"import", "--help"}).lines.front(), "usage: zeltest-results [--store STORE] import [--skip-bad] FILE.jsonl");
}

TEST(ProgramMessages, ZeltestCliSpeaksInItsOwnName) {
  // The port's open failure comes from the run's shared code; the records'
  // from the program itself.
  TempDir dir;
  // Two things fail in one call: the records file lies in a directory that does not exist, and the
  // port is missing. The status 3 belongs to the port, as the runs go on without records.
  const Output output =
      RunProgram({ZELTEST_CLI_PATH, "--results", "/nonexistent-zel-dir/r.jsonl", "/dev/nonexistent-zel"}, dir.Path());
  EXPECT_EQ(output.status, 3);
  const std::string text = Joined(output.lines);
  EXPECT_NE(text.find("zeltest-cli: cannot open /dev/nonexistent-zel: no such device\n"), std::string::npos) << text;
  EXPECT_NE(text.find("zeltest-cli: cannot open /nonexistent-zel-dir/r.jsonl"), std::string::npos) << text;
  for (const std::string& line : output.lines) {
    if (!IsRunLine(line)) {
      EXPECT_EQ(line.rfind("zeltest-cli: ", 0), 0u) << line;
    }
  }
  // The records file that cannot be written is said before the run starts.
  const auto said = std::find(output.lines.begin(), output.lines.end(),
                              "zeltest-cli: cannot open /nonexistent-zel-dir/r.jsonl: No such file or directory; the "
                              "runs go on without their records");
  // A message that was not found is end(), which is before nothing, so the check fails then as
  // well. With no start line printed it holds as soon as the message is there.
  EXPECT_LT(said, std::find(output.lines.begin(), output.lines.end(), "status: 開始")) << text;
}

TEST(ZeltestCli, AWorkDirectoryThatCannotBeMadeEndsItsRunWithAStatusOfItsOwnAndARecord) {
  TempDir dir;
  dir.Write("w", {'x'});  // a file where the runs' directories would go
  const Output output =
      RunProgram({ZELTEST_CLI_PATH, "--results", "r.jsonl", "--workdir-per-port", "w", "sim", "sim"}, dir.Path());
  EXPECT_EQ(output.status, 5);
  // Each run says why, before any port is opened; no status line.
  ASSERT_EQ(output.lines.size(), 2u) << Joined(output.lines);
  // The two runs may speak in either order; sorting puts run 1 before run 2. The number in the
  // directory's name keeps two runs on the same kind of port apart.
  std::vector<std::string> lines = output.lines;
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines[0].rfind("zeltest-cli: cannot make the directory w/1-sim: ", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1].rfind("zeltest-cli: cannot make the directory w/2-sim: ", 0), 0u) << lines[1];
  const std::vector<uint8_t> bytes = dir.Read("r.jsonl");
  const std::string records(bytes.begin(), bytes.end());
  // One record to a line, so two runs make two newlines, even though neither run opened its port.
  EXPECT_EQ(std::count(records.begin(), records.end(), '\n'), 2) << records;
  size_t outcomes = 0;
  // Each hit moves the search on by one character, so the same place is not counted twice; npos
  // ends the loop before the increment.
  for (size_t at = 0; (at = records.find("\"outcome\":\"no work directory\"", at)) != std::string::npos; ++at) ++outcomes;
  EXPECT_EQ(outcomes, 2u) << records;
}

TEST(ZeltestCli, SaysWhichInputFileIsMissingBeforeTheRunStarts) {
  const struct {
    const char* name;
    std::vector<std::string> present;
    std::string said;  // after "zeltest-cli: ", with % for the directory; empty: nothing said
  } cases[] = {
      {"both there", {"TEST.TXT", "TEST.BIN"}, ""},
      {"no TEST.BIN", {"TEST.TXT"}, "TEST.BIN is missing in %: the run will fail at the binary write"},
      {"neither", {}, "TEST.TXT and TEST.BIN are missing in %: the run will fail at the text write"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    for (const std::string& name : c.present) dir.Write(name, {'x', '\r', '\n'});
    // The card is in already: the run ends at its second step.
    const Output output = RunProgram({ZELTEST_CLI_PATH, "sim:card=in"}, dir.Path());
    // The run fails in every case, with both files there too, so the status does not tell the
    // cases apart; the lines do.
    EXPECT_EQ(output.status, 1);
    ASSERT_FALSE(output.lines.empty());
    if (c.said.empty()) {
      // With nothing missing, a warning of any wording would be a line that is neither status nor
      // version.
      for (const std::string& line : output.lines) EXPECT_TRUE(IsRunLine(line)) << line;
      continue;
    }
    std::string said = "zeltest-cli: " + c.said;
    // The directory's name is known only now, so it takes the place of the % here: "missing in %:"
    // becomes "missing in " with the path and the colon.
    said.replace(said.find('%'), 1, dir.Path());
    // Being the first line of all is what shows that the warning came before the run's status
    // lines.
    EXPECT_EQ(output.lines.front(), said) << Joined(output.lines);
  }
}

#ifdef ZELTEST_PATH
TEST(ZeltestWindow, WithoutADisplayItSaysSoInOneLine_ABadOptionIsStillAUsageError) {
  struct Case {
    std::vector<std::string> environment;
    std::vector<std::string> args;
    int status;
    std::string said;
  };
  const Case cases[] = {
      {{}, {}, 1, "zeltest: cannot open the display: neither DISPLAY nor WAYLAND_DISPLAY is set (run it on a desktop)"},
      {{}, {"--bench", "sim"}, 1,
       "zeltest: cannot open the display: neither DISPLAY nor WAYLAND_DISPLAY is set (run it on a desktop)"},
      {{"QT_QPA_PLATFORM=xcb"}, {}, 1, "zeltest: cannot open the display: DISPLAY is not set (run it on a desktop)"},
      {{}, {"-platform", "xcb", "--user-workdir"}, 1,
       "zeltest: cannot open the display: DISPLAY is not set (run it on a desktop)"},
      {{}, {"--bogus"}, 2, "zeltest: unknown option --bogus"},
      {{}, {"--bench", "--bogus"}, 2, "zeltest: unknown option --bogus"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.said);
    TempDir dir;
    // The variables are removed first so that a machine with a desktop gives the same result as
    // one without. env reads its -u options before the assignments, so a case can put
    // QT_QPA_PLATFORM back with its own value.
    std::vector<std::string> argv{"/usr/bin/env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "QT_QPA_PLATFORM"};
    argv.insert(argv.end(), c.environment.begin(), c.environment.end());
    argv.push_back(ZELTEST_PATH);
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const Output output = RunProgram(argv, dir.Path());
    EXPECT_EQ(output.status, c.status);
    ASSERT_FALSE(output.lines.empty());
    EXPECT_EQ(output.lines.front(), c.said) << Joined(output.lines);
    // A missing display is said in a single line; a usage error has a second one, which points to
    // the help.
    EXPECT_EQ(output.lines.size(), c.status == 1 ? 1u : 2u) << Joined(output.lines);
  }
}

TEST(ZeltestWindow, WithUserWorkdirItWorksInTheUsersOwnDirectory_MadeWithTheSampleFiles) {
  TempDir dir;
  std::filesystem::create_directory(dir.File("runtime"));
  std::filesystem::permissions(dir.File("runtime"), std::filesystem::perms::owner_all);
  ChildProcess program;
  ASSERT_TRUE(program.Start({"/usr/bin/env", "QT_QPA_PLATFORM=offscreen", "XDG_RUNTIME_DIR=" + dir.File("runtime"),
                             "XDG_DATA_HOME=" + dir.File("data"), "HOME=" + dir.Path(), ZELTEST_PATH,
                             "--user-workdir"},
                            dir.Path(), true));
  const std::string work = dir.File("data/zeltest/work/");
  const auto made = [&work] {
    std::error_code error;
    return std::filesystem::file_size(work + "TEST.TXT", error) > 0 && !error &&
           std::filesystem::file_size(work + "TEST.BIN", error) > 0 && !error;
  };
  EXPECT_TRUE(zel::testing::WaitUntil(made)) << program.ReadAll(100);
  program.Stop(SIGTERM, 5000);
}
#endif

TEST(ZeltestCli, NoNameCanForgeALineOfStandardErrorOrDriveTheTerminal) {
  // Printed as it is, the newline would begin a second line that looks like a message of the
  // program, and the escape sequence would clear the terminal. Shown, each control byte is \x and
  // two hexadecimal digits: 0x0A becomes \x0A and 0x1B becomes \x1B.
  const std::string forged = "A\nzeltest-cli: fake\x1B[2J";
  const std::string shown = "A\\x0Azeltest-cli: fake\\x1B[2J";
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string said;  // one of the lines
  } cases[] = {
      {"a port that does not open", {"--workdir-per-port", "w", forged, "sim:card=in"},
       "zeltest-cli: cannot open " + shown + ": no such device"},
      {"a usage error naming the port", {"sim:" + forged},
       "zeltest-cli: sim:" + shown + ": simulated unit option '" + shown + "': expected KEY=VALUE"},
      {"an unknown option", {"--" + forged, "sim"}, "zeltest-cli: unknown option --" + shown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::vector<std::string> argv{ZELTEST_CLI_PATH};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const Output output = RunProgram(argv, dir.Path());
    const std::string text = Joined(output.lines);
    EXPECT_EQ(text.find('\x1B'), std::string::npos) << text;
    // RunProgram splits at newlines, so a newline let through would put the rest of the name at
    // the start of a line of its own.
    for (const std::string& line : output.lines) EXPECT_NE(line.rfind("zeltest-cli: fake", 0), 0u) << text;
    EXPECT_NE(std::find(output.lines.begin(), output.lines.end(), c.said), output.lines.end()) << text;
    // Usage errors end with 2 and have the message and the pointer to the help, no more. The case
    // with the port that does not open is a real run, which may print further lines.
    if (output.status == 2) {
      EXPECT_EQ(output.lines.size(), 2u) << text;
    }
  }
}

TEST(ProgramsUnderAFileSizeLimit, ZelsimSaysItCannotPrintItsPathAndServesOnItsLink) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer's own runtime does not start in a program that may write nothing";
#endif
  TempDir dir;
  dir.Write("out", {});
  const int out = ::open(dir.File("out").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(out, 0);
  ChildProcess zelsim;
  ChildProcess::Setting setting;
  setting.withStandardError = true;
  setting.standardOutput = out;
  setting.fileSizeLimit = 0;  // standard output, a file, takes nothing
  ASSERT_TRUE(zelsim.StartWith({ZELSIM_PATH, "--link", dir.File("link")}, setting));
  ::close(out);
  std::string line;
  ASSERT_TRUE(zelsim.ReadLine(line, 5000)) << "ended by the limit's signal?";
  EXPECT_EQ(line, "zelsim: cannot write the slave's path to standard output: File too large");
  EXPECT_EQ(std::filesystem::read_symlink(dir.File("link")).string().rfind("/dev/pts/", 0), 0u);
  EXPECT_EQ(zelsim.Stop(SIGTERM, 5000), 0);
}

#ifdef ZELTEST_PATH
TEST(ProgramsUnderAFileSizeLimit, TheWindowSaysTheSamplesCannotBeCopiedAndStaysOpen) {
  TempDir dir;
  std::filesystem::create_directory(dir.File("runtime"));
  std::filesystem::permissions(dir.File("runtime"), std::filesystem::perms::owner_all);
  ChildProcess window;
  ChildProcess::Setting setting;
  setting.workDir = dir.Path();
  setting.withStandardError = true;
  setting.fileSizeLimit = 1024;  // less than a sample file
  ASSERT_TRUE(window.StartWith({"/usr/bin/env", "QT_QPA_PLATFORM=offscreen", "XDG_RUNTIME_DIR=" + dir.File("runtime"),
                                "XDG_DATA_HOME=" + dir.File("data"), "HOME=" + dir.Path(), ZELTEST_PATH,
                                "--user-workdir"},
                               setting));
  const std::string work = dir.File("data/zeltest/work");
  std::string said;
  for (std::string line; said.empty() && window.ReadLine(line, 20000);) {
    if (line.rfind("zeltest: ", 0) == 0) said = line;
  }
  EXPECT_EQ(said.rfind("zeltest: cannot copy ", 0), 0u) << said;
  EXPECT_NE(said.find(" to " + work + ": File too large; the window works in the current directory"),
            std::string::npos)
      << said;
  // Said, and waiting in its event loop.
  EXPECT_TRUE(zel::testing::WaitUntil([&] { return zel::testing::WaitsInPoll(window.Pid(), window.Pid()); }));
  EXPECT_EQ(::kill(window.Pid(), 0), 0) << "the window is still open";
  EXPECT_FALSE(std::filesystem::exists(work + "/TEST.TXT")) << "no copy cut short passes for the file";
  window.Stop(SIGTERM, 5000);
}
#endif
