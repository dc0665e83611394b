// Servers that answer with terminal controls: a login refused, and a server
// whose every answer is a warning, a routine notice and an error. What the
// programs show of them is one line with every control written visibly, on
// standard output as on standard error; what happened is named; the
// routine notice is not shown; the password never is.
#include <gtest/gtest.h>

#include <mutex>

#include "program_output.h"
#include "sample_runs.h"
#include "store/fleet_sender.h"
#include "store/server_link.h"
#include "store/store_recorder.h"
#include "support/fake_postgres_server.h"
#include "support/scoped_variable.h"
#include "support/temp_dir.h"

using namespace zel;
namespace zt = zel::testing;

namespace {

// ESC sequences that set a window's title and colours, a BEL, a CR that
// would overwrite the line, and a line break that would forge another.
const std::string kHostile = "\x1b]0;owned\x07\x1b[31mred\x1b[0m\rzeltest-results: forged\nline two";

zt::ProgramOutput Results(const std::vector<std::string>& args) {
  std::vector<std::string> argv{ZELTEST_RESULTS_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  return zt::RunProgram(argv);
}

std::string Uri(const zt::FakePostgresServer& server) {
  return "postgresql://zel:S3CRET-hostile@127.0.0.1:" + std::to_string(server.Port()) + "/zel";
}

// No byte of the output drives a terminal: only line ends, as lines end.
void ExpectNoControls(const std::string& text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    EXPECT_FALSE((byte < 0x20 && byte != '\n') || byte == 0x7f) << "control byte " << int(byte) << " in: " << text;
  }
  EXPECT_EQ(text.find("S3CRET-hostile"), std::string::npos) << text;
  // The forged line stays inside the line that shows it.
  EXPECT_EQ(text.find("\nzeltest-results: forged"), std::string::npos) << text;
  EXPECT_EQ(text.find("\nline two"), std::string::npos) << text;
}

}  // namespace

TEST(HostileServer, ALoginRefusedWithControlsIsShownEscapedAndNamed) {
  zt::FakePostgresServer server(zt::PgMessage{"FATAL", "28P01", kHostile}, {}, {});
  zt::TempDir dir;
  const zt::ScopedVariable home("XDG_DATA_HOME", dir.Path());
  const zt::ProgramOutput status = Results({"--store", Uri(server), "status"});
  EXPECT_GE(server.Logins(), 1);
  ExpectNoControls(status.text);
  EXPECT_NE(status.text.find("server: postgresql://zel:***@127.0.0.1:" + std::to_string(server.Port()) +
                             "/zel refused the password: "),
            std::string::npos)
      << status.text;
  EXPECT_NE(status.text.find("\\x1B]0;owned\\x07\\x1B[31mred\\x1B[0m\\x0Dzeltest-results: forged line two"),
            std::string::npos)
      << status.text;
}

TEST(HostileServer, WarningsAndErrorsAreEscapedRoutineNoticesAreNotShown) {
  zt::FakePostgresServer server(std::nullopt,
                                {{"WARNING", "01000", kHostile},
                                 {"NOTICE", "42P07", "relation \"runs_by_unit\" already exists, skipping"}},
                                {"ERROR", "25006", "cannot execute INSERT in a read-only transaction " + kHostile});
  zt::TempDir dir;
  const zt::ScopedVariable home("XDG_DATA_HOME", dir.Path());
  const zt::ProgramOutput status = Results({"--store", Uri(server), "status"});
  ExpectNoControls(status.text);
  EXPECT_NE(status.text.find("/zel is read-only: ERROR:  cannot execute INSERT in a read-only transaction \\x1B]0;"),
            std::string::npos)
      << status.text;
  // The warning once, on standard error in the program's name.
  const std::string warning = "zeltest-results: the fleet store postgresql://zel:***@127.0.0.1:" +
                              std::to_string(server.Port()) + "/zel says: WARNING:  \\x1B]0;owned\\x07";
  const size_t first = status.text.find(warning);
  EXPECT_NE(first, std::string::npos) << status.text;
  EXPECT_EQ(status.text.find(warning, first + 1), std::string::npos) << status.text;
  EXPECT_EQ(status.text.find("already exists"), std::string::npos) << status.text;

  // The sender says the same in its one message of the outage, and keeps
  // the run queued with the error noted as shown.
  store::StoreSetting setting;
  setting.localPath = dir.File("zeltest/results.sqlite3");
  setting.makeDirectories = true;
  setting.serverConninfo = Uri(server);
  std::mutex mutex;
  std::vector<std::string> said;
  {
    store::FleetSender sender(setting, [&](const std::string& text) {
      std::lock_guard<std::mutex> lock(mutex);
      said.push_back(text);
    });
    store::StoreRecorder recorder(setting, &sender);
    sender.Start();
    std::string reason;
    ASSERT_TRUE(recorder.Record(zt::SampleRun(model::Outcome::Passed, zt::RunIdFor(40, 0)), reason)) << reason;
    EXPECT_FALSE(sender.SendNow(std::chrono::milliseconds(2000)));
  }
  ASSERT_EQ(said.size(), 1u);
  ExpectNoControls(said[0]);
  EXPECT_NE(said[0].find("is read-only"), std::string::npos) << said[0];
  EXPECT_NE(said[0].find("runs stay queued"), std::string::npos) << said[0];
}
