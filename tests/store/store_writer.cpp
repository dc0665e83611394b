// zel_store_writer STORE WRITER COUNT: appends COUNT runs to STORE through
// the store's recorder, printing "stored ID" once each run is committed.
// The store's tests run several at once, and kill some.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "sample_runs.h"
#include "store/store_recorder.h"

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  zel::store::StoreSetting setting;
  std::string reason;
  if (!zel::store::ResolveStoreSetting(std::string(argv[1]), nullptr, setting, reason)) return 2;
  const int writer = std::atoi(argv[2]);
  const int count = std::atoi(argv[3]);
  zel::store::StoreRecorder recorder(setting);
  for (int n = 0; n < count; ++n) {
    const zel::model::Outcome outcome = zel::testing::kOutcomes[n % 5];
    const std::string id = zel::testing::RunIdFor(writer, n);
    if (!recorder.Record(zel::testing::SampleRun(outcome, id, n), reason)) {
      std::fprintf(stderr, "zel_store_writer: %s\n", reason.c_str());
      return 1;
    }
    std::printf("stored %s\n", id.c_str());
    std::fflush(stdout);
  }
  return 0;
}
