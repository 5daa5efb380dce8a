#include "platform/qt/groupbox.h"

#include <QGroupBox>
#include <QStyleFactory>

namespace platform {

// The desktop's Fusion style puts the frame below the caption, where it cuts through the
// first row of controls; the Windows style draws it through the caption. Only the box
// takes that style: its children keep the application's.
void UseCaptionOnFrameLine(QGroupBox* box) {
    static QStyle* const style = QStyleFactory::create(QStringLiteral("Windows"));
    if (style) box->setStyle(style);
}

}  // namespace platform
