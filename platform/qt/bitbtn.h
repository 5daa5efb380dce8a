// Push buttons with a glyph, drawn as bitmap buttons are: the glyph 2 pixels from the
// button's left edge and centred vertically, the caption centred in the space to its right.
#pragma once

class QPushButton;

namespace platform {

// Gives `button` that layout; its icon and text stay as set.
void UseBitBtnLayout(QPushButton* button);

}  // namespace platform
