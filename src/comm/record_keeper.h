// What a run does on its own thread once it has ended, after the beep and
// before the window is handed back: keep its records. The run session
// keeps them here through every recorder it has.
#pragma once

#include "model/run_report.h"

namespace zel::comm {

class RecordKeeper {
 public:
  virtual ~RecordKeeper() = default;
  // Keeps the records of `report`, adding to its recordFailures each one
  // that could not be kept.
  virtual void KeepRecords(model::RunReport& report) = 0;
};

}  // namespace zel::comm
