// The libFuzzer target: one whole run per input (whole_run.h). A rule the
// run broke is a crash, with the rule on standard error.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/whole_run.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static zel::fuzz::LocalFiles files;  // removed when the fuzzer exits
  zel::fuzz::RunSummary summary;
  std::string reason;
  if (!zel::fuzz::RunWholeRun({data, size}, files, summary, reason)) {
    std::fprintf(stderr, "zel fuzz: %s\n", reason.c_str());
    std::abort();
  }
  return 0;
}
