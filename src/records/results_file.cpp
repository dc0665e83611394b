#include "records/results_file.h"

#include <cstdlib>

#include "records/records.h"

namespace zel::records {

bool ResultsFile::CanAppend(std::string& reason) const { return records::CanAppendTo(path_, reason); }

bool ResultsFile::Record(const model::RunReport& report, std::string& reason) {
  return records::AppendJsonLine(path_, report, reason);
}

std::unique_ptr<ResultsFile> ResultsFileFromEnvironment(std::string& problem) {
  problem.clear();
  const char* path = std::getenv("ZELTEST_RESULTS");
  // A variable set to nothing counts as unset: no file is tried and `problem` stays empty.
  if (path == nullptr || *path == '\0') return nullptr;
  auto results = std::make_unique<ResultsFile>(path);
  results->CanAppend(problem);
  return results;
}

}  // namespace zel::records
