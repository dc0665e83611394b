#include "bench_ui/step_names.h"

#include <QCoreApplication>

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
