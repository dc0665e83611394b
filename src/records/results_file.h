// A results file (JSON Lines): each run's record appended
// as one JSON line, by the runner on its own thread.
#pragma once

#include <memory>
#include <string>

#include "model/run_recorder.h"

namespace zel::records {

class ResultsFile final : public model::RunRecorder {
 public:
  explicit ResultsFile(std::string path) : path_(std::move(path)) {}
  const std::string& Path() const { return path_; }
  // Whether the file can be appended to (made when missing); false with a
  // reason.
  bool CanAppend(std::string& reason) const;
  std::string Name() const override { return "results file"; }
  bool Record(const model::RunReport& report, std::string& reason) override;

 private:
  const std::string path_;
};

// The file named in ZELTEST_RESULTS; null when it names none. `problem`
// says why it cannot be written now (empty when it can); each run tries
// again, as the file may become writable meanwhile.
std::unique_ptr<ResultsFile> ResultsFileFromEnvironment(std::string& problem);

}  // namespace zel::records
