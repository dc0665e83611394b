#include "bench_ui/step_names.h"

#include <QCoreApplication>
#include <QStringList>
#include <algorithm>
#include <vector>

namespace zel::bench_ui {

QString OperatorStepName(model::StepId step) {
  static const char* const kNames[] = {
      QT_TRANSLATE_NOOP("zel::bench_ui::Steps", "バージョン"),
      QT_TRANSLATE_NOOP("zel::bench_ui::Steps", "カード挿抜"),
      QT_TRANSLATE_NOOP("zel::bench_ui::Steps", "RTC"),
      QT_TRANSLATE_NOOP("zel::bench_ui::Steps", "フォーマット"),
      QT_TRANSLATE_NOOP("zel::bench_ui::Steps", "テキスト書き込み"),
      QT_TRANSLATE_NOOP("zel::bench_ui::Steps", "テキスト読み出し"),
      QT_TRANSLATE_NOOP("zel::bench_ui::Steps", "テキスト比較"),
      QT_TRANSLATE_NOOP("zel::bench_ui::Steps", "バイナリ書き込み"),
      QT_TRANSLATE_NOOP("zel::bench_ui::Steps", "バイナリ読み出し"),
      QT_TRANSLATE_NOOP("zel::bench_ui::Steps", "バイナリ比較"),
  };
  static_assert(std::size(kNames) == model::kStepCount);
  return QCoreApplication::translate("zel::bench_ui::Steps", kNames[static_cast<size_t>(step)]);
}

QString ShortStepName(model::StepId step) {
  static const char* const kNames[] = {
      QT_TRANSLATE_NOOP("zel::bench_ui::Steps", "版数"),    QT_TRANSLATE_NOOP("zel::bench_ui::Steps", "カード"),
      QT_TRANSLATE_NOOP("zel::bench_ui::Steps", "RTC"),     QT_TRANSLATE_NOOP("zel::bench_ui::Steps", "初期化"),
      QT_TRANSLATE_NOOP("zel::bench_ui::Steps", "TXT書込"), QT_TRANSLATE_NOOP("zel::bench_ui::Steps", "TXT読出"),
      QT_TRANSLATE_NOOP("zel::bench_ui::Steps", "TXT比較"), QT_TRANSLATE_NOOP("zel::bench_ui::Steps", "BIN書込"),
      QT_TRANSLATE_NOOP("zel::bench_ui::Steps", "BIN読出"), QT_TRANSLATE_NOOP("zel::bench_ui::Steps", "BIN比較"),
  };
  static_assert(std::size(kNames) == model::kStepCount);
  return QCoreApplication::translate("zel::bench_ui::Steps", kNames[static_cast<size_t>(step)]);
}

QString ShortOutcomeName(model::Outcome outcome) {
  switch (outcome) {
    case model::Outcome::Passed: return QCoreApplication::translate("zel::bench_ui::Steps", "完了");
    case model::Outcome::StepFailed: return QCoreApplication::translate("zel::bench_ui::Steps", "不合格");
    case model::Outcome::Aborted: return QCoreApplication::translate("zel::bench_ui::Steps", "中断");
    case model::Outcome::PortNotOpened: return QCoreApplication::translate("zel::bench_ui::Steps", "接続不可");
    case model::Outcome::NoWorkDirectory: return QCoreApplication::translate("zel::bench_ui::Steps", "作業不可");
  }
  return {};
}

QString LoopSummaryWords(const QString& port, const identity::SoakTally& tally) {
  const auto tr = [](const char* text) { return QCoreApplication::translate("zel::bench_ui::Steps", text); };
  QString text = tr("%1: %2 回 · 合格 %3 · 不合格 %4")
                     .arg(port)
                     .arg(tally.Iterations())
                     .arg(tally.Count(model::Outcome::Passed))
                     .arg(tally.Count(model::Outcome::StepFailed));
  std::vector<model::StepId> failed;
  for (int step = 0; step < model::kStepCount; ++step) {
    if (tally.StepFailures(static_cast<model::StepId>(step)) > 0) failed.push_back(static_cast<model::StepId>(step));
  }
  std::stable_sort(failed.begin(), failed.end(), [&tally](model::StepId a, model::StepId b) {
    return tally.StepFailures(a) > tally.StepFailures(b);
  });
  QStringList steps;
  for (const model::StepId step : failed) {
    steps << QStringLiteral("%1 ×%2").arg(OperatorStepName(step)).arg(tally.StepFailures(step));
  }
  if (!steps.isEmpty()) text += QStringLiteral(" (") + steps.join(tr("、")) + QStringLiteral(")");
  for (const model::Outcome other :
       {model::Outcome::Aborted, model::Outcome::PortNotOpened, model::Outcome::NoWorkDirectory}) {
    if (tally.Count(other) > 0) {
      text += QStringLiteral(" · ") + tr("%1 %2").arg(OperatorOutcomeName(other)).arg(tally.Count(other));
    }
  }
  return text;
}

QString OperatorOutcomeName(model::Outcome outcome) {
  switch (outcome) {
    case model::Outcome::Passed: return QCoreApplication::translate("zel::bench_ui::Steps", "合格");
    case model::Outcome::StepFailed: return QCoreApplication::translate("zel::bench_ui::Steps", "不合格");
    case model::Outcome::Aborted: return QCoreApplication::translate("zel::bench_ui::Steps", "中断");
    case model::Outcome::PortNotOpened: return QCoreApplication::translate("zel::bench_ui::Steps", "ポートが開けません");
    case model::Outcome::NoWorkDirectory:
      return QCoreApplication::translate("zel::bench_ui::Steps", "作業ディレクトリが作れません");
  }
  return {};
}

QString OperatorStepOutcome(const model::StepResult& step) {
  if (step.passed) return QCoreApplication::translate("zel::bench_ui::Steps", "合格");
  if (step.aborted) return QCoreApplication::translate("zel::bench_ui::Steps", "中断");
  return QCoreApplication::translate("zel::bench_ui::Steps", "不合格");
}

}  // namespace zel::bench_ui
