// Shift-JIS <-> QString, the window side's only conversion (through platform/sjis.h).
#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace platform {

QString SjisToQString(std::string_view sjis);
std::string QStringToSjis(const QString& text);
// The same, true when exact: every character has a Shift-JIS form (else it became '?').
bool QStringToSjis(const QString& text, std::string& sjis);

// A UTF-8 literal of the source as Shift-JIS program text: Sjis(u8"検索開始").
std::string Sjis(std::u8string_view utf8);

}  // namespace platform
