/*
 * Converts in both directions by way of UTF-8, the form that QString and the Shift-JIS functions
 * share.
 */
#include "platform/qt/qtext.h"

#include "platform/sjis.h"

namespace platform {

QString SjisToQString(std::string_view sjis) {
    return QString::fromStdString(SjisToUtf8(sjis));
}

std::string QStringToSjis(const QString& text) {
    std::string out;
    // The exactness result is dropped here; callers that must detect replaced characters use the
    // two-argument overload.
    QStringToSjis(text, out);
    return out;
}

bool QStringToSjis(const QString& text, std::string& sjis) {
    return Utf8ToSjis(text.toStdString(), sjis);
}

std::string Sjis(std::u8string_view utf8) {
    std::string out;
    Utf8ToSjis(std::string_view(reinterpret_cast<const char*>(utf8.data()), utf8.size()), out);
    return out;
}

}  // namespace platform
