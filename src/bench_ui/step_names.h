// The bench window's words for the steps and outcomes of a run, as an
// operator knows them ("RTC", "カード挿抜"), not as the code and the
// records name them ("CheckClock"); shorter ones for a narrow cell.
#pragma once

#include <QString>

#include "identity/soak.h"
#include "model/run_report.h"

namespace zel::bench_ui {

QString OperatorStepName(model::StepId step);
// The same in at most four characters' width, for a narrow result cell:
// "版数", "カード", "RTC", "初期化", "TXT書込", ..., "BIN比較".
QString ShortStepName(model::StepId step);
QString OperatorOutcomeName(model::Outcome outcome);
// How a run ended in at most four characters' width, for a narrow result
// cell: "完了", "中断", "接続不可", ...; a failed step's is ShortStepName.
QString ShortOutcomeName(model::Outcome outcome);
// A soak loop's summary as the bench shows it: "#1 (COM1): 5 回 · 合格 4 ·
// 不合格 1 (RTC ×1)", the failed steps most frequent first, then aborted
// runs, ports that did not open and work directories that could not be
// made where there were any.
QString LoopSummaryWords(const QString& port, const identity::SoakTally& tally);
// A step's outcome: 合格, 不合格 or 中断.
QString OperatorStepOutcome(const model::StepResult& step);

}  // namespace zel::bench_ui
