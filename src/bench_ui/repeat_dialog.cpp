/*
 * Builds the dialog from the row's current setting and then only holds the edited values. Nothing
 * here applies them, so Runs() and UntilFail() have to be read by whoever shows the dialog.
 */
#include "bench_ui/repeat_dialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QSpinBox>
#include <QVBoxLayout>

#include "bench_ui/bench_setting.h"

namespace zel::bench_ui {

RepeatDialog::RepeatDialog(size_t socket, const QString& port, int runs, bool untilFail, QWidget* parent)
    : QDialog(parent) {
  setObjectName(QStringLiteral("RepeatDialog"));
  // Sockets count from 0 in the code and from 1 on screen: socket 0 is titled #1.
  setWindowTitle(tr("反復 — #%1 %2").arg(socket + 1).arg(port));
  auto* column = new QVBoxLayout(this);
  auto* note = new QLabel(tr("続けて実行する回数です (×1 は 1 回だけ)。各回がそれぞれの記録になります。"), this);
  note->setWordWrap(true);
  column->addWidget(note);

  auto* form = new QFormLayout();
  RunsBox = new QSpinBox(this);
  RunsBox->setObjectName(QStringLiteral("RunsBox"));
  // The range is set before the value, because a spin box clamps setValue to the range it has at
  // that moment, 0 to 99 by default.
  RunsBox->setRange(1, kMaxRowRepeat);
  RunsBox->setPrefix(QStringLiteral("×"));
  RunsBox->setValue(runs);
  form->addRow(tr("回数:"), RunsBox);
  UntilFailBox = new QCheckBox(tr("失敗まで: 合格しなかった回で止める (×1 のときは上限なし)"), this);
  UntilFailBox->setObjectName(QStringLiteral("UntilFailBox"));
  UntilFailBox->setChecked(untilFail);
  form->addRow(UntilFailBox);
  column->addLayout(form);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  // Cancel leaves the edited values in the boxes, so the dialog's result decides whether they
  // count.
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  column->addWidget(buttons);
  RunsBox->setFocus(Qt::OtherFocusReason);
  // With the number selected, typing replaces it at once.
  RunsBox->selectAll();
}

int RepeatDialog::Runs() const { return RunsBox->value(); }

bool RepeatDialog::UntilFail() const { return UntilFailBox->isChecked(); }

}  // namespace zel::bench_ui
