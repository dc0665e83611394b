// The manual pages, made from each program's --help: each page and each
// help names every option of its program.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <algorithm>
#include <sys/stat.h>

#include "support/child_process.h"

using zel::testing::ChildProcess;

namespace {

struct Manual {
  std::string program;
  std::string path;
  // Every option the program takes, and every environment variable and
  // kind of port it knows: each has an entry of its own in the help's lists
  // and on the page.
  std::vector<std::string> entries;
  std::vector<std::string> mentioned;  // named in the text
  // Each way to call the program, after its name: a usage line of the help
  // and a line of the page's synopsis.
  std::vector<std::string> usages;
};

std::vector<Manual> Manuals() {
  std::vector<Manual> manuals{
      {"zeltest-cli",
       ZELTEST_CLI_PATH,
       {"--zel7t", "--results FILE", "--junit FILE", "--workdir-per-port DIR", "--trace[=FILE]", "--trace-lines",
        "--serial SN", "--serial-of N=SN", "--ask-serial", "--station NAME", "--operator NAME", "--repeat N",
        "--until-fail", "--list-ports", "--version", "-h, --help", "COM1..COM9", "/dev/...", "sim[:OPTIONS]",
        "rfc2217://HOST:PORT"},
       {"ZELTEST_COM<n>", "ZELTEST_STATION", "ZELTEST_OPERATOR"},
       {"[OPTIONS] PORT [PORT...]", "--list-ports | --version | --help"}},
      {"zelsim",
       ZELSIM_PATH,
       {"--link PATH", "--baud RATE", "--options OPTIONS", "--version", "-h, --help"},
       {},
       {"[--link PATH] [--baud RATE] [--options OPTIONS] [OPTIONS...]", "--version | --help"}},
      {"zeltest-results",
       ZELTEST_RESULTS_PATH,
       {"--store STORE", "--version", "-h, --help", "status", "sync [--follow]", "import [--skip-bad] FILE.jsonl",
        "export", "history SERIAL",
        "check"},
       {"ZELTEST_STORE", "PGPASSFILE"},
       {"[--store STORE] COMMAND [ARGS...]", "--version | --help"}},
  };
#ifdef ZELTEST_PATH
  manuals.push_back({"zeltest",
                     ZELTEST_PATH,
                     {"--user-workdir", "--bench", "--workdir-per-port DIR", "--ask-serial", "--version", "-h, --help",
                      "COM1..COM9",
                      "/dev/...", "sim[:OPTIONS]", "rfc2217://HOST:PORT", "ZELTEST_COM<n>", "ZELTEST_RESULTS",
                      "ZELTEST_TRACE", "ZELTEST_STORE", "F5", "Shift+F5", "Escape", "F2", "F3, Ctrl+D", "F6", "F9"},
                     {"bench-ports", "レポート"},
                     {"[--user-workdir] [Qt options]",
                      "--bench [--workdir-per-port DIR] [--ask-serial] [PORT...] [Qt options]",
                      "--version | --help"}});
#endif
  return manuals;
}

std::string Help(const std::string& program) {
  ChildProcess child;
  if (!child.Start({program, "--help"})) return "";
  std::string text = child.ReadAll(10000);
  return child.Wait(5000) == 0 ? text : "";
}

std::string Help(const std::vector<std::string>& argv) {
  ChildProcess child;
  std::vector<std::string> command = argv;
  command.push_back("--help");
  if (!child.Start(command)) return "";
  std::string text = child.ReadAll(10000);
  return child.Wait(5000) == 0 ? text : "";
}

// The commands a help's "Commands:" list names, by their first word.
std::vector<std::string> CommandsOf(const std::string& help) {
  std::vector<std::string> commands;
  const size_t list = help.find("\nCommands:\n");
  if (list == std::string::npos) return commands;
  std::istringstream lines(help.substr(list + 11));
  for (std::string line; std::getline(lines, line) && !line.empty();) {
    if (line.size() > 2 && line[0] == ' ' && line[1] == ' ' && line[2] != ' ') {
      commands.push_back(line.substr(2, line.find(' ', 2) - 2));
    }
  }
  return commands;
}

// The terms of a help's option lists ("  --since TIME    from ...").
std::vector<std::string> OptionsOf(const std::string& help) {
  std::vector<std::string> options;
  const std::regex option("\n  (-[^ ]*(?: [^ ]+)*?)  ");
  for (auto it = std::sregex_iterator(help.begin(), help.end(), option); it != std::sregex_iterator(); ++it) {
    options.push_back((*it)[1].str());
  }
  return options;
}

// Words of `text` that `page` does not have ("usage:" is the synopsis's heading).
std::vector<std::string> WordsNotOn(const std::string& text, const std::string& page) {
  const std::regex word("[A-Za-z0-9][A-Za-z0-9_'-]*");
  std::set<std::string> pageWords;
  for (auto it = std::sregex_iterator(page.begin(), page.end(), word); it != std::sregex_iterator(); ++it) {
    std::string w = it->str();
    for (char& c : w) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    pageWords.insert(w);
  }
  std::vector<std::string> missing;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), word); it != std::sregex_iterator(); ++it) {
    std::string w = it->str();
    for (char& c : w) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (w != "usage" && pageWords.count(w) == 0) missing.push_back(it->str());
  }
  return missing;
}

// The page's text without roff's escapes for minus signs and fonts.
std::string PageText(const std::string& program) {
  std::ifstream in(std::string(ZEL_MANUAL_DIR) + "/" + program + ".1");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (const auto& [escape, plain] : std::vector<std::pair<std::string, std::string>>{
           {"\\-", "-"}, {"\\fB", ""}, {"\\fI", ""}, {"\\fR", ""}, {"\\fP", ""}, {"\\&", ""}, {"\\e", "\\"}}) {
    for (size_t at = text.find(escape); at != std::string::npos; at = text.find(escape, at + plain.size())) {
      text.replace(at, escape.size(), plain);
    }
  }
  return text;
}

}  // namespace

TEST(ManualPages, EachPageAndEachHelpNameEveryOptionOfTheProgram) {
  for (const Manual& manual : Manuals()) {
    SCOPED_TRACE(manual.program);
    const std::string help = Help(manual.path);
    const std::string page = PageText(manual.program);
    ASSERT_FALSE(help.empty());
    std::string title = manual.program;
    for (char& c : title) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    ASSERT_NE(page.find(".TH " + title + " 1 "), std::string::npos) << "no page";
    for (const std::string& entry : manual.entries) {
      // "  --baud RATE   pace the bytes ..." in the help; ".TP", then the
      // entry's term in bold, on the page.
      EXPECT_NE(help.find("\n  " + entry + "  "), std::string::npos) << entry << " has no entry in --help";
      EXPECT_NE(page.find(".TP\n" + entry + "\n"), std::string::npos) << entry << " has no entry on the page";
    }
    for (const std::string& name : manual.mentioned) {
      EXPECT_NE(help.find(name), std::string::npos) << name << " not in --help";
      EXPECT_NE(page.find(name), std::string::npos) << name << " not on the page";
    }
    // The help's usage lines, in order, are the page's synopsis.
    const size_t synopsis = page.find(".SH SYNOPSIS\n");
    ASSERT_NE(synopsis, std::string::npos);
    std::string helpUsages;
    std::string pageSynopsis = ".SH SYNOPSIS\n";
    for (const std::string& usage : manual.usages) {
      const bool first = helpUsages.empty();
      helpUsages += (first ? "usage: " : "       ") + manual.program + " " + usage + "\n";
      pageSynopsis += (first ? ".B " : ".br\n.B ") + manual.program + "\n" + usage + "\n";
    }
    EXPECT_EQ(help.substr(0, helpUsages.size()), helpUsages);
    EXPECT_EQ(page.substr(synopsis, pageSynopsis.size() + 4), pageSynopsis + ".SH ");
    // The page comes from the help: it has every word of it.
    for (const std::string& word : WordsNotOn(help, page)) ADD_FAILURE() << word << " in --help, not on the page";
  }
}

TEST(ManualPages, TheResultsPageHasEveryCommandWithItsOwnHelpAndOptions) {
  const std::string help = Help(std::vector<std::string>{ZELTEST_RESULTS_PATH});
  const std::string page = PageText("zeltest-results");
  const std::vector<std::string> commands = CommandsOf(help);
  for (const char* known : {"status", "sync", "import", "export", "report", "fixtures", "history", "check"}) {
    EXPECT_NE(std::find(commands.begin(), commands.end(), known), commands.end()) << known << " not among the commands";
  }
  for (const std::string& command : commands) {
    SCOPED_TRACE(command);
    const std::string own = Help(std::vector<std::string>{ZELTEST_RESULTS_PATH, command});
    ASSERT_FALSE(own.empty());
    // Its usage, in bold below its item; each of its options an entry.
    const std::string usage = own.substr(0, own.find('\n'));
    const std::string prefix = "usage: zeltest-results [--store STORE] " + command;
    ASSERT_EQ(usage.rfind(prefix, 0), 0u) << usage;
    EXPECT_NE(page.find(".B zeltest-results\n" + usage.substr(23)), std::string::npos) << usage;
    for (const std::string& option : OptionsOf(own)) {
      EXPECT_NE(page.find(".TP\n" + option + "\n"), std::string::npos) << option << " has no entry on the page";
    }
    for (const std::string& word : WordsNotOn(own, page)) ADD_FAILURE() << word << " in its --help, not on the page";
  }
  // The report's options, which the page once lacked.
  const std::string report = Help(std::vector<std::string>{ZELTEST_RESULTS_PATH, "report"});
  EXPECT_EQ(OptionsOf(report), (std::vector<std::string>{"--since TIME", "--until TIME", "--station NAME",
                                                         "--port PORT", "--target PCT", "--html FILE", "--json FILE"}));
  const std::string fixtures = Help(std::vector<std::string>{ZELTEST_RESULTS_PATH, "fixtures"});
  EXPECT_EQ(OptionsOf(fixtures), (std::vector<std::string>{"--since TIME", "--until TIME", "--station NAME"}));
}

TEST(ManualPages, TheExitStatusesOfTheHelpAreEveryOneTheRunnerHas) {
  std::string help = Help(ZELTEST_CLI_PATH);
  for (char& c : help) c = c == '\n' ? ' ' : c;
  for (const char* status : {"0 passed", "1 a step failed", "2 bad usage", "3 the port could not be opened",
                             "4 the run was aborted", "5 a run's work directory (--workdir-per-port) could not be made"}) {
    EXPECT_NE(help.find(status), std::string::npos) << status;
  }
}

TEST(ManualPages, EveryOptionListedIsOneTheProgramTakes) {
  // An option the program does not take is a usage error of its own kind;
  // the first case shows that the check can tell.
  ChildProcess unknown;
  ASSERT_TRUE(unknown.Start({ZELTEST_CLI_PATH, "--no-such-option"}, "", true));
  EXPECT_NE(unknown.ReadAll(5000).find("unknown option"), std::string::npos);
  EXPECT_EQ(unknown.Wait(5000), 2);
  for (const Manual& manual : Manuals()) {
    if (manual.program == "zeltest") continue;  // the window leaves other arguments to Qt
    for (const std::string& entry : manual.entries) {
      if (entry.rfind("-", 0) != 0) continue;
      // "-h, --help" lists two spellings of one option: each must be taken.
      std::vector<std::string> options;
      for (size_t from = 0; from < entry.size();) {
        const size_t comma = entry.find(", ", from);
        const std::string spelling = entry.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
        options.push_back(spelling.substr(0, spelling.find_first_of(" [")));
        from = comma == std::string::npos ? entry.size() : comma + 2;
      }
      for (const std::string& option : options) {
        SCOPED_TRACE(manual.program + " " + option);
        ChildProcess child;
        ASSERT_TRUE(child.Start({manual.path, option}, "/", true));
        EXPECT_EQ(child.ReadAll(10000).find("unknown option"), std::string::npos);
        EXPECT_NE(child.Wait(5000), -1);
      }
    }
  }
}

TEST(ManualPages, EveryPageFormatsWithoutAWarning) {
  struct stat groff {};
  if (::stat("/usr/bin/groff", &groff) != 0) GTEST_SKIP() << "no groff on this machine";
  for (const Manual& manual : Manuals()) {
    SCOPED_TRACE(manual.program);
    const std::string page = std::string(ZEL_MANUAL_DIR) + "/" + manual.program + ".1";
    ChildProcess groffRun;
    ASSERT_TRUE(groffRun.Start({"/bin/sh", "-c", "preconv \"$0\" | groff -man -Tutf8 -ww -z", page}, "", true));
    EXPECT_EQ(groffRun.ReadAll(10000), "");
    EXPECT_EQ(groffRun.Wait(5000), 0);
  }
}
