// The program's four fonts, mapped to the free fonts installed with it. Sizes are in
// pixels, so a layout drawn at 96 dpi holds whatever the screen's dpi.
//   "System", height -13  -> IPAPGothic 13 px (proportional)
//   "FixedSys"            -> IPAGothic 13 px: fixed pitch, a double-byte character is exactly
//                            two columns wide, so lines counted in Shift-JIS bytes line up
//   "ＭＳ 明朝"           -> IPAMincho
//   "Times New Roman"     -> Liberation Serif (same metrics)
#pragma once

#include <QFont>

namespace platform {

QFont SystemFont(bool bold = false);
QFont FixedSysFont();
QFont MinchoFont(int pixelSize, bool bold = false);
QFont TimesNewRomanFont(int pixelSize, bool bold = false);

}  // namespace platform
