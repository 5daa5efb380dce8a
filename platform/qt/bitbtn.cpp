/*
 * A proxy style draws the glyph itself and hands the base style the caption alone; labels without
 * an icon and other control elements go to the base style unchanged.
 */
#include "platform/qt/bitbtn.h"

#include <QPainter>
#include <QProxyStyle>
#include <QPushButton>
#include <QStyleOptionButton>

#include "platform/qt/styles.h"

namespace platform {

namespace {

constexpr int kGlyphLeft = 2;  // pixels from the button's left edge

class BitBtnStyle : public QProxyStyle {
  public:
    using QProxyStyle::QProxyStyle;

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
        const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
        if (element != CE_PushButtonLabel || !button || button->icon.isNull() || !widget) {
            QProxyStyle::drawControl(element, option, painter, widget);
            return;
        }
        // The widget's own rectangle, since option->rect may already be inset by the style's frame
        // and would shift the glyph.
        const QRect whole = widget->rect();
        const QSize glyph = button->iconSize;
        const bool enabled = button->state & State_Enabled;
        const QPixmap pixmap = button->icon.pixmap(glyph, widget->devicePixelRatioF(),
                                                   enabled ? QIcon::Normal : QIcon::Disabled);
        // A 16-pixel glyph in a 25-pixel-high button starts at (25 - 16) / 2 = 4.
        const int top = whole.top() + (whole.height() - glyph.height()) / 2;
        painter->drawPixmap(whole.left() + kGlyphLeft, top, pixmap);

        QStyleOptionButton caption(*button);
        // Cleared so that the base style neither draws the icon again nor makes room for it.
        caption.icon = QIcon();
        caption.rect = whole.adjusted(kGlyphLeft + glyph.width(), 0, 0, 0);
        QProxyStyle::drawControl(CE_PushButtonLabel, &caption, painter, widget);
    }
};

}  // namespace

void UseBitBtnLayout(QPushButton* button) {
    button->setStyle(SharedStyle<BitBtnStyle>());
}

}  // namespace platform
