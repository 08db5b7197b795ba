#pragma once
// Keeping overlays on top of their siblings without repainting them. A raise() of a widget that
// is not already the topmost child repaints it, so raising several overlays one after another
// on every layout pass repaints all of them each time (and, on a window composited by OpenGL,
// flushes the whole window).

#include <initializer_list>

class QWidget;

namespace velumbra {

// Raises the widgets (siblings; null ones are skipped) so that they end on top of the other
// children in this order, bottom first. Does nothing when they already are.
void raiseInOrder(std::initializer_list<QWidget*> widgets);

}  // namespace velumbra
