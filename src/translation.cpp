#include "translation.h"

#include <QLocale>
#include <QTranslator>

bool loadTranslation(QTranslator &translator, const QString &prefix, const QStringList &languages)
{
    for (const QString &language : languages) {
        // QTranslator::load also tries the name cut at its last "_", so quilvex_de_AT falls back to quilvex_de.
        if (translator.load(prefix + QStringLiteral("quilvex_") + QLocale(language).name()))
            return true;
    }
    return false;
}
