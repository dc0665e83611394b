// The sentences both windows say about their runs' records and inputs, in
// their language, so that the one-unit window and the bench say the same
// thing the same way. Each takes the reason as the layers below give it
// (in English, for standard error) and shows it through ReasonText.
#pragma once

#include <QString>
#include <string>

namespace zel::ui {

// When the window starts: what keeps the runs from their records.
QString ResultsProblemWords(const std::string& reason);
QString TraceProblemWords(const std::string& reason);
QString StoreProblemWords(const std::string& reason);
// After a run: its record, or its trace, that was not written.
QString RecordLostWords(const std::string& reason);
QString TraceLostWords(const std::string& reason);
// Which of TEST.TXT and TEST.BIN `directory` lacks and where the run will
// fail for it; "" when it has both.
QString MissingFilesWords(const std::string& directory);

}  // namespace zel::ui
