// zel_fuzz_seeds FOLDER: records the fuzzer's seeds (seed_recorder.h) - whole
// passing runs against the simulated unit in both transports, with short
// and two-block files, and with faults the run recovers from (re-mounts
// after error 9 in both protocols, a packet sent again) - and writes one
// file per seed into FOLDER.
#include <cstdio>
#include <exception>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz/seed_recorder.h"
#include "sim/sim_options.h"

namespace {

using namespace zel::fuzz;

struct Seed {
  const char* name;
  RunSetup setup;
  const char* unitOptions;  // as after "sim:"
};

constexpr const char* kRecoveredFaults = "error=OPEN:9:1,bin-error=write:9:1,bin-bad-checksum=1";

RunSetup Setup(bool clocked, FileSize size) {
  RunSetup setup;
  setup.clocked = clocked;
  setup.textFile = size;
  setup.binaryFile = size;
  setup.patienceQuarterSeconds = 40;  // 10 s
  return setup;
}

int Record(const std::string& folder) {
  const Seed seeds[] = {
      {"port-short", Setup(false, FileSize::Short), ""},
      {"clocked-short", Setup(true, FileSize::Short), ""},
      {"port-two-blocks", Setup(false, FileSize::TwoBlocks), ""},
      {"clocked-two-blocks", Setup(true, FileSize::TwoBlocks), ""},
      {"port-short-recovered-faults", Setup(false, FileSize::Short), kRecoveredFaults},
      {"clocked-short-recovered-faults", Setup(true, FileSize::Short), kRecoveredFaults},
  };
  LocalFiles files;
  for (const Seed& seed : seeds) {
    std::vector<uint8_t> input;
    std::string reason;
    zel::sim::SimUnitConfig unit;
    if (!zel::sim::ParseSimOptions(seed.unitOptions, unit, reason) ||
        !RecordSeed(seed.setup, unit, files, input, reason)) {
      std::fprintf(stderr, "zel_fuzz_seeds: %s: %s\n", seed.name, reason.c_str());
      return 1;
    }
    const std::string path = folder + "/" + seed.name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(input.data()), static_cast<std::streamsize>(input.size()));
    if (!out.flush()) {
      std::fprintf(stderr, "zel_fuzz_seeds: cannot write %s\n", path.c_str());
      return 1;
    }
    std::printf("%s: %zu bytes\n", path.c_str(), input.size());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: zel_fuzz_seeds FOLDER\n");
    return 2;
  }
  try {
    return Record(argv[1]);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "zel_fuzz_seeds: %s\n", error.what());
  } catch (...) {
    std::fprintf(stderr, "zel_fuzz_seeds: internal error\n");
  }
  return 1;
}
