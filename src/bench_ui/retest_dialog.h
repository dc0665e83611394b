// The reason for testing a passed unit again, asked in a small dialog when
// the station's rules refused a row's unit because it passed (refuse_passed):
// with a reason the row starts again, the reason kept in the run's record
// (retest_reason); without one the unit stays refused. The reason follows
// the rule of every program for a person's few words
// (identity::CheckNote): a refused one is said in the dialog, which stays.
#pragma once

#include <QDialog>
#include <string>

class QLabel;
class QLineEdit;
class QPushButton;

namespace zel::bench_ui {

class RetestDialog final : public QDialog {
 public:
  // For row `socket` (0-based), whose unit `serial` passed as `passed` says
  // (where and when).
  RetestDialog(size_t socket, const QString& serial, const QString& passed, QWidget* parent);

  // The reason, trimmed, once accepted.
  const std::string& Reason() const { return reason_; }

  QLineEdit* ReasonField;
  QLabel* Problem;  // why a reason was refused
  QPushButton* OkButton;

 protected:
  void accept() override;

 private:
  std::string reason_;
};

}  // namespace zel::bench_ui
