// zel_fuzz_replay [--summary] PATH...: runs fuzz inputs (files, or every file
// in a folder) as whole runs and judges them as the fuzzer does, without
// needing clang: for a crash the fuzzer found, or a corpus it grew. With
// --summary it tells, for each transport, how the runs ended and how far
// into the ten steps they got. Exit status 0 when every run ended properly.
#include <algorithm>
#include <array>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/whole_run.h"

namespace {

namespace fs = std::filesystem;
using namespace zel;

struct Tally {
  int inputs = 0;
  std::array<int, 4> outcomes{};               // by model::Outcome
  std::array<int, model::kStepCount> reached{};  // runs that started each step
  std::array<int, model::kStepCount> passed{};   // runs that passed it
};

std::vector<fs::path> InputFiles(const std::vector<std::string>& paths) {
  std::vector<fs::path> files;
  for (const std::string& path : paths) {
    std::error_code error;
    if (!fs::is_directory(path, error)) {
      files.emplace_back(path);
      continue;
    }
    std::vector<fs::path> inFolder;
    for (const auto& entry : fs::directory_iterator(path, error)) {
      if (entry.is_regular_file(error)) inFolder.push_back(entry.path());
    }
    std::sort(inFolder.begin(), inFolder.end());
    files.insert(files.end(), inFolder.begin(), inFolder.end());
  }
  return files;
}

void Count(const fuzz::RunSummary& summary, Tally& tally) {
  ++tally.inputs;
  ++tally.outcomes[static_cast<size_t>(summary.report.outcome)];
  for (const model::StepResult& step : summary.report.steps) {
    ++tally.reached[static_cast<size_t>(step.step)];
    if (step.passed) ++tally.passed[static_cast<size_t>(step.step)];
  }
}

void Print(const char* transport, const Tally& tally) {
  std::printf("%s: %d inputs;", transport, tally.inputs);
  for (size_t i = 0; i < tally.outcomes.size(); ++i) {
    std::printf(" %s %d%s", model::OutcomeName(static_cast<model::Outcome>(i)), tally.outcomes[i],
                i + 1 < tally.outcomes.size() ? "," : "\n");
  }
  for (size_t i = 0; i < tally.reached.size(); ++i) {
    std::printf("  %-20s reached %6d, passed %6d\n", model::StepName(static_cast<model::StepId>(i)), tally.reached[i],
                tally.passed[i]);
  }
}

int Replay(int argc, char** argv) {
  bool summarize = false;
  std::vector<std::string> paths;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--summary") {
      summarize = true;
    } else {
      paths.push_back(argument);
    }
  }
  if (paths.empty()) {
    std::fprintf(stderr, "usage: zel_fuzz_replay [--summary] FILE_OR_FOLDER...\n");
    return 2;
  }
  fuzz::LocalFiles files;
  Tally port;
  Tally clocked;
  int broken = 0;
  for (const fs::path& path : InputFiles(paths)) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "%s: cannot be read\n", path.c_str());
      ++broken;
      continue;
    }
    const std::vector<uint8_t> input{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    fuzz::RunSummary summary;
    std::string reason;
    if (!fuzz::RunWholeRun(input, files, summary, reason)) {
      std::fprintf(stderr, "%s: %s\n", path.c_str(), reason.c_str());
      ++broken;
      continue;
    }
    Count(summary, summary.setup.clocked ? clocked : port);
  }
  if (summarize) {
    Print("port mode", port);
    Print("clocked", clocked);
  }
  if (broken > 0) std::fprintf(stderr, "%d input(s) broke a rule\n", broken);
  return broken == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Replay(argc, argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "zel_fuzz_replay: %s\n", error.what());
  } catch (...) {
    std::fprintf(stderr, "zel_fuzz_replay: internal error\n");
  }
  return 1;
}
