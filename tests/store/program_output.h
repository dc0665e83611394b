// The store's programs as a user runs them, for the store's tests: their
// exit status and what they said (standard output and error together).
#pragma once

#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/scoped_variable.h"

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

}  // namespace zel::testing
