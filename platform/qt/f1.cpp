/*
 * Answers F1 from an event filter on the application object, which sees a key press before its
 * receiver does. The filter narrows the press to the focused widget, looks up a context through
 * the parents, and swallows the key only when the help request is taken.
 */
#include "platform/qt/f1.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

#include "platform/qt/application.h"
#include "platform/qt/tform.h"

namespace platform {

namespace {

bool IsPlainF1(const QKeyEvent& key) {
    // Meta and the keypad flag are not in this mask, so F1 with either still counts as plain.
    constexpr Qt::KeyboardModifiers kBlocking =
        Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier;
    return key.key() == Qt::Key_F1 && !(key.modifiers() & kBlocking);
}

class F1Filter : public QObject {
  public:
    using QObject::QObject;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) return false;
        if (!IsPlainF1(static_cast<const QKeyEvent&>(*event))) return false;
        // A key event travels up the parents when ignored; answer it once, where it starts.
        auto* widget = qobject_cast<QWidget*>(watched);
        // The filter also sees the press when it is sent to the QWindow, which is no QWidget: the
        // cast then gives null and the press passes on.
        if (!widget || widget != FocusOrWindow()) return false;
        if (QApplication::activePopupWidget()) return false;
        const int context = HelpContextFor(widget);
        return context != 0 && Application().HelpContext(context);
    }

  private:
    static QWidget* FocusOrWindow() {
        if (QWidget* focus = QApplication::focusWidget()) return focus;
        return QApplication::activeWindow();
    }
};

}  // namespace

int HelpContextFor(const QWidget* focus) {
    for (const QWidget* w = focus; w; w = w->parentWidget()) {
        if (const int own = ControlHelpContext(w)) return own;
        if (const auto* form = qobject_cast<const TForm*>(w)) {
            if (form->HelpContext() != 0) return form->HelpContext();
        }
        // A dialog's parent is its owner window; stopping here keeps the owner's context from
        // answering for the dialog.
        if (w->isWindow()) break;
    }
    return 0;
}

void InstallF1Handler() {
    static F1Filter* filter = nullptr;
    // Without an application object the pointer stays null, so a later call can still install the
    // filter.
    if (filter || !qApp) return;
    filter = new F1Filter(qApp);
    qApp->installEventFilter(filter);
}

}  // namespace platform
