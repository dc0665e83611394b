#include "support/isolated_home.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace zel::testing {
namespace {

// What the tests themselves are told through the environment (where to
// keep a screenshot), not a setting of the programs under test.
bool IsTestsOwn(const std::string& name) {
  return name == "ZELTEST_BENCH_SCREENSHOT" || name == "ZELTEST_BENCH_DETAILS_SCREENSHOT";
}

void TakeOutProgramSettings() {
  std::vector<std::string> names;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string variable = *entry;
    const std::string name = variable.substr(0, variable.find('='));
    if (name.rfind("ZELTEST_", 0) == 0 && !IsTestsOwn(name)) names.push_back(name);
  }
  for (const std::string& name : names) ::unsetenv(name.c_str());
}

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "test home: %s: %s\n", what.c_str(), std::strerror(errno));
  std::_Exit(1);
}

class Home {
 public:
  Home() {
    TakeOutProgramSettings();
    const char* given = std::getenv(kIsolatedHomeVariable);
    const char* home = std::getenv("HOME");
    if (given != nullptr && home != nullptr && *given == '/' && std::string(home) == std::string(given) + "/home") {
      root_ = given;  // a test's or a script's: kept
      return;
    }
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp == '/' ? tmp : "/tmp") + "/zeltest-test-home.XXXXXX";
    std::vector<char> path(pattern.begin(), pattern.end());
    path.push_back('\0');
    if (::mkdtemp(path.data()) == nullptr) Fail("cannot make " + pattern);
    root_ = path.data();
    owner_ = ::getpid();
    const struct {
      const char* variable;
      const char* name;
    } directories[] = {{"HOME", "home"},           {"XDG_DATA_HOME", "data"},   {"XDG_CONFIG_HOME", "config"},
                       {"XDG_CACHE_HOME", "cache"}, {"XDG_STATE_HOME", "state"}, {"XDG_RUNTIME_DIR", "runtime"}};
    for (const auto& directory : directories) {
      const std::string made = root_ + "/" + directory.name;
      if (::mkdir(made.c_str(), 0700) != 0) Fail("cannot make " + made);
      ::setenv(directory.variable, made.c_str(), 1);
    }
    ::setenv(kIsolatedHomeVariable, root_.c_str(), 1);
  }
  ~Home() {
    // Only by the program that made it: never by a child forked from it.
    if (owner_ != ::getpid()) return;
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  Home(const Home&) = delete;
  Home& operator=(const Home&) = delete;

  const std::string& Root() const { return root_; }

 private:
  std::string root_;
  pid_t owner_ = 0;
};

const Home& TheHome() {
  static const Home home;
  return home;
}

// Made before main, before anything of the program reads its environment.
[[maybe_unused]] const bool made = (TheHome(), true);

}  // namespace

const std::string& IsolatedHome() { return TheHome().Root(); }

}  // namespace zel::testing
