// zeltest-cli's parts: its command line, which status texts become output
// lines, and the work directories of a multi-port run.
#include <gtest/gtest.h>

#include "cli/cli_options.h"
#include "cli/cli_output.h"
#include "cli/workdirs.h"
#include "support/temp_dir.h"

using zel::cli::CliOptions;
using zel::cli::ParseCliOptions;
using zel::cli::StatusLines;

namespace {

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
}

TEST(CliOptions, RefusesWhatCannotRun) {
  struct Case {
    std::vector<const char*> args;
    const char* reason;
  } cases[] = {
      {{}, "no PORT given"},
      {{"--zel7t"}, "no PORT given"},
      {{"--bogus", "sim"}, "unknown option --bogus"},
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
  EXPECT_EQ(lines.Take(title), title);
  std::string progress = title;
  int printed = 0;
  std::optional<std::string> last;
  for (int block = 1; block <= 1000; ++block) {
    progress += ".";
    const std::optional<std::string> line = lines.Take(progress);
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
  EXPECT_EQ(lines.Take(failure), failure);
  // The compare steps' dots alone, after their title.
  StatusLines compare;
  EXPECT_EQ(compare.Take("バイナリデータを比較中..."), "バイナリデータを比較中...");
  EXPECT_EQ(compare.Take("."), ".");
  EXPECT_EQ(compare.Take(".."), "..");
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
    ASSERT_TRUE(zel::cli::PrepareWorkdir(root.Path(), c.position, c.port, sources.Path(), path, reason)) << reason;
    EXPECT_EQ(path, root.Path() + "/" + c.directory);
    std::ifstream text(path + "/TEST.TXT");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(text), {}), c.text);
    EXPECT_TRUE(std::filesystem::exists(path + "/TEST.BIN"));
  }
}
