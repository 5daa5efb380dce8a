/*
 * Builds the fonts through one helper that sets family, style hint, pixel size and weight; the
 * fixed font then adds its own spacing settings.
 */
#include "platform/qt/fonts.h"

namespace platform {

namespace {

QFont Make(const char* family, int pixelSize, bool bold, QFont::StyleHint hint) {
    QFont font(QString::fromLatin1(family));
    // The hint guides Qt's choice of a substitute when the family is not installed.
    font.setStyleHint(hint);
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    return font;
}

}  // namespace

QFont SystemFont(bool bold) {
    return Make("IPAPGothic", 13, bold, QFont::SansSerif);
}

QFont FixedSysFont() {
    QFont font = Make("IPAGothic", 13, false, QFont::TypeWriter);
    font.setFixedPitch(true);
    // Kerning would move glyph pairs off the column grid.
    font.setKerning(false);
    return font;
}

QFont MinchoFont(int pixelSize, bool bold) {
    return Make("IPAMincho", pixelSize, bold, QFont::Serif);
}

QFont TimesNewRomanFont(int pixelSize, bool bold) {
    return Make("Liberation Serif", pixelSize, bold, QFont::Serif);
}

}  // namespace platform
