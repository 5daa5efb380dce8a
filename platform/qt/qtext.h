// Shift-JIS <-> QString, the window side's only conversion (through platform/sjis.h).
#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace platform {

QString SjisToQString(std::string_view sjis);
std::string QStringToSjis(const QString& text);

}  // namespace platform
