// The program's pictures: our own pixel art, stored as XPM files in pictures/.
//
// Tool glyphs are 16 x 16 with two images side by side (enabled, disabled); the colour of
// the bottom-left pixel is transparent. ToolGlyph() returns an icon with the Normal and
// Disabled modes set from them.
#pragma once

#include <QIcon>
#include <QPixmap>

namespace platform::pictures {

enum class Glyph {
    Door,         // search window: exit -- an open door
    HandSquares,  // search window: start search -- a hand pointing at a column of squares
    HelpDisc,     // both windows: help -- red question mark on a yellow/white dithered disc
    WasteBin,     // result window: delete
    Prohibit,     // result window: cancel -- red prohibition sign over an exclamation mark
};

QIcon ToolGlyph(Glyph glyph);

// 32 x 32 faces of the progress dialog, transparent outside the circle.
QPixmap FaceNeutral();
QPixmap FaceSmile();
QPixmap FaceCry();

// Stock button glyphs: abort (red diagonal cross) and OK (green check mark), with their
// grey-outlined disabled variants as the Disabled mode.
QIcon AbortGlyph();
QIcon OkGlyph();

// 32 x 32 program icon: a broom sweeping over a disk drive. Also the window and desktop icon.
QPixmap ProgramIcon();

}  // namespace platform::pictures
