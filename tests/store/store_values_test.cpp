// What a --store value or ZELTEST_STORE names, as the programs take it: a
// connection string libpq cannot read is refused with libpq's reason, its
// password masked, and never becomes a file; a password on the command line
// is warned about once.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/directory_lock.h"
#include "program_output.h"
#include "store/store_setting.h"
#include "support/temp_dir.h"

using namespace zel;
namespace zt = zel::testing;

namespace {

constexpr const char* kPassword = "SECRET-pa55";

struct Malformed {
  std::string value;
  std::string libpqSays;  // part of libpq's reason
};

std::vector<Malformed> MalformedValues() {
  const std::string p = kPassword;
  return {
      {"postgresql://zel:" + p + "@[127.0.0.1/zeltest", "IPv6 host address"},
      {"host=127.0.0.1 password=" + p + " bogus=1", "invalid connection option \"bogus\""},
      {"host='127.0.0.1 password=" + p + " dbname=zel", "unterminated quoted string"},
      {"dbname=zel password='" + p, "unterminated quoted string"},
      {"postgresql://zel:" + p + "@127.0.0.1/zel?bogus=1", "invalid URI query parameter: \"bogus\""},
      {"password=" + p + " host", "missing \"=\" after \"host\""},
      {"service=zelfleet password=" + p + " =x", "invalid connection option"},
  };
}

// Nothing in `directory` but the lock a run holds its work directory with.
bool Empty(const std::string& directory) {
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    if (entry.path().filename() != platform::kWorkdirLockName) return false;
  }
  return true;
}

// Whether a results store was made anywhere under `directory` (a failed
// run's trace may be kept there).
bool AnyStoreUnder(const std::string& directory) {
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(directory, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (it->path().filename().string().find("sqlite3") != std::string::npos) return true;
  }
  return false;
}

}  // namespace

TEST(StoreValues, AStringLibpqCannotReadIsRefusedWithItsReasonAndThePasswordMasked) {
  for (const Malformed& m : MalformedValues()) {
    SCOPED_TRACE(store::Masked(m.value));
    EXPECT_TRUE(store::IsServerValue(m.value));
    store::StoreSetting setting;
    std::string reason;
    EXPECT_FALSE(store::ResolveStoreSetting(m.value, nullptr, setting, reason));
    EXPECT_NE(reason.find("is no connection string libpq can read: "), std::string::npos) << reason;
    EXPECT_NE(reason.find(m.libpqSays), std::string::npos) << reason;
    EXPECT_EQ(reason.find(kPassword), std::string::npos) << reason;
    EXPECT_EQ(store::Masked(m.value).find(kPassword), std::string::npos) << store::Masked(m.value);
  }
}

TEST(StoreValues, NoProgramMakesAFileOfAStringLibpqCannotRead) {
  zt::TempDir home;
  const zt::ScopedVariable data("XDG_DATA_HOME", home.File("data"));
  for (const Malformed& m : MalformedValues()) {
    SCOPED_TRACE(store::Masked(m.value));
    zt::TempDir cwd;
    for (const char* command : {"status", "export", "import", "sync"}) {
      std::vector<std::string> argv{ZELTEST_RESULTS_PATH, "--store", m.value, command};
      if (std::string(command) == "import") argv.push_back("/dev/null");
      const zt::ProgramOutput given = zt::RunProgram(argv, cwd.Path());
      EXPECT_EQ(given.status, 2) << command << ": " << given.text;
      EXPECT_NE(given.text.find(m.libpqSays), std::string::npos) << given.text;
      EXPECT_EQ(given.text.find(kPassword), std::string::npos) << given.text;
    }
    {
      const zt::ScopedVariable store("ZELTEST_STORE", m.value);
      const zt::ProgramOutput fromEnvironment = zt::RunProgram({ZELTEST_RESULTS_PATH, "status"}, cwd.Path());
      EXPECT_EQ(fromEnvironment.status, 1) << fromEnvironment.text;
      EXPECT_NE(fromEnvironment.text.find(m.libpqSays), std::string::npos) << fromEnvironment.text;
      EXPECT_EQ(fromEnvironment.text.find(kPassword), std::string::npos) << fromEnvironment.text;
      // A run goes on in no store, and says why.
      const zt::ProgramOutput run = zt::RunProgram({ZELTEST_CLI_PATH, "sim:card=in"}, cwd.Path());
      EXPECT_EQ(run.status, 1) << run.text;
      EXPECT_NE(run.text.find("the runs are kept in no store"), std::string::npos) << run.text;
      EXPECT_EQ(run.text.find(kPassword), std::string::npos) << run.text;
    }
    const zt::ProgramOutput cli = zt::RunProgram({ZELTEST_CLI_PATH, "--store", m.value, "sim:card=in"}, cwd.Path());
    EXPECT_EQ(cli.status, 2) << cli.text;
    EXPECT_NE(cli.text.find("zeltest-cli: --store: the fleet store "), std::string::npos) << cli.text;
    EXPECT_EQ(cli.text.find(kPassword), std::string::npos) << cli.text;
    EXPECT_TRUE(Empty(cwd.Path())) << "a file was made of " << store::Masked(m.value);
  }
  EXPECT_FALSE(AnyStoreUnder(home.Path())) << "a store was made";
}

TEST(StoreValues, APasswordOnTheCommandLineIsWarnedAboutOnceMasked) {
  zt::TempDir home;
  const zt::ScopedVariable data("XDG_DATA_HOME", home.Path());
  // Nothing listens at port 1: the server does not answer, quickly.
  const std::string uri = std::string("postgresql://zel:") + kPassword + "@127.0.0.1:1/zel";
  const std::string masked = "postgresql://zel:***@127.0.0.1:1/zel";
  const std::string warning = "warning: the password in --store " + masked;
  for (const std::vector<std::string>& argv :
       {std::vector<std::string>{ZELTEST_RESULTS_PATH, "--store", uri, "status"},
        std::vector<std::string>{ZELTEST_CLI_PATH, "--store", uri, "sim:card=in"},
        std::vector<std::string>{ZELTEST_RESULTS_PATH, "--store", "host=127.0.0.1 port=1 password=" +
                                                                     std::string(kPassword), "status"}}) {
    SCOPED_TRACE(argv[0]);
    zt::TempDir cwd;
    const zt::ProgramOutput output = zt::RunProgram(argv, cwd.Path());
    EXPECT_EQ(output.text.find(kPassword), std::string::npos) << output.text;
    const size_t said = output.text.find("warning: the password in --store ");
    ASSERT_NE(said, std::string::npos) << output.text;
    EXPECT_EQ(output.text.find("warning: the password", said + 1), std::string::npos) << "said twice: " << output.text;
    EXPECT_NE(output.text.find("~/.pgpass", said), std::string::npos) << output.text;
    EXPECT_NE(output.text.find("~/.pg_service.conf", said), std::string::npos) << output.text;
    if (argv[3] == "status") {
      EXPECT_EQ(output.status, 0) << output.text;  // the station's file is missing; the server is said not to answer
    }
  }
  // From the environment it is no one else's to see: no warning.
  const zt::ScopedVariable store("ZELTEST_STORE", uri);
  const zt::ProgramOutput quiet = zt::RunProgram({ZELTEST_RESULTS_PATH, "status"});
  EXPECT_EQ(quiet.text.find("warning"), std::string::npos) << quiet.text;
  EXPECT_NE(quiet.text.find("server: " + masked + " does not answer"), std::string::npos) << quiet.text;
}
