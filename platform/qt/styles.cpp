/*
 * Supplies base styles for the proxy styles and overrides one hint, the dialog button order.
 */
#include "platform/qt/styles.h"

#include <QApplication>
#include <QStyleFactory>

namespace platform {

QStyle* NewApplicationStyle() {
    // Created anew by name because a proxy takes ownership of its base, which must not be the
    // application's own style object.
    return QStyleFactory::create(QApplication::style() ? QApplication::style()->name()
                                                       : QStringLiteral("Fusion"));
}

int ButtonLayoutStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                                 QStyleHintReturn* ret) const {
    if (hint == SH_DialogButtonLayout) return layout_;
    return QProxyStyle::styleHint(hint, option, widget, ret);
}

}  // namespace platform
