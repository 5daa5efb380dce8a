// The pictures come from pictures/pictures.qrc, compiled into this library as resources.
#include "platform/qt/pictures.h"

#include <QImage>
#include <QString>

// The resources sit in a static library where nothing refers to their initialiser, so the
// linker would leave it out; registering them by hand keeps them. Q_INIT_RESOURCE has to be
// used outside any namespace.
static void RegisterPictureResources() {
    Q_INIT_RESOURCE(pictures);
}

namespace platform::pictures {
namespace {

constexpr int kGlyphSize = 16;  // pixels, each image of a tool glyph strip

QImage Load(const char* name) {
    static const bool registered = (RegisterPictureResources(), true);
    (void)registered;
    return QImage(QStringLiteral(":/pictures/%1.xpm").arg(QLatin1String(name)));
}

// One image of a glyph strip, with every pixel of the strip's bottom-left colour cleared.
QPixmap StripImage(const QImage& strip, int index) {
    const QRgb clear = strip.pixel(0, strip.height() - 1);
    QImage image = strip.copy(index * kGlyphSize, 0, kGlyphSize, strip.height())
                       .convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (row[x] == clear) row[x] = qRgba(0, 0, 0, 0);
        }
    }
    return QPixmap::fromImage(image);
}

// A two-image strip (enabled, disabled) as an icon with the Normal and Disabled modes.
QIcon StripIcon(const char* name) {
    const QImage strip = Load(name);
    QIcon icon;
    if (strip.isNull()) return icon;
    icon.addPixmap(StripImage(strip, 0), QIcon::Normal);
    icon.addPixmap(StripImage(strip, 1), QIcon::Disabled);
    return icon;
}

const char* GlyphFile(Glyph glyph) {
    switch (glyph) {
        case Glyph::Door:
            return "door";
        case Glyph::HandSquares:
            return "hand";
        case Glyph::HelpDisc:
            return "help";
        case Glyph::WasteBin:
            return "bin";
        case Glyph::Prohibit:
            return "prohibit";
    }
    return "";
}

QPixmap Picture(const char* name) {
    return QPixmap::fromImage(Load(name));
}

}  // namespace

QIcon ToolGlyph(Glyph glyph) {
    return StripIcon(GlyphFile(glyph));
}

QPixmap FaceNeutral() {
    return Picture("face_neutral");
}
QPixmap FaceSmile() {
    return Picture("face_smile");
}
QPixmap FaceCry() {
    return Picture("face_cry");
}

QIcon AbortGlyph() {
    return StripIcon("abort");
}
QIcon OkGlyph() {
    return StripIcon("ok");
}

QPixmap ProgramIcon() {
    return Picture("rumoxit");
}

}  // namespace platform::pictures
