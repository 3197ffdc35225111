#include "translation.h"

#include <QLibraryInfo>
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

bool loadQtTranslation(QTranslator &translator, const QStringList &languages)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    const QString directory = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
#else
    const QString directory = QLibraryInfo::location(QLibraryInfo::TranslationsPath);
#endif
    // A static Windows build has no Qt folder beside it; it carries qtbase_<language>.qm under :/i18n/ instead.
    const QStringList directories = {directory, QStringLiteral(":/i18n")};
    for (const QString &language : languages) {
        for (const QString &dir : directories) {
            if (translator.load(QStringLiteral("qtbase_") + QLocale(language).name(), dir))
                return true;
        }
    }
    return false;
}
