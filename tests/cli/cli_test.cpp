// zeltest-cli's parts: its command line, which status texts become output
// lines, the runs' labels and exit statuses, and the work directories of a
// multi-port run.
#include <gtest/gtest.h>

#include <set>

#include "cli/cli_options.h"
#include "cli/cli_output.h"
#include "cli/exit_status.h"
#include "cli/port_labels.h"
#include "platform/work_directory.h"
#include "support/file_size_limit.h"
#include "support/temp_dir.h"
#include "support/time_bound.h"

using zel::cli::CliOptions;
using zel::cli::ParseCliOptions;
using zel::cli::StatusLines;

namespace {

std::string Repeated(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

bool Parse(std::vector<const char*> args, CliOptions& options, std::string& reason) {
  args.insert(args.begin(), "zeltest-cli");
  return ParseCliOptions(static_cast<int>(args.size()), args.data(), options, reason);
}

}  // namespace

TEST(CliOptions, ReadsEveryOptionInBothForms) {
  CliOptions options;
  std::string reason;
  ASSERT_TRUE(Parse({"--zel7t", "--results", "r.jsonl", "--junit=r.xml", "--workdir-per-port", "w", "--trace=t.log",
                     "--trace-lines", "COM1", "sim"},
                    options, reason))
      << reason;
  EXPECT_TRUE(options.zel7t);
  EXPECT_EQ(options.resultsPath, "r.jsonl");
  EXPECT_EQ(options.junitPath, "r.xml");
  EXPECT_EQ(options.workdirPerPort, "w");
  EXPECT_EQ(options.trace, "t.log");
  EXPECT_TRUE(options.traceLines);
  EXPECT_EQ(options.ports, (std::vector<std::string>{"COM1", "sim"}));

  CliOptions plain;
  ASSERT_TRUE(Parse({"--trace", "sim"}, plain, reason));
  EXPECT_EQ(plain.trace, "") << "--trace alone: standard error";

  // A valued option may come last, after the ports.
  CliOptions last;
  ASSERT_TRUE(Parse({"sim", "--results", "r.jsonl"}, last, reason)) << reason;
  EXPECT_EQ(last.resultsPath, "r.jsonl");
  EXPECT_EQ(last.ports, std::vector<std::string>{"sim"});

  // The help needs no port, in its long and its short form.
  for (const char* help : {"--help", "-h"}) {
    SCOPED_TRACE(help);
    CliOptions asked;
    ASSERT_TRUE(Parse({help}, asked, reason)) << reason;
    EXPECT_TRUE(asked.help);
  }
}

TEST(CliOptions, RefusesWhatCannotRun) {
  struct Case {
    std::vector<const char*> args;
    const char* reason;
  } cases[] = {
      {{}, "no PORT given"},
      {{"--zel7t"}, "no PORT given"},
      {{"--bogus", "sim"}, "unknown option --bogus"},
      {{"-x", "sim"}, "unknown option -x"},
      {{"sim", "COM2"}, "more than one PORT needs --workdir-per-port DIR"},
      {{"sim", "--results"}, "--results needs a value"},
      {{"--junit=", "sim"}, "--junit needs a value"},
      {{"--trace=", "sim"}, "--trace= needs a file"},
      {{"--trace-lines", "sim"}, "--trace-lines needs --trace"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    CliOptions options;
    std::string reason;
    EXPECT_FALSE(Parse(c.args, options, reason));
    EXPECT_EQ(reason.rfind(c.reason, 0), 0u) << reason;
  }
}

TEST(StatusLines, ShortTextsPassAndLongProgressIsThinnedAndCut) {
  StatusLines lines;
  const std::string title = "バイナリ書き込みテスト中です...";  // 14 + 3 characters
  const size_t titleChars = 17;
  EXPECT_EQ(lines.Take(title, false), title);
  std::string progress = title;
  int printed = 0;
  std::optional<std::string> last;
  for (int block = 1; block <= 1000; ++block) {
    progress += ".";
    const std::optional<std::string> line = lines.Take(progress, true);
    const size_t chars = titleChars + block;
    if (chars <= 80) {
      // As it always was, dot by dot.
      ASSERT_EQ(line, progress) << block;
    } else if ((chars - 80) % 64 == 0) {
      ASSERT_TRUE(line.has_value()) << block;
      EXPECT_EQ(*line, progress.substr(0, title.size() + 80 - titleChars) + "… (" + std::to_string(chars) + " characters)");
      ++printed;
    } else {
      ASSERT_FALSE(line.has_value()) << block;
    }
  }
  EXPECT_EQ(printed, static_cast<int>((titleChars + 1000 - 80) / 64));
  // A new text is printed whole, however long.
  const std::string failure = "バイナリ書き込みテスト中にエラーが発生しました(" + std::string(200, 'x') + ")";
  EXPECT_EQ(lines.Take(failure, false), failure);
  // The compare steps' dots alone, after their title.
  StatusLines compare;
  EXPECT_EQ(compare.Take("バイナリデータを比較中...", false), "バイナリデータを比較中...");
  EXPECT_EQ(compare.Take(".", true), ".");
  EXPECT_EQ(compare.Take("..", true), "..");
}

TEST(StatusLines, ATextThatIsNotTheOneBeforeWithOneMoreDotIsPrintedWhole) {
  // After a progress text past 80 characters, texts as long or longer that
  // are no next step of it: a new status, or progress that is not one dot
  // more.
  const std::string progress = "バイナリ書き込みテスト中です..." + std::string(100, '.');
  struct Case {
    const char* name;
    std::string next;
    bool progress;
  } cases[] = {
      {"two more dots", progress + "..", true},
      {"one more character that is no dot", progress + "x", false},
      {"as long as the next dot but another text", "テキスト書き込みテスト中です..." + std::string(101, '.'), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StatusLines lines;
    EXPECT_EQ(lines.Take(progress, false), progress) << "a new text";
    EXPECT_EQ(lines.Take(c.next, c.progress), c.next);
  }
}

TEST(Workdirs, EachPortGetsItsOwnDirectoryWithTheSourcesCopiedWhereMissing) {
  zel::testing::TempDir sources;
  sources.Write("TEST.TXT", {'t'});
  sources.Write("TEST.BIN", {'b'});
  zel::testing::TempDir root;
  // The second directory has a TEST.TXT of its own already.
  const std::string own = root.Path() + "/2-rfc2217___host_4000";
  std::filesystem::create_directories(own);
  {
    std::ofstream(own + "/TEST.TXT") << "own";
  }
  struct Case {
    size_t position;
    const char* port;
    const char* directory;
    const char* text;
  } cases[] = {{1, "/dev/ttyUSB0", "1-_dev_ttyUSB0", "t"}, {2, "rfc2217://host:4000", "2-rfc2217___host_4000", "own"},
               {3, "sim:card=in", "3-sim_card=in", "t"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port);
    std::string path;
    std::string reason;
    ASSERT_TRUE(zel::platform::PrepareRunDirectory(root.Path(), c.position, c.port, {sources.Path()}, path, reason)) << reason;
    EXPECT_EQ(path, root.Path() + "/" + c.directory);
    std::ifstream text(path + "/TEST.TXT");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(text), {}), c.text);
    EXPECT_TRUE(std::filesystem::exists(path + "/TEST.BIN"));
  }
}

TEST(Workdirs, ARunGetsItsDirectoryWhenTheSourcesAreMissingWithWhatThereIs) {
  struct Case {
    const char* name;
    std::vector<std::string> sources;
  } cases[] = {{"neither", {}}, {"only TEST.TXT", {"TEST.TXT"}}, {"only TEST.BIN", {"TEST.BIN"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zel::testing::TempDir sources;
    for (const std::string& name : c.sources) sources.Write(name, {'x'});
    zel::testing::TempDir root;
    std::string path;
    std::string reason;
    ASSERT_TRUE(zel::platform::PrepareRunDirectory(root.Path(), 1, "sim", {sources.Path()}, path, reason)) << reason;
    EXPECT_TRUE(std::filesystem::is_directory(path));
    for (const char* name : {"TEST.TXT", "TEST.BIN"}) {
      const bool given = std::find(c.sources.begin(), c.sources.end(), name) != c.sources.end();
      EXPECT_EQ(std::filesystem::exists(path + "/" + name), given) << name;
    }
  }
}

TEST(Workdirs, ASourceThatIsNoRegularFileIsNotCopied) {
  const zel::testing::TimeBound bound(zel::testing::kOddFileBound);
  for (const zel::testing::OddFile kind : zel::testing::kOddFiles) {
    SCOPED_TRACE(zel::testing::OddFileName(kind));
    zel::testing::TempDir sources;
    const zel::testing::OddFileHolder odd(kind, sources.File("TEST.TXT"));
    sources.Write("TEST.BIN", {'b'});
    zel::testing::TempDir root;
    std::string path;
    std::string reason;
    ASSERT_TRUE(zel::platform::PrepareRunDirectory(root.Path(), 1, "sim", {sources.Path()}, path, reason)) << reason;
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path + "/TEST.TXT")));
    EXPECT_TRUE(std::filesystem::is_regular_file(path + "/TEST.BIN"));
  }
}

TEST(Workdirs, ALinkOfTheOperatorsInTheDirectoryIsNotWrittenThrough) {
  zel::testing::TempDir sources;
  sources.Write("TEST.TXT", {'t'});
  sources.Write("TEST.BIN", {'b'});
  zel::testing::TempDir root;
  std::filesystem::create_directories(root.File("1-sim"));
  std::filesystem::create_symlink(root.File("nowhere"), root.File("1-sim/TEST.TXT"));
  std::string path;
  std::string reason;
  ASSERT_TRUE(zel::platform::PrepareRunDirectory(root.Path(), 1, "sim", {sources.Path()}, path, reason)) << reason;
  EXPECT_TRUE(std::filesystem::is_symlink(path + "/TEST.TXT"));
  EXPECT_FALSE(root.Exists("nowhere"));
  EXPECT_EQ(root.Read("1-sim/TEST.BIN"), std::vector<uint8_t>{'b'});
}

TEST(Workdirs, AFileWhereTheDirectoryWouldBeIsTheReasonTheRunCannotStart) {
  zel::testing::TempDir root;
  root.Write("1-sim", {'x'});
  std::string path;
  std::string reason;
  EXPECT_FALSE(zel::platform::PrepareRunDirectory(root.Path(), 1, "sim", {root.Path()}, path, reason));
  EXPECT_EQ(reason.rfind("cannot make the directory " + root.File("1-sim"), 0), 0u) << reason;
}

TEST(Workdirs, ACopyThatCannotBeMadeIsTheReasonTheRunCannotStart) {
  zel::testing::TempDir sources;
  sources.Write("TEST.TXT", std::vector<uint8_t>(1000, 't'));
  zel::testing::TempDir root;
  std::string path;
  std::string reason;
  {
    const zel::testing::FileSizeLimit limit(100);
    ASSERT_TRUE(limit.Ok());
    EXPECT_FALSE(zel::platform::PrepareRunDirectory(root.Path(), 1, "sim", {sources.Path()}, path, reason));
  }
  EXPECT_EQ(reason.rfind("cannot copy " + sources.File("TEST.TXT") + " to " + root.File("1-sim") + ": ", 0), 0u)
      << reason;
}

TEST(Workdirs, NamesStayWithinTheFileSystemsLimitAndUnique) {
  const std::string longPath = "/dev/" + std::string(275, 'u');  // a valid 280-character device path
  struct Case {
    const char* name;
    size_t position;
    std::string port;
    std::string directory;
  } cases[] = {
      {"short", 1, "/dev/ttyUSB0", "1-_dev_ttyUSB0"},
      {"controls", 2, "a\nb\x1B[2J\x7F", "2-a_b_[2J_"},
      {"a space stays", 4, "sim:version=A B", "4-sim_version=A B"},
      {"long", 3, longPath, "3-_dev_" + std::string(zel::platform::kWorkdirNameBytes - 7, 'u')},
      // Cut before a character, not inside it: "テ" is three bytes, and the
      // 15th would end at byte 101.
      {"long Japanese", 10, "sim:version=" + std::string(41, 'x') + Repeated("テ", 30),
       "10-sim_version=" + std::string(41, 'x') + Repeated("テ", 14)},
  };
  std::set<std::string> seen;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = zel::platform::WorkdirName(c.position, c.port);
    EXPECT_LE(name.size(), zel::platform::kWorkdirNameBytes);
    EXPECT_EQ(name, c.directory);
      seen.insert(name);
  }
  EXPECT_EQ(seen.size(), std::size(cases));
  // The same long port twice: two directories, both made.
  zel::testing::TempDir root;
  std::set<std::string> made;
  for (const size_t position : {1u, 2u}) {
    std::string path;
    std::string reason;
    ASSERT_TRUE(zel::platform::PrepareRunDirectory(root.Path(), position, longPath, {root.Path()}, path, reason)) << reason;
    made.insert(path);
  }
  EXPECT_EQ(made.size(), 2u);
}

TEST(PortLabels, TellEveryRunApartAndKeepANameGivenOnceAsItIs) {
  struct Case {
    const char* name;
    std::vector<std::string> ports;
    std::vector<std::string> labels;
  } cases[] = {
      {"all different", {"COM1", "sim", "/dev/ttyUSB0"}, {"COM1", "sim", "/dev/ttyUSB0"}},
      {"one name twice", {"sim", "COM2", "sim"}, {"sim#1", "COM2", "sim#3"}},
      {"a name that looks like a label", {"sim#2", "sim", "sim"}, {"sim#2#1", "sim#2#2", "sim#3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> labels = zel::cli::PortLabels(c.ports);
    EXPECT_EQ(labels, c.labels);
    EXPECT_EQ(std::set<std::string>(labels.begin(), labels.end()).size(), labels.size());
  }
}

TEST(ExitStatus, IsTheHighestOfTheRunsWhateverTheirOrder) {
  using zel::comm::Outcome;
  using zel::cli::ExitStatusFor;
  EXPECT_EQ(ExitStatusFor(Outcome::Passed), 0);
  EXPECT_EQ(ExitStatusFor(Outcome::StepFailed), 1);
  EXPECT_EQ(ExitStatusFor(Outcome::PortNotOpened), 3);
  EXPECT_EQ(ExitStatusFor(Outcome::Aborted), 4);
  struct Case {
    std::vector<int> runs;
    int status;
  } cases[] = {
      {{}, 0}, {{0, 0, 0}, 0}, {{1, 0}, 1}, {{0, 1}, 1}, {{3, 1}, 3}, {{1, 3}, 3}, {{4, 0, 3}, 4}, {{0, 3, 4, 1}, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.runs));
    EXPECT_EQ(zel::cli::CombinedExitStatus(c.runs), c.status);
  }
}
