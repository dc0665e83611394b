// Keeping a record of each run, such as a line in a results file. The
// runner hands it the finished report on its own thread, after the beep
// and before it hands the window back, so that slow storage holds up
// neither the window nor the end of the run's clock.
#pragma once

#include <string>

#include "model/run_report.h"

namespace zel::comm {

class RunRecorder {
 public:
  virtual ~RunRecorder() = default;
  // False with a reason when the record could not be kept.
  virtual bool Record(const model::RunReport& report, std::string& reason) = 0;
};

}  // namespace zel::comm
