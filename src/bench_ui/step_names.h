// The bench window's words for the steps and outcomes of a run, as an
// operator knows them ("RTC", "カード挿抜"), not as the code and the
// records name them ("CheckClock").
#pragma once

#include <QString>

#include "model/run_report.h"

namespace zel::bench_ui {

QString OperatorStepName(model::StepId step);
QString OperatorOutcomeName(model::Outcome outcome);
// A step's outcome: 合格, 不合格 or 中断.
QString OperatorStepOutcome(const model::StepResult& step);

}  // namespace zel::bench_ui
