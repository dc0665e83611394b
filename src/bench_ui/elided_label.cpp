/*
 * Draws a label's text cut to its width: ShownText computes the cut and paintEvent draws it in
 * place of QLabel's own painting.
 */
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

QString ElidedLabel::ShownText() const {
  // indent() is negative when unset, hence the clamp; the width must match the area paintEvent
  // draws in.
  return fontMetrics().elidedText(text(), mode_, contentsRect().width() - 2 * std::max(0, indent()));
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
