#include "ui_kit/screen_fit.h"

#include <algorithm>

namespace zel::ui {
namespace {

// One axis: the start of a span of `length` at `wanted`, inside [low, low + room).
int PlaceOnAxis(int wanted, int length, int low, int room) {
  if (length >= room) return low;
  return std::clamp(wanted, low, low + room - length);
}

}  // namespace

QPoint PlaceInside(QPoint wanted, QSize frame, const QRect& available) {
  if (!available.isValid()) return wanted;
  return QPoint(PlaceOnAxis(wanted.x(), frame.width(), available.left(), available.width()),
                PlaceOnAxis(wanted.y(), frame.height(), available.top(), available.height()));
}

}  // namespace zel::ui
