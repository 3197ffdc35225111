#pragma once

#include <QString>
#include <QStringList>

class QTranslator;

// Loads the first translation "<prefix>quilvex_<language_TERRITORY>" that exists for the given interface
// languages, in order of preference. Returns whether one was loaded; the caller installs it.
bool loadTranslation(QTranslator &translator, const QString &prefix, const QStringList &languages);

// Loads Qt's own translation (qtbase_<language>) for the first of the languages that has one, from Qt's
// translations directory, else the copy embedded under :/i18n/ (the static Windows build), so the standard texts
// (context menus, dialogs) match. Returns whether one was loaded.
bool loadQtTranslation(QTranslator &translator, const QStringList &languages);
