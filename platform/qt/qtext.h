// Shift-JIS <-> QString, the window side's only conversion (through platform/sjis.h).
#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace platform {

QString SjisToQString(std::string_view sjis);
std::string QStringToSjis(const QString& text);

// A UTF-8 literal of the source as Shift-JIS program text: Sjis(u8"検索開始").
std::string Sjis(std::u8string_view utf8);

}  // namespace platform
