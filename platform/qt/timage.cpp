/*
 * Left double-clicks are consumed here and become the DblClick signal; those of other buttons go
 * on to QLabel's own handling.
 */
#include "platform/qt/timage.h"

#include <QMouseEvent>

namespace platform {

TImage::TImage(QWidget* parent) : QLabel(parent) {
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

void TImage::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        event->accept();
        emit DblClick();
        return;
    }
    QLabel::mouseDoubleClickEvent(event);
}

}  // namespace platform
