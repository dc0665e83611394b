#include "bench_ui/retest_dialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "identity/identity_text.h"

namespace zel::bench_ui {

RetestDialog::RetestDialog(size_t socket, const QString& serial, const QString& passed, QWidget* parent)
    : QDialog(parent) {
  setObjectName(QStringLiteral("RetestDialog"));
  setWindowTitle(tr("再試験 — #%1 %2").arg(socket + 1).arg(serial));
  auto* column = new QVBoxLayout(this);
  auto* note = new QLabel(tr("%1 は合格済みです (%2)。もう一度試験する理由を入力してください。理由は実行の記録に残ります。")
                              .arg(serial, passed),
                          this);
  note->setTextFormat(Qt::PlainText);
  note->setWordWrap(true);
  column->addWidget(note);
  ReasonField = new QLineEdit(this);
  ReasonField->setObjectName(QStringLiteral("ReasonField"));
  ReasonField->setMaxLength(1000);  // longer than any reason: a refusal says so
  ReasonField->setPlaceholderText(tr("再試験の理由"));
  column->addWidget(ReasonField);
  Problem = new QLabel(this);
  Problem->setObjectName(QStringLiteral("Problem"));
  Problem->setTextFormat(Qt::PlainText);
  Problem->setWordWrap(true);
  Problem->setStyleSheet(QStringLiteral("QLabel { color: #c62828; }"));
  Problem->hide();
  column->addWidget(Problem);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  OkButton = buttons->button(QDialogButtonBox::Ok);
  OkButton->setText(tr("再試験"));
  OkButton->setEnabled(false);
  connect(ReasonField, &QLineEdit::textChanged, this,
          [this](const QString& text) { OkButton->setEnabled(!text.trimmed().isEmpty()); });
  connect(buttons, &QDialogButtonBox::accepted, this, &RetestDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  column->addWidget(buttons);
  ReasonField->setFocus(Qt::OtherFocusReason);
}

void RetestDialog::accept() {
  std::string reason;
  std::string message;
  unsigned refused = 0;
  switch (identity::CheckNote("reason", ReasonField->text().toStdString(), reason, message, &refused)) {
    case identity::IdentityRefusal::None:
      reason_ = reason;
      QDialog::accept();
      return;
    case identity::IdentityRefusal::Empty: return;  // nothing to take yet
    case identity::IdentityRefusal::TooLong:
      Problem->setText(tr("理由が長すぎます (%1 文字まで)").arg(identity::kMaxNoteChars));
      break;
    default:
      Problem->setText(tr("理由に使えない文字があります (%1)").arg(QString::fromStdString(identity::CodePointName(refused))));
      break;
  }
  Problem->show();
  ReasonField->selectAll();
}

}  // namespace zel::bench_ui
