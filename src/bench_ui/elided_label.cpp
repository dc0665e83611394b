#include "bench_ui/elided_label.h"

#include <QPainter>
#include <QStyle>
#include <algorithm>

namespace zel::bench_ui {

ElidedLabel::ElidedLabel(QWidget* parent, Qt::TextElideMode mode) : QLabel(parent), mode_(mode) {
  setTextFormat(Qt::PlainText);
  // Ignored keeps the text's width out of the layout, and the zero-wide minimumSizeHint lets the
  // cell shrink below it.
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void ElidedLabel::SetText(const QString& whole, const QStringList& shorter) {
  shortenedFor_ = whole;
  shorter_ = shorter;
  setText(whole);
  update();
}

QString ElidedLabel::ShownText() const {
  const int room = contentsRect().width() - 2 * std::max(0, indent());
  const QFontMetrics metrics = fontMetrics();
  // Words for another text than the one shown now were for a text before.
  if (shorter_.isEmpty() || text() != shortenedFor_ || metrics.horizontalAdvance(text()) <= room) {
    return metrics.elidedText(text(), mode_, room);
  }
  for (const QString& words : shorter_) {
    if (metrics.horizontalAdvance(words) <= room) return words;
  }
  return metrics.elidedText(shorter_.back(), mode_, room);
}

QSize ElidedLabel::minimumSizeHint() const { return QSize(0, QLabel::minimumSizeHint().height()); }

void ElidedLabel::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  drawFrame(&painter);
  QRect area = contentsRect();
  if (indent() > 0) area.adjust(indent(), 0, -indent(), 0);
  style()->drawItemText(&painter, area, static_cast<int>(alignment()), palette(), isEnabled(), ShownText(),
                        foregroundRole());
}

}  // namespace zel::bench_ui
