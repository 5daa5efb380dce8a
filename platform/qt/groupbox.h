// Group boxes drawn the way the stored layouts assume: the frame's top line runs through
// the middle of the caption, so a control placed 16 pixels down lies inside the frame.
#pragma once

class QGroupBox;
class QLabel;
class QString;

namespace platform {

void UseCaptionOnFrameLine(QGroupBox* box);

// Sets the caption of a label that is sized to its text and stands in a group box. Where the
// text would run into the box's frame, its letters are drawn narrower (the same font,
// condensed) just enough to end inside it: the label keeps its place and font, and a total
// of any length stays within the box.
void SetCaptionWithinBox(QLabel* label, const QString& text);

}  // namespace platform
