// The pictures as the windows get them: tool glyph strips cut in two with their transparent
// colour cleared, the faces and the program icon with their transparent backgrounds, all in
// the sixteen standard colours, and the icon theme's files drawn for their sizes.
#include <gtest/gtest.h>

#include <QIcon>
#include <QImage>
#include <QString>
#include <functional>
#include <string>
#include <vector>

#include "platform/qt/pictures.h"

namespace {

const QString kPicturesDir = QStringLiteral(RUMOXIT_PICTURES_DIR);
const QString kIconsDir = QStringLiteral(RUMOXIT_ICONS_DIR);

QImage Argb(const QImage& image) {
    return image.convertToFormat(QImage::Format_ARGB32);
}
QImage Argb(const QPixmap& pixmap) {
    return Argb(pixmap.toImage());
}

bool Clear(QRgb pixel) {
    return qAlpha(pixel) == 0;
}

// The colours of a 16-colour picture: the eight dark and the eight bright standard colours.
bool IsStandardColour(QRgb pixel) {
    static const QRgb kColours[] = {
        0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080, 0x808080,
        0xC0C0C0, 0xFF0000, 0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF,
    };
    for (QRgb colour : kColours) {
        if ((pixel & 0xFFFFFF) == colour) return true;
    }
    return false;
}

// Every pixel either fully transparent or fully opaque in a standard colour; returns how
// many are opaque.
int CheckOpaquePixels(const QImage& image) {
    int opaque = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            if (Clear(pixel)) continue;
            EXPECT_EQ(qAlpha(pixel), 255) << "at " << x << "," << y;
            EXPECT_TRUE(IsStandardColour(pixel)) << std::hex << pixel << " at " << x << "," << y;
            ++opaque;
        }
    }
    return opaque;
}

// Equal as pictures: the same size, the same transparent pixels, the same colours elsewhere.
bool SamePicture(const QImage& a, const QImage& b) {
    if (a.size() != b.size()) return false;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            if (Clear(p) != Clear(q) || (!Clear(p) && p != q)) return false;
        }
    }
    return true;
}

struct GlyphCase {
    std::string file;  // the strip's XPM file in pictures/
    std::function<QIcon()> icon;
};

const std::vector<GlyphCase>& Glyphs() {
    using platform::pictures::Glyph;
    static const std::vector<GlyphCase> cases = {
        {"door", [] { return platform::pictures::ToolGlyph(Glyph::Door); }},
        {"hand", [] { return platform::pictures::ToolGlyph(Glyph::HandSquares); }},
        {"help", [] { return platform::pictures::ToolGlyph(Glyph::HelpDisc); }},
        {"bin", [] { return platform::pictures::ToolGlyph(Glyph::WasteBin); }},
        {"prohibit", [] { return platform::pictures::ToolGlyph(Glyph::Prohibit); }},
        {"abort", [] { return platform::pictures::AbortGlyph(); }},
        {"ok", [] { return platform::pictures::OkGlyph(); }},
    };
    return cases;
}

// Half `index` of a strip file as the button should show it: the strip's bottom-left colour,
// wherever it occurs, transparent.
QImage ExpectedHalf(const QImage& strip, int index) {
    const QRgb clear = strip.pixel(0, strip.height() - 1);
    QImage half = Argb(strip.copy(index * 16, 0, 16, 16));
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            if (half.pixel(x, y) == clear) half.setPixel(x, y, 0);
        }
    }
    return half;
}

TEST(ToolGlyphs, AreTheTwoHalvesOfTheirStripWithTheBottomLeftColourTransparent) {
    for (const GlyphCase& c : Glyphs()) {
        SCOPED_TRACE(c.file);
        const QImage strip =
            Argb(QImage(kPicturesDir + "/" + QString::fromStdString(c.file) + ".xpm"));
        ASSERT_EQ(strip.size(), QSize(32, 16));
        EXPECT_EQ(strip.pixel(0, 15), qRgb(128, 128, 0)) << "olive is the transparent colour";

        const QIcon icon = c.icon();
        ASSERT_FALSE(icon.isNull());
        EXPECT_EQ(icon.availableSizes(QIcon::Normal), QList<QSize>{QSize(16, 16)});
        EXPECT_EQ(icon.availableSizes(QIcon::Disabled), QList<QSize>{QSize(16, 16)});
        const QImage normal = Argb(icon.pixmap(QSize(16, 16), QIcon::Normal));
        const QImage disabled = Argb(icon.pixmap(QSize(16, 16), QIcon::Disabled));
        EXPECT_TRUE(SamePicture(normal, ExpectedHalf(strip, 0)));
        EXPECT_TRUE(SamePicture(disabled, ExpectedHalf(strip, 1)));
        EXPECT_TRUE(Clear(normal.pixel(0, 15)));
        EXPECT_TRUE(Clear(disabled.pixel(0, 15)));
        EXPECT_GT(CheckOpaquePixels(normal), 20);
    }
}

TEST(ToolGlyphs, DisabledImageIsGreyOutlineWithWhiteHighlightOnly) {
    for (const GlyphCase& c : Glyphs()) {
        SCOPED_TRACE(c.file);
        const QImage image = Argb(c.icon().pixmap(QSize(16, 16), QIcon::Disabled));
        int grey = 0;
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 16; ++x) {
                const QRgb pixel = image.pixel(x, y);
                if (Clear(pixel)) continue;
                ASSERT_TRUE(pixel == qRgb(128, 128, 128) || pixel == qRgb(255, 255, 255))
                    << std::hex << pixel << " at " << std::dec << x << "," << y;
                grey += pixel == qRgb(128, 128, 128);
            }
        }
        EXPECT_GT(grey, 15);
    }
}

struct FaceCase {
    const char* name;
    QPixmap (*picture)();
};

const FaceCase kFaces[] = {
    {"neutral", platform::pictures::FaceNeutral},
    {"smile", platform::pictures::FaceSmile},
    {"cry", platform::pictures::FaceCry},
};

bool HasColour(const QImage& image, QRgb colour) {
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixel(x, y) == colour) return true;
        }
    }
    return false;
}

TEST(Faces, AreYellowDiscsWithAOnePixelBlackOutlineOnATransparentGround) {
    const QRgb black = qRgb(0, 0, 0), yellow = qRgb(255, 255, 0);
    for (const FaceCase& c : kFaces) {
        SCOPED_TRACE(c.name);
        const QImage face = Argb(c.picture());
        ASSERT_EQ(face.size(), QSize(32, 32));
        CheckOpaquePixels(face);
        for (QPoint corner : {QPoint(0, 0), QPoint(31, 0), QPoint(0, 31), QPoint(31, 31)}) {
            EXPECT_TRUE(Clear(face.pixel(corner))) << corner.x() << "," << corner.y();
        }
        // From each side towards the middle: the outline pixel, then the yellow face.
        for (int mid : {15, 16}) {
            EXPECT_EQ(face.pixel(0, mid), black);
            EXPECT_EQ(face.pixel(1, mid), yellow);
            EXPECT_EQ(face.pixel(31, mid), black);
            EXPECT_EQ(face.pixel(30, mid), yellow);
            EXPECT_EQ(face.pixel(mid, 0), black);
            EXPECT_EQ(face.pixel(mid, 1), yellow);
            EXPECT_EQ(face.pixel(mid, 31), black);
            EXPECT_EQ(face.pixel(mid, 30), yellow);
        }
    }
}

TEST(Faces, DifferAndOnlyTheCryingFaceHasBlueTears) {
    const QRgb blue = qRgb(0, 0, 255);
    const QImage neutral = Argb(platform::pictures::FaceNeutral());
    const QImage smile = Argb(platform::pictures::FaceSmile());
    const QImage cry = Argb(platform::pictures::FaceCry());
    EXPECT_FALSE(SamePicture(neutral, smile));
    EXPECT_FALSE(SamePicture(neutral, cry));
    EXPECT_FALSE(SamePicture(smile, cry));
    EXPECT_FALSE(HasColour(neutral, blue));
    EXPECT_FALSE(HasColour(smile, blue));
    EXPECT_TRUE(HasColour(cry, blue));
}

TEST(ProgramIcon, IsA32PixelSixteenColourPictureWithTransparentGround) {
    const QImage icon = Argb(platform::pictures::ProgramIcon());
    ASSERT_EQ(icon.size(), QSize(32, 32));
    EXPECT_GT(CheckOpaquePixels(icon), 32 * 16);
    EXPECT_TRUE(Clear(icon.pixel(0, 0)));
    EXPECT_TRUE(Clear(icon.pixel(0, 14)));
}

// The icon theme's files, as the build renders them from dist/icons/: each at its size, with
// a transparent ground; the 32 is the program icon itself, the pixel-drawn 16 and 24 keep to
// its sixteen colours, and no size is a smaller one enlarged by whole pixels.
TEST(ProgramIcon, ThemeIconsAreDrawnForTheirSizes) {
    const int sizes[] = {16, 24, 32, 48, 64, 128};
    std::vector<QImage> icons;
    for (int size : sizes) {
        SCOPED_TRACE(size);
        const QImage icon =
            Argb(QImage(kIconsDir + QStringLiteral("/%1x%1/rumoxit.png").arg(size)));
        ASSERT_EQ(icon.size(), QSize(size, size));
        EXPECT_TRUE(Clear(icon.pixel(0, 0)));
        EXPECT_TRUE(Clear(icon.pixel(size - 1, 0)));
        if (size <= 32) {
            EXPECT_GT(CheckOpaquePixels(icon), size * size / 3);
        } else {
            int opaque = 0;
            for (int y = 0; y < size; ++y) {
                for (int x = 0; x < size; ++x) opaque += qAlpha(icon.pixel(x, y)) == 255;
            }
            EXPECT_GT(opaque, size * size / 3);
        }
        for (const QImage& smaller : icons) {
            if (size % smaller.width() != 0) continue;
            EXPECT_FALSE(SamePicture(
                icon, smaller.scaled(size, size, Qt::IgnoreAspectRatio, Qt::FastTransformation)))
                << "an enlarged " << smaller.width();
        }
        icons.push_back(icon);
    }
    EXPECT_TRUE(SamePicture(icons[2], Argb(platform::pictures::ProgramIcon())));
}

}  // namespace
