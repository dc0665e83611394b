#include "bench_ui/run_details.h"

#include <QCoreApplication>
#include <algorithm>
#include <cstdlib>

#include "bench_ui/fixture_check.h"
#include "bench_ui/step_names.h"
#include "platform/display_text.h"
#include "ui_kit/reason_text.h"

namespace zel::bench_ui {

namespace {

QString Tr(const char* text) { return QCoreApplication::translate("zel::bench_ui::RunDetails", text); }

QString Seconds(uint64_t ms) { return Tr("%1 秒").arg(static_cast<double>(ms) / 1000.0, 0, 'f', 2); }

QString Text(const std::string& text) { return QString::fromStdString(text); }

// The columns `text` takes in the panel's fixed-width face: a Japanese
// character takes two.
int Columns(const QString& text) {
  int columns = 0;
  for (const char32_t c : text.toUcs4()) {
    const bool wide = (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7A3) ||
                      (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFF00 && c <= 0xFF60) || (c >= 0xFFE0 && c <= 0xFFE6);
    columns += wide ? 2 : 1;
  }
  return columns;
}

// `text` padded with spaces to `columns` columns: on its right, or with a
// negative count on its left.
QString Padded(const QString& text, int columns) {
  const QString fill(std::max(0, std::abs(columns) - Columns(text)), QLatin1Char(' '));
  return columns < 0 ? fill + text : text + fill;
}

}  // namespace

std::string LastLines(const std::string& trace, int lines) {
  size_t start = trace.size();
  // A trailing newline ends the last line; it starts none.
  if (start > 0 && trace[start - 1] == '\n') --start;
  // Each pass steps back to the newline before the current line. For "a\nb\nc\n" and 2 lines,
  // start goes from 5 to 3 to 1, and the text from index 2 is returned: "b\nc\n".
  for (int n = 0; n < lines && start > 0; ++n) {
    const size_t newline = trace.rfind('\n', start - 1);
    // The trace has no more lines than asked for, so all of it is returned.
    if (newline == std::string::npos) return trace;
    start = newline;
  }
  return start == 0 ? trace : trace.substr(start + 1);
}

QString RunDetailsText(const RowDetails& details) {
  QStringList lines;
  lines << Text(platform::NumberedPort(details.socket + 1, details.port));
  if (details.suspectPort) lines << SuspectPortLines(*details.suspectPort) << QString();
  if (details.running) {
    lines << (details.iteration.empty() ? Tr("実行中です") : Tr("実行中です (%1)").arg(Text(details.iteration)));
  }
  if (!details.refusal.empty()) {
    lines << Tr("ステーションのルールにより実行しませんでした:");
    for (const std::string& line : details.refusal) lines << QStringLiteral("  ") + Text(line);
  }
  if (!details.report) {
    if (!details.running && details.refusal.empty()) lines << Tr("このソケットはまだ実行していません");
  } else {
    const model::RunReport& report = *details.report;
    if (details.running) lines << Tr("前回の実行:");
    if (report.identity.serial) lines << Tr("シリアル番号: %1").arg(Text(*report.identity.serial));
    if (!details.loopSummary.empty()) lines << Tr("反復: %1").arg(Text(details.loopSummary));
    lines << Tr("結果: %1 (%2)").arg(OperatorOutcomeName(report.outcome), Seconds(report.durationMs));
    lines << Tr("状態: %1").arg(report.outcome == model::Outcome::NoWorkDirectory ? ui::ReasonText(report.finalStatus)
                                                                               : Text(report.finalStatus));
    if (report.failedStep) lines << Tr("止まった手順: %1").arg(OperatorStepName(*report.failedStep));
    if (!report.portFailure.empty()) {
      lines << Tr("ポートが開けなかった理由: %1: %2").arg(Text(report.portName), ui::ReasonText(report.portFailure));
    }
    if (!report.device.empty() && report.device != report.portName) {
      lines << Tr("デバイス: %1").arg(Text(report.device));
    }
    if (!report.version.empty()) lines << Tr("バージョン: %1").arg(Text(report.version));
    if (!report.steps.empty()) {
      lines << QString() << Tr("手順:");
      for (const model::StepResult& step : report.steps) {
        QString line = QStringLiteral("  ") + Padded(OperatorStepName(step.step), 16) + QStringLiteral("  ") +
                       Padded(OperatorStepOutcome(step), 6) + Padded(Seconds(step.durationMs), -11);
        if (!step.passed && !step.status.empty()) line += QStringLiteral("  ") + Text(step.status);
        lines << line;
      }
    }
    if (report.traceFile) lines << Tr("トレースファイル: %1").arg(Text(*report.traceFile));
    if (report.traceLost) lines << Tr("トレースファイルは保存されていません: %1").arg(Text(*report.traceLost));
  }
  if (!details.missingFiles.empty()) lines << Tr("入力ファイル: %1").arg(Text(details.missingFiles));
  for (const std::string& note : details.notes) lines << Text(note);
  if (details.report) {
    lines << QString();
    if (details.trace.empty()) {
      lines << Tr("通信トレース: 保持されていません");
    } else {
      lines << Tr("通信トレース (最後の %1 行まで):").arg(kDetailsTraceLines);
      lines << Text(LastLines(details.trace, kDetailsTraceLines));
    }
  }
  return lines.join(QLatin1Char('\n'));
}

}  // namespace zel::bench_ui
