// zeltest-cli's parts: its command line, which status texts become output
// lines, the runs' labels and exit statuses, and the work directories of a
// multi-port run.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <future>
#include <thread>
#include <pty.h>
#include <set>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "cli/ask_serial.h"
#include "cli/cli_options.h"
#include "cli/cli_output.h"
#include "cli/exit_status.h"
#include "cli/port_labels.h"
#include "platform/work_directory.h"
#include "support/file_size_limit.h"
#include "support/temp_dir.h"
#include "support/time_bound.h"
#include "support/waits.h"

using zel::cli::CliOptions;
using zel::cli::ParseCliOptions;
using zel::cli::StatusLines;

namespace {

// std::string's own fill constructor repeats a single byte, so a character of several bytes in
// UTF-8, such as "テ", has to be appended whole, once per round.
std::string Repeated(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// Builds an argument list as main would get it, with the program's name in front, where argument
// parsing expects it. The vector is taken by value, so the insertion leaves the caller's case
// table unchanged. It holds bare pointers, so strings passed through c_str() must outlive the
// call.
bool Parse(std::vector<const char*> args, CliOptions& options, std::string& reason) {
  args.insert(args.begin(), "zeltest-cli");
  return ParseCliOptions(static_cast<int>(args.size()), args.data(), options, reason);
}

}  // namespace

// Covers the two spellings of a valued option, "--results r.jsonl" and "--junit=r.xml". What is
// neither an option nor an option's value becomes a port, kept in the order given.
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
  // --trace takes a value only after "=". Here "sim" must stay the port; if it were read as the
  // trace file, the command line would have no PORT left and be refused.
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
  const std::string longSerial(65, 'Z');
  const std::string longName(65, 'o');
  struct Case {
    std::vector<const char*> args;
    std::string reason;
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
      {{"--repeat", "0", "sim"}, "--repeat needs a whole number of runs from 1 to 2147483647, not '0'"},
      {{"--repeat", "-3", "sim"}, "--repeat needs a whole number of runs from 1 to 2147483647, not '-3'"},
      {{"--repeat=five", "sim"}, "--repeat needs a whole number of runs from 1 to 2147483647, not 'five'"},
      {{"--repeat", "2.5", "sim"}, "--repeat needs a whole number of runs from 1 to 2147483647, not '2.5'"},
      {{"--repeat", "+5", "sim"}, "--repeat needs a whole number of runs from 1 to 2147483647, not '+5'"},
      {{"--repeat", "2147483648", "sim"}, "--repeat needs a whole number of runs from 1 to 2147483647, not '2147483648'"},
      {{"--repeat", "99999999999999999999", "sim"},
       "--repeat needs a whole number of runs from 1 to 2147483647, not '99999999999999999999'"},
      {{"sim", "--repeat"}, "--repeat needs a value"},
      {{"--serial", "ZX\x07" "1", "sim"}, "--serial: #1 (sim): serial number 'ZX\\x071' has a control character (U+0007)"},
      {{"--serial", "   ", "sim"}, "--serial: #1 (sim): serial number is empty"},
      {{"--serial", longSerial.c_str(), "sim"}, "--serial: #1 (sim): serial number 'ZZZZ"},
      {{"--serial", "A", "--workdir-per-port", "w", "sim", "sim"},
       "--serial names the unit of a single PORT; with 2 give each its own with --serial-of N=SN"},
      {{"--serial", "A", "--serial", "B", "sim"}, "#1 (sim) is given two serial numbers"},
      {{"--serial", "A", "--serial-of", "1=B", "sim"}, "#1 (sim) is given two serial numbers"},
      {{"--serial-of", "ZX-1", "sim"},
       "--serial-of needs N=SN, the position of a PORT from 1 and its unit's serial number, not 'ZX-1'"},
      {{"--serial-of", "sim=ZX-1", "sim"},
       "--serial-of needs N=SN, the position of a PORT from 1 and its unit's serial number, not 'sim=ZX-1'"},
      {{"--serial-of", "0=ZX-1", "sim"},
       "--serial-of needs N=SN, the position of a PORT from 1 and its unit's serial number, not '0=ZX-1'"},
      {{"--serial-of", "3=ZX-1", "--workdir-per-port", "w", "sim", "sim"}, "--serial-of 3: there is no PORT 3, 2 are given"},
      {{"--serial-of", "2=", "--workdir-per-port", "w", "sim", "sim:card=in"},
       "--serial-of: #2 (sim:card=in): serial number is empty"},
      {{"--serial-of", "1=\xFF", "sim"}, "--serial-of: #1 (sim): serial number '\\xFF' is not valid UTF-8"},
      {{"--ask-serial", "--serial", "A", "sim"}, "--ask-serial reads every unit's serial number: not with --serial"},
      {{"--ask-serial", "--serial-of=1=A", "sim"}, "--ask-serial reads every unit's serial number: not with --serial-of"},
      {{"--station", "", "sim"}, "--station is empty"},
      {{"--station", "line\n3", "sim"}, "--station 'line\\x0A3' has a control character (U+000A)"},
      {{"--operator=\x1B[2J", "sim"}, "--operator '\\x1B[2J' has a control character (U+001B)"},
      {{"--operator", longName.c_str(), "sim"}, "--operator 'ooo"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    CliOptions options;
    std::string reason;
    EXPECT_FALSE(Parse(c.args, options, reason));
    EXPECT_EQ(reason.rfind(c.reason, 0), 0u) << reason;
    EXPECT_EQ(reason.find('\n'), std::string::npos) << "one line";
  }
}

// The parsed serials hold one entry per port, in port order, with nullopt where none was given. An
// N=SN pair may stand before the ports it counts, as 3=ZX-3 does here, so it can be matched to its
// port only once the whole command line is known. N counts ports alone, not options.
TEST(CliOptions, GivesEachPortItsUnitsSerialNumberAndTheRunsTheirIdentityAndLoop) {
  struct Case {
    const char* name;
    std::vector<const char*> args;
    // Blanks around a serial number are dropped, while the one inside "シリアル 1" stays. Only the
    // first "=" separates N from SN, so "1=A=B" gives port 1 the serial number "A=B".
    std::vector<std::optional<std::string>> serials;
  } cases[] = {
      {"no serial", {"sim"}, {std::nullopt}},
      {"one port", {"--serial", "  ZX-0001 ", "sim"}, {"ZX-0001"}},
      {"one port, after it", {"sim", "--serial=ZX-0001"}, {"ZX-0001"}},
      {"one port by its position", {"--serial-of", "1=ZX-0001", "sim"}, {"ZX-0001"}},
      {"several ports, some of them",
       {"--workdir-per-port", "w", "--serial-of", "3=ZX-3", "sim", "sim:card=in", "COM1", "--serial-of=1=シリアル 1"},
       {"シリアル 1", std::nullopt, "ZX-3"}},
      {"an '=' in the serial number itself", {"--serial-of", "1=A=B", "sim:version=A=B"}, {"A=B"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CliOptions options;
    std::string reason;
    ASSERT_TRUE(Parse(c.args, options, reason)) << reason;
    EXPECT_EQ(options.serials, c.serials);
    EXPECT_FALSE(options.askSerial);
    EXPECT_FALSE(options.Soak());
    EXPECT_EQ(options.station, std::nullopt);
    EXPECT_EQ(options.operatorName, std::nullopt);
  }

  CliOptions options;
  std::string reason;
  ASSERT_TRUE(Parse({"--ask-serial", "--station", " line-3 ", "--operator=山田", "--repeat", "5", "--until-fail",
                     "--workdir-per-port", "w", "sim", "sim"},
                    options, reason))
      << reason;
  EXPECT_TRUE(options.askSerial);
  // Asking happens later than parsing: with --ask-serial there is still an entry for each of the
  // two ports, but both are empty.
  EXPECT_EQ(options.serials, (std::vector<std::optional<std::string>>{std::nullopt, std::nullopt}));
  EXPECT_EQ(options.station, "line-3");
  EXPECT_EQ(options.operatorName, "山田");
  EXPECT_EQ(options.repeat, 5);
  EXPECT_TRUE(options.untilFail);
  EXPECT_TRUE(options.Soak());

  CliOptions bounded;
  // 2147483647 is the largest value of a 32-bit signed int and must still be accepted; one more is
  // refused in the table of the test above.
  ASSERT_TRUE(Parse({"--repeat=2147483647", "sim"}, bounded, reason)) << reason;
  EXPECT_EQ(bounded.repeat, 2147483647);
  EXPECT_FALSE(bounded.untilFail);
  EXPECT_TRUE(bounded.Soak());
  // --until-fail alone: a loop with no upper bound.
  CliOptions unbounded;
  ASSERT_TRUE(Parse({"--until-fail", "sim"}, unbounded, reason)) << reason;
  // No count is stored, rather than a zero or a very large one, so code that reads repeat has to
  // handle nullopt as "no upper bound".
  EXPECT_EQ(unbounded.repeat, std::nullopt);
  EXPECT_TRUE(unbounded.Soak());
}

TEST(DuplicateSerialWarnings, NameEachSerialNumberGivenToMoreThanOnePortWithItsPorts) {
  using Serials = std::vector<std::optional<std::string>>;
  const std::vector<std::string> ports{"sim", "COM2", "sim", "COM4"};
  EXPECT_TRUE(zel::cli::DuplicateSerialWarnings(ports, Serials{"A", "B", std::nullopt, std::nullopt}).empty());
  EXPECT_TRUE(zel::cli::DuplicateSerialWarnings(ports, Serials(4)).empty()) << "no serial is no duplicate";
  EXPECT_EQ(zel::cli::DuplicateSerialWarnings(ports, Serials{"B", "A", "B", "A"}),
            (std::vector<std::string>{
                "serial number 'B' is given to 2 ports: #1 (sim), #3 (sim); a unit is in one socket at a time",
                "serial number 'A' is given to 2 ports: #2 (COM2), #4 (COM4); a unit is in one socket at a time"}));
  EXPECT_EQ(zel::cli::DuplicateSerialWarnings(ports, Serials{"ZX", std::nullopt, "ZX", "ZX"}),
            (std::vector<std::string>{"serial number 'ZX' is given to 3 ports: #1 (sim), #3 (sim), #4 (COM4); "
                                      "a unit is in one socket at a time"}));
}

namespace {

// A pipe whose write end the test holds.
struct Pipe {
  int fds[2] = {-1, -1};
  Pipe() { EXPECT_EQ(::pipe(fds), 0); }
  ~Pipe() {
    for (const int fd : fds) {
      if (fd >= 0) ::close(fd);
    }
  }
  int Read() const { return fds[0]; }
  // Bytes written that nobody has read yet.
  int Unread() const {
    int bytes = -1;
    return ::ioctl(fds[0], FIONREAD, &bytes) == 0 ? bytes : -1;
  }
  void Write(const std::string& bytes) {
    EXPECT_EQ(::write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void CloseWrite() {
    ::close(fds[1]);
    fds[1] = -1;
  }
};

}  // namespace

TEST(AskSerial, TakesATerminalOrAPipeAndRefusesAnythingElse) {
  zel::testing::TempDir dir;
  dir.Write("serials.txt", {'A', '\n'});
  const int file = ::open(dir.File("serials.txt").c_str(), O_RDONLY | O_CLOEXEC);
  // /dev/null is a character device, as a terminal is, so the file type alone cannot tell the two
  // apart.
  const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int directory = ::open(dir.Path().c_str(), O_RDONLY | O_CLOEXEC);
  int sockets[2] = {-1, -1};
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets), 0);
  int master = -1;
  int terminal = -1;
  // A pseudo-terminal stands in for a real one: the second descriptor behaves as a terminal for
  // whoever reads from it, so the test needs no terminal of its own.
  ASSERT_EQ(::openpty(&master, &terminal, nullptr, nullptr, nullptr), 0);
  Pipe pipe;
  struct Case {
    const char* name;
    int fd;
    // For "nothing", descriptor 1000 is one the test never opened; its text ends at the colon, so
    // whatever follows it is not compared.
    std::string reason;  // empty: taken
  } cases[] = {
      {"a terminal", terminal, ""},
      {"a pipe", pipe.Read(), ""},
      {"a regular file", file, "--ask-serial needs a terminal or a pipe on standard input, not a regular file"},
      {"/dev/null", null, "--ask-serial needs a terminal or a pipe on standard input, not a device that is no terminal"},
      {"a socket", sockets[0], "--ask-serial needs a terminal or a pipe on standard input, not a socket"},
      {"a directory", directory, "--ask-serial needs a terminal or a pipe on standard input, not a directory"},
      {"nothing", 1000, "--ask-serial reads the serial numbers from standard input, which is not open: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string reason;
    EXPECT_EQ(zel::cli::CanAskSerialsFrom(c.fd, reason), c.reason.empty());
    // For the cases that are taken the expected text is empty, and an empty prefix matches any
    // reason, so there only the returned value counts.
    EXPECT_EQ(reason.rfind(c.reason, 0), 0u) << reason;
  }
  // The pipe's ends are not in this list because Pipe closes them itself.
  for (const int fd : {file, null, directory, sockets[0], sockets[1], master, terminal}) ::close(fd);
}

TEST(AskSerial, ReadsOneUnitsLineAtATimeTrimmedAndChecked) {
  using zel::cli::AskedSerial;
  using zel::identity::IdentityRefusal;
  Pipe pipe;
  pipe.Write("ZX-1\n  ZX-2 \r\n\nZX\x07" "4\n" + std::string(4096, 'M') + "\r\n" + std::string(4096, 'N') +
             "\nZX-7");
  pipe.CloseWrite();
  struct Expected {
    AskedSerial result;
    IdentityRefusal refusal;
    std::string serial;  // or the reason's start
  } expected[] = {
      {AskedSerial::Read, IdentityRefusal::None, "ZX-1"},
      {AskedSerial::Read, IdentityRefusal::None, "ZX-2"},
      {AskedSerial::Refused, IdentityRefusal::Empty, "serial number is empty"},
      {AskedSerial::Refused, IdentityRefusal::ControlCharacter,
       "serial number 'ZX\\x074' has a control character (U+0007)"},
      // Within the line limit (with its CR LF, and without), but too long
      // for a serial number.
      {AskedSerial::Refused, IdentityRefusal::TooLong, "serial number 'MMMM"},
      {AskedSerial::Refused, IdentityRefusal::TooLong, "serial number 'NNNN"},
      {AskedSerial::Read, IdentityRefusal::None, "ZX-7"},  // the last line, without its end
      {AskedSerial::EndOfInput, IdentityRefusal::None, ""},
  };
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.serial);
    std::string serial;
    std::string reason;
    IdentityRefusal refusal = IdentityRefusal::ControlCharacter;
    ASSERT_EQ(zel::cli::ReadSerialLine(pipe.Read(), -1, serial, reason, refusal), e.result) << reason;
    EXPECT_EQ(refusal, e.refusal);
    if (e.result == AskedSerial::Read) {
      EXPECT_EQ(serial, e.serial);
    }
    if (e.result == AskedSerial::Refused) {
      EXPECT_EQ(reason.rfind(e.serial, 0), 0u) << reason;
    }
  }
}

TEST(AskSerial, ALineLongerThanTheLimitIsRefusedAtTheFirstByteBeyondItWithNothingMoreRead) {
  using zel::cli::AskedSerial;
  for (const std::string& beyond : {std::string("L"), std::string("\rL")}) {
    Pipe pipe;
    pipe.Write(std::string(zel::cli::kSerialLineLimit, 'L') + beyond + "LL\nZX-8\n");
    std::string serial;
    std::string reason;
    zel::identity::IdentityRefusal refusal{};
    EXPECT_EQ(zel::cli::ReadSerialLine(pipe.Read(), -1, serial, reason, refusal), AskedSerial::TooLong);
    EXPECT_EQ(reason, "a line of more than 4096 bytes is no serial number");
    // What came after the byte that told is still in the pipe.
    pipe.CloseWrite();
    char left[64] = {};
    const ssize_t got = ::read(pipe.Read(), left, sizeof left);
    EXPECT_EQ(std::string(left, got > 0 ? static_cast<size_t>(got) : 0), "LL\nZX-8\n");
  }
}

TEST(AskSerial, AStopWhileWaitingForALineEndsTheWaitAndLeavesTheLinesAfterIt) {
  using zel::cli::AskedSerial;
  const zel::testing::TimeBound bound(std::chrono::milliseconds(10000));
  Pipe input;
  Pipe stop;
  std::string serial;
  std::string reason;
  zel::identity::IdentityRefusal refusal{};
  // Half a line, then the stop: the reader waits for the line's end until the stop comes.
  input.Write("ZX-");
  std::future<AskedSerial> reading = std::async(std::launch::async, [&] {
    return zel::cli::ReadSerialLine(input.Read(), stop.Read(), serial, reason, refusal);
  });
  // The stop once the reader has taken the half line: it waits for the rest.
  EXPECT_TRUE(zel::testing::WaitUntil([&] { return input.Unread() == 0; }));
  stop.Write("!");
  EXPECT_EQ(reading.get(), AskedSerial::Stopped);
  char left = 0;
  EXPECT_EQ(::read(stop.Read(), &left, 1), 1) << "the stop is left for its owner to read";
  // A stop that is there before anything is read takes nothing.
  input.Write("\nZX-2\n");
  stop.Write("!");
  EXPECT_EQ(zel::cli::ReadSerialLine(input.Read(), stop.Read(), serial, reason, refusal), AskedSerial::Stopped);
  EXPECT_EQ(::read(stop.Read(), &left, 1), 1);
  EXPECT_EQ(zel::cli::ReadSerialLine(input.Read(), stop.Read(), serial, reason, refusal), AskedSerial::Refused)
      << "the rest of the stopped line: empty";
  EXPECT_EQ(zel::cli::ReadSerialLine(input.Read(), stop.Read(), serial, reason, refusal), AskedSerial::Read);
  EXPECT_EQ(serial, "ZX-2");
}

// Feeds a progress text that grows by one dot per call, as a long write test sends it. Up to 80
// characters each step is printed whole; beyond that only each 64th further character gives a
// line, cut to 80 characters with the full count after it.
TEST(StatusLines, ShortTextsPassAndLongProgressIsThinnedAndCut) {
  StatusLines lines;
  const std::string title = "バイナリ書き込みテスト中です...";  // 14 + 3 characters
  // Characters, not bytes: the 14 Japanese characters take three bytes each in UTF-8, so
  // title.size() is 45. A limit measured in bytes would cut far too early.
  const size_t titleChars = 17;
  EXPECT_EQ(lines.Take(title, false), title);
  std::string progress = title;
  int printed = 0;
  std::optional<std::string> last;
  for (int block = 1; block <= 1000; ++block) {
    progress += ".";
    const std::optional<std::string> line = lines.Take(progress, true);
    const size_t chars = titleChars + block;
    // Reached with block 63, as 17 + 63 = 80. The first thinned line comes at 144 characters,
    // which is block 127.
    if (chars <= 80) {
      // As it always was, dot by dot.
      ASSERT_EQ(line, progress) << block;
    } else if ((chars - 80) % 64 == 0) {
      ASSERT_TRUE(line.has_value()) << block;
      // substr counts bytes: 45 for the title plus 80 - 17 = 63 one-byte dots makes 108 bytes,
      // which are 80 characters. The cut falls among the dots, so no Japanese character is split.
      EXPECT_EQ(*line, progress.substr(0, title.size() + 80 - titleChars) + "… (" + std::to_string(chars) + " characters)");
      ++printed;
    } else {
      ASSERT_FALSE(line.has_value()) << block;
    }
  }
  // (17 + 1000 - 80) / 64 = 937 / 64, rounded down to 14 lines, the last at 976 characters.
  EXPECT_EQ(printed, static_cast<int>((titleChars + 1000 - 80) / 64));
  // A new text is printed whole, however long.
  const std::string failure = "バイナリ書き込みテスト中にエラーが発生しました(" + std::string(200, 'x') + ")";
  EXPECT_EQ(lines.Take(failure, false), failure);
  // The compare steps' dots alone, after their title.
  StatusLines compare;
  EXPECT_EQ(compare.Take("バイナリデータを比較中...", false), "バイナリデータを比較中...");
  // "." does not continue the title before it, but it is far below 80 characters and so is printed
  // as it is.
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
    // The last case also has 118 characters, just as the next dot would, so length alone cannot
    // decide: the text before the last dot has to be compared too.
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

// The directory's name is the port's position, a dash and the port with "/" and ":" each turned
// into "_", so "://" becomes three underscores; "=" stays.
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
    // A file already in the directory is kept, so port 2 still reads "own" while the other two get
    // the source's "t". Its missing TEST.BIN is copied all the same: each file is decided on its
    // own.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(text), {}), c.text);
    EXPECT_TRUE(std::filesystem::exists(path + "/TEST.BIN"));
  }
}

// A missing source file is no error: the directory is made, and just the files that exist are
// copied into it.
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
  // Reading something other than a regular file can block without end, as opening a FIFO that has
  // no writer does, so the loop runs under a time bound.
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
    // symlink_status does not follow links, so even a dangling link left in the run directory
    // would count as existing and fail the check.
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
  // The link points to a file that does not exist. A check that follows links would call TEST.TXT
  // missing, and a copy through the link would then create "nowhere", outside the run directory.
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
  // "1-sim" is the name that position 1 and port "sim" lead to, so this file occupies the
  // directory's place.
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
    // The source has 1000 bytes and the limit is 100, so the copy starts but cannot finish. The
    // block keeps the limit object alive for this call only, not for the check of the reason after
    // it.
    const zel::testing::FileSizeLimit limit(100);
    ASSERT_TRUE(limit.Ok());
    EXPECT_FALSE(zel::platform::PrepareRunDirectory(root.Path(), 1, "sim", {sources.Path()}, path, reason));
  }
  // The reason names the source file and the target directory; the system's own text after the
  // colon is not compared.
  EXPECT_EQ(reason.rfind("cannot copy " + sources.File("TEST.TXT") + " to " + root.File("1-sim") + ": ", 0), 0u)
      << reason;
}

TEST(Workdirs, NamesStayWithinTheFileSystemsLimitAndUnique) {
  const std::string longPath = "/dev/" + std::string(275, 'u');  // a valid 280-character device path
  struct Case {
    const char* name;
    // The position leads the name, so cutting a long port at its end never removes it. In the
    // "long" case "3-_dev_" takes 7 bytes and 'u' fills the rest up to the limit. In "controls"
    // the newline, the escape 0x1B and the delete character 0x7F each become "_", while "[2J"
    // stays.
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
    // Both names are cut to the same run of 'u', so they differ only in the leading 1 or 2.
    // Without it the two runs would share one directory.
    ASSERT_TRUE(zel::platform::PrepareRunDirectory(root.Path(), position, longPath, {root.Path()}, path, reason)) << reason;
    made.insert(path);
  }
  EXPECT_EQ(made.size(), 2u);
}

// A name given more than once gets "#" and its position. In the last case the second port becomes
// "sim#2", which the first port is already called, so both of those get their position once more:
// "sim#2#1" and "sim#2#2". The third, "sim#3", clashes with nothing and stays.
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
  using zel::model::Outcome;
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
