// What a menu shows, for the window tests: each item's caption, and a separator as "-"
// followed by its object name and any text it carries (a separator must carry none).
#pragma once

#include <QAction>
#include <QMenu>
#include <QStringList>

inline QStringList MenuText(const QMenu* menu) {
    QStringList out;
    for (const QAction* a : menu->actions())
        out << (a->isSeparator() ? QStringLiteral("-") + a->objectName() + a->text() : a->text());
    return out;
}
