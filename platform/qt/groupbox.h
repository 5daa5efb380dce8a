// Group boxes drawn the way the stored layouts assume: the frame's top line runs through
// the middle of the caption, so a control placed 16 pixels down lies inside the frame.
#pragma once

class QGroupBox;

namespace platform {

void UseCaptionOnFrameLine(QGroupBox* box);

}  // namespace platform
