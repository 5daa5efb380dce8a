// List boxes of several selectable lines, and the scroll bar beside one, keyed and drawn as
// the platform's controls are.
#pragma once

class QListWidget;
class QWidget;

namespace platform {

// A plain Up, Down, Home, End, Page Up or Page Down selects the line the cursor lands on
// and no other, also when the cursor is at that end already and does not move (Qt then
// leaves the selection as it is).
void UseListBoxKeys(QListWidget* list);

// The keyboard focus drawn as a dotted rectangle: round the cursor's line of a list box,
// without the tinted fill the desktop's style gives it (which reads as a selection), and
// round the thumb of a scroll bar, which the desktop's style does not mark at all.
void UseDottedFocus(QWidget* control);

}  // namespace platform
