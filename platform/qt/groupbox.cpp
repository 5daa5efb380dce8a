#include "platform/qt/groupbox.h"

#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QStyleFactory>
#include <algorithm>

namespace platform {

namespace {

// The frame's lines and a gap as wide inside them, on the right of a group box.
constexpr int kFrameAndGap = 4;
// QFont's narrowest stretch, in per cent of the normal width.
constexpr int kNarrowestStretch = 1;

int TextWidth(const QFont& font, const QString& text) {
    return QFontMetrics(font).horizontalAdvance(text);
}

}  // namespace

// The desktop's Fusion style puts the frame below the caption, where it cuts through the
// first row of controls; the Windows style draws it through the caption. Only the box
// takes that style: its children keep the application's.
void UseCaptionOnFrameLine(QGroupBox* box) {
    static QStyle* const style = QStyleFactory::create(QStringLiteral("Windows"));
    if (style) box->setStyle(style);
}

void SetCaptionWithinBox(QLabel* label, const QString& text) {
    QFont font = label->font();
    font.setStretch(QFont::AnyStretch);
    label->setFont(font);
    label->setText(text);
    label->adjustSize();
    const QWidget* box = label->parentWidget();
    if (!box) return;
    const int room = box->width() - kFrameAndGap - label->x();
    const int natural = TextWidth(font, text);
    if (natural <= room || room <= 0) return;
    int stretch = std::max(kNarrowestStretch, 100 * room / natural);
    font.setStretch(stretch);
    while (stretch > kNarrowestStretch && TextWidth(font, text) > room) font.setStretch(--stretch);
    label->setFont(font);
    label->adjustSize();
    label->resize(std::min(label->width(), room), label->height());
}

}  // namespace platform
