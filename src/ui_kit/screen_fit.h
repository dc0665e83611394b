// Keeping the window on the screen. Its position is fixed in pixels at 96
// dpi; with a scale factor of 2 a 1280-pixel screen is 640 pixels wide to
// the window, and the fixed position would put part of it off the screen.
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

namespace zel::ui {

// Where a window whose frame has size `frame` goes when it asks for
// `wanted` on a screen whose free area is `available`: at `wanted` when it
// fits there; otherwise moved only as far as it takes to lie inside, and to
// the area's left or top edge where it is wider or taller than the area.
QPoint PlaceInside(QPoint wanted, QSize frame, const QRect& available);

}  // namespace zel::ui
