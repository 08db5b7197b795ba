#pragma once
// Keeping overlays on top of their siblings without repainting them. A raise() of a widget that
// is not already the topmost child repaints it, so raising several overlays one after another
// on every layout pass repaints all of them each time (and, on a window composited by OpenGL,
// flushes the whole window). And sheets opened from a popover, which must stay above the window
// under it once the popover has gone.

#include <initializer_list>

class QWidget;

namespace velumbra {

// Raises the widgets (siblings; null ones are skipped) so that they end on top of the other
// children in this order, bottom first. Does nothing when they already are.
void raiseInOrder(std::initializer_list<QWidget*> widgets);

// A popover (a Qt::Popup window deleted when it closes) closes as soon as a sheet it opened takes
// the focus, and would take the sheet (its child) and the page the sheet answers to with it.
// Installed on a popover: when it closes with a sheet (a dialog) of its own open, the sheet moves
// to the window under the popover and stays open there, and the popover stays, hidden, until its
// last sheet has closed; then it is deleted.
void letSheetsOutlivePopover(QWidget* popover);

// The window a sheet opened from `from` belongs to: its window, or the window under it when that
// is a popover.
QWidget* sheetOwner(QWidget* from);

}  // namespace velumbra
