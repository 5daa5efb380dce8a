/*
 * Adjusts standard controls in two independent ways: an event filter handles movement keys at the
 * ends of a list, and a proxy style replaces the focus mark. The filter acts only when the cursor
 * already stands on the first or last line and leaves other keys to the list. The style passes
 * drawing to its base, except for the focus rectangle, and adds a mark over a focused scroll bar.
 */
#include "platform/qt/listbox.h"

#include <QKeyEvent>
#include <QListWidget>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleOption>

#include "platform/qt/styles.h"

namespace platform {

namespace {

// Selects the cursor's line on a plain movement key that cannot move the cursor further.
class EdgeKeys : public QObject {
  public:
    explicit EdgeKeys(QListWidget* list) : QObject(list), list_(list) {}

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) return false;
        const auto* key = static_cast<const QKeyEvent*>(event);
        const int row = list_->currentRow();
        // Shift, Ctrl or Alt leaves the key to the list's own handling; the keypad flag is masked
        // out because keypad arrows carry it. The row is -1 when no line is current, as in an
        // empty list.
        if ((key->modifiers() & ~Qt::KeypadModifier) || row < 0) return false;
        bool atThatEnd = false;
        switch (key->key()) {
            case Qt::Key_Up:
            case Qt::Key_Home:
            case Qt::Key_PageUp:
                atThatEnd = row == 0;
                break;
            case Qt::Key_Down:
            case Qt::Key_End:
            case Qt::Key_PageDown:
                // Of five lines, Down on row 4 is caught, while on row 3 it goes on to the list.
                atThatEnd = row == list_->count() - 1;
                break;
            default:
                return false;
        }
        if (!atThatEnd) return false;
        list_->setCurrentRow(row, QItemSelectionModel::ClearAndSelect);
        return true;
    }

  private:
    QListWidget* list_;
};

class DottedFocusStyle : public QProxyStyle {
  public:
    using QProxyStyle::QProxyStyle;

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override {
        if (element != PE_FrameFocusRect) {
            QProxyStyle::drawPrimitive(element, option, painter, widget);
            return;
        }
        const auto* focus = qstyleoption_cast<const QStyleOptionFocusRect*>(option);
        // Without a valid background colour the dots are black.
        const bool dark =
            focus && focus->backgroundColor.isValid() && qGray(focus->backgroundColor.rgb()) < 128;
        DrawDotted(painter, option->rect, dark ? Qt::white : Qt::black);
    }

    // The mark on the thumb, which is drawn in the palette's button colour, takes the colour
    // of text on buttons: it reads in a dark palette as in a light one.
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                            QPainter* painter, const QWidget* widget) const override {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        if (control != CC_ScrollBar || !(option->state & State_HasFocus)) return;
        QRect thumb = subControlRect(control, option, SC_ScrollBarSlider, widget);
        // With no thumb to mark, the whole bar is outlined.
        if (thumb.isEmpty()) thumb = option->rect;
        DrawDotted(painter, thumb.adjusted(2, 2, -2, -2),
                   option->palette.color(QPalette::ButtonText));
    }

  private:
    static void DrawDotted(QPainter* painter, const QRect& rect, const QColor& colour) {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, false);
        QPen pen(colour, 0);
        pen.setDashPattern({1.0, 1.0});
        painter->setPen(pen);
        painter->setBrush(Qt::NoBrush);
        // A one-pixel outline reaches one pixel past the given size, so a rectangle 10 wide is
        // passed as 9 to stay within columns 0 to 9.
        painter->drawRect(rect.adjusted(0, 0, -1, -1));
        painter->restore();
    }
};

}  // namespace

void UseListBoxKeys(QListWidget* list) {
    // The list owns the filter, which therefore goes with it.
    list->installEventFilter(new EdgeKeys(list));
}

void UseDottedFocus(QWidget* control) {
    control->setStyle(SharedStyle<DottedFocusStyle>());
}

}  // namespace platform
