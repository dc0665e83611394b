/*
 * Passes both the writability check and the appending of a report on to the records functions,
 * using path_.
 */
#include "ui/results_file.h"

#include "records/records.h"

namespace zel::ui {

bool ResultsFile::CanAppend(std::string& reason) const { return records::CanAppendTo(path_, reason); }

bool ResultsFile::Record(const comm::RunReport& report, std::string& reason) {
  return records::AppendJsonLine(path_, report, reason);
}

}  // namespace zel::ui
