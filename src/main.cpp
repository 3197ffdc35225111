#include "mainwindow.h"
#include "translation.h"

#include <QApplication>
#include <QIcon>
#include <QLocale>
#include <QTranslator>

int main(int argc, char *argv[])
{
    // The window has a fixed size in pixels; without scaling it would be tiny on a high-density screen. Qt 6
    // always scales.
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
#endif
    QApplication app(argc, argv);
#ifndef Q_OS_WIN
    // On Windows the executable's own icon resource serves every window.
    app.setWindowIcon(QIcon(QStringLiteral(":/icons/quilvex.ico")));
    QGuiApplication::setDesktopFileName(QStringLiteral("quilvex"));
#endif

    QTranslator translator;
    if (loadTranslation(translator, QStringLiteral(":/i18n/"), QLocale::system().uiLanguages()))
        QCoreApplication::installTranslator(&translator);

    MainWindow w;
    w.show();
    return app.exec();
}
