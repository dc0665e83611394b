// Keeping one record of each run, such as a line in a results file or a
// row in the results store. A run session has each of its recorders keep
// the finished report on the run's own thread, after the beep and before
// the window is handed back, so that slow storage holds up neither the
// window nor the end of the run's clock.
#pragma once

#include <string>

#include "model/run_report.h"

namespace zel::model {

class RunRecorder {
 public:
  virtual ~RunRecorder() = default;
  // Which record it keeps, as a failure names it ("results file").
  virtual std::string Name() const = 0;
  // False with a reason when the record could not be kept.
  virtual bool Record(const RunReport& report, std::string& reason) = 0;
};

}  // namespace zel::model
