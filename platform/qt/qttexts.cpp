/*
 * Loads Qt's Japanese texts by the catalogue's full path, so the locale has no say in which one is
 * found.
 */
#include "platform/qt/qttexts.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace platform {

QString QtJapaneseCatalogue() {
    return QLibraryInfo::path(QLibraryInfo::TranslationsPath) + QStringLiteral("/qtbase_ja.qm");
}

QTranslator* InstallQtJapanese() {
    auto* translator = new QTranslator(QCoreApplication::instance());
    if (!translator->load(QtJapaneseCatalogue()) ||
        !QCoreApplication::installTranslator(translator)) {
        // Otherwise the application, its parent, would keep it until the end.
        delete translator;
        return nullptr;
    }
    return translator;
}

}  // namespace platform
