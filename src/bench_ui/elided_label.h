// A cell that keeps its whole text (text() is all of it) but draws only
// what fits its width, ending (or, for a port name, cut in the middle)
// with "…": a long text never widens its column, and the operator sees
// that there is more (in the tooltip and the details panel). A cell can
// have shorter words for the same (a failed step's short name for its
// message): where the whole text does not fit, the first of them that
// does is drawn instead.
#pragma once

#include <QLabel>
#include <QStringList>

namespace zel::bench_ui {

class ElidedLabel final : public QLabel {
 public:
  explicit ElidedLabel(QWidget* parent, Qt::TextElideMode mode = Qt::ElideRight);
  // The whole text, and the shorter words that stand for it where it does
  // not fit, longest first; setText() alone clears those.
  void SetText(const QString& whole, const QStringList& shorter);
  // What the cell draws of its text now.
  QString ShownText() const;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Qt::TextElideMode mode_;
  QString shortenedFor_;  // the text that `shorter_` stands for
  QStringList shorter_;
};

}  // namespace zel::bench_ui
