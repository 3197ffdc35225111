#pragma once

#include <QString>
#include <QStringList>

class QTranslator;

// Loads the first translation "<prefix>quilvex_<language_TERRITORY>" that exists for the given interface
// languages, in order of preference. Returns whether one was loaded; the caller installs it.
bool loadTranslation(QTranslator &translator, const QString &prefix, const QStringList &languages);
