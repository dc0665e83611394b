// A row's soak loop, set in a small dialog (F6 on the row, or its number's
// context menu): how many runs in a row, and whether the loop stops at the
// first run that does not pass. A dialog, not controls in the row: the
// rows must fit a small screen, and a loop is set now and then, not for
// every unit.
#pragma once

#include <QDialog>
#include <functional>

class QCheckBox;
class QSpinBox;

namespace zel::bench_ui {

class RepeatDialog final : public QDialog {
 public:
  // For row `socket` (0-based) on `port`, showing the row's setting.
  RepeatDialog(size_t socket, const QString& port, int runs, bool untilFail, QWidget* parent);

  int Runs() const;
  bool UntilFail() const;

  QSpinBox* RunsBox;  // "×N", 1 to kMaxRowRepeat
  QCheckBox* UntilFailBox;
};

}  // namespace zel::bench_ui
