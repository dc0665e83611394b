// A cell that keeps its whole text (text() is all of it) but draws only
// what fits its width, ending (or, for a port name, cut in the middle)
// with "…": a long text never widens its column, and the operator sees
// that there is more (in the tooltip and the details panel).
#pragma once

#include <QLabel>

namespace zel::bench_ui {

class ElidedLabel final : public QLabel {
 public:
  explicit ElidedLabel(QWidget* parent, Qt::TextElideMode mode = Qt::ElideRight);
  // What the cell draws of its text now.
  QString ShownText() const;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Qt::TextElideMode mode_;
};

}  // namespace zel::bench_ui
