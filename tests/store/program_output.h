// The store's programs as a user runs them, for the store's tests: their
// exit status and what they said (standard output and error together), and
// an environment variable set for the programs a test starts.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace zel::testing {

struct ProgramOutput {
  int status = -1;
  std::string text;  // standard output and error together
};

inline ProgramOutput RunProgram(const std::vector<std::string>& argv, const std::string& workDir = "",
                                int timeoutMs = 30000) {
  ChildProcess child;
  ProgramOutput output;
  if (!child.Start(argv, workDir, true)) return output;
  output.text = child.ReadAll(timeoutMs);
  output.status = child.Wait(5000);
  return output;
}

// Sets (or, with nullptr, unsets) a variable for the scope, and puts the
// old value back.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ScopedVariable(const char* name, const std::string& value) : ScopedVariable(name, value.c_str()) {}
  ~ScopedVariable() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace zel::testing
