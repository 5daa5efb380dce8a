// Qt's own texts in the program's windows (the context menus of edit fields and scroll bars,
// the texts of Qt's standard dialogs) in Japanese, whatever the user's locale, since the
// program's whole interface is Japanese.
#pragma once

#include <QString>

class QTranslator;

namespace platform {

// The name of Qt's Japanese catalogue of its base texts, in Qt's translations folder
// (Debian's qt6-translations-l10n).
QString QtJapaneseCatalogue();

// Installs that catalogue in the application, which owns it from then on, and returns it.
// Null when it cannot be loaded: Qt's texts then stay English, and nothing is reported.
QTranslator* InstallQtJapanese();

}  // namespace platform
