#pragma once

#include "mainwindow.h"
#include "statusmessage.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>

#include <functional>

// The main window as the operator sees it, with handles on the widgets that tests drive and read.
struct OperatorWindow {
    MainWindow window;
    QLineEdit *conn = window.findChild<QLineEdit *>(QStringLiteral("lineEditConn"));
    QTextBrowser *display = window.findChild<QTextBrowser *>(QStringLiteral("textBrowser"));
    QPushButton *dw = window.findChild<QPushButton *>(QStringLiteral("pushButtonDw"));
    QPushButton *up = window.findChild<QPushButton *>(QStringLiteral("pushButtonUp"));
    QPushButton *ud = window.findChild<QPushButton *>(QStringLiteral("pushButtonUD"));

    QPushButton *button(int mode) const { return mode == 1 ? dw : mode == 2 ? up : ud; }
    StatusMessage *message = window.findChild<StatusMessage *>(QStringLiteral("statusMessage"));

    // The status bar's whole message (it may show cut with "…" where it does not fit).
    QString status() const { return message->message(); }
    QString page() const { return display->toPlainText(); }
    void press(int mode) { QTest::mouseClick(button(mode), Qt::LeftButton); }

    // The display and the status bar change only when the exchange's queued signal arrives.
    bool waitForPage(const QString &text, int ms = 10000)
    {
        return QTest::qWaitFor([&] { return page() == text; }, ms);
    }
    bool waitForStatus(const QString &text, int ms = 10000)
    {
        return QTest::qWaitFor([&] { return status() == text; }, ms);
    }

    // True while the exchange's thread runs, whether or not the window has heard of its end yet.
    bool workerRunning() const { return window.controller().isWorkerRunning(); }

    // Waits until the window's controller has handled the end of the running exchange (and of a press that waited
    // for it): the worker's signals come in order, its finish last, so after this nothing more can come from it.
    bool waitForExchangeEnd(int ms = 10000)
    {
        return QTest::qWaitFor([&] { return !window.controller().isBusy(); }, ms);
    }
};

// Runs f on the modal file dialog once it is up (it runs its own event loop).
inline void whenDialogUp(const std::function<void(QFileDialog *)> &f)
{
    auto *poll = new QTimer;
    poll->setInterval(20);
    QObject::connect(poll, &QTimer::timeout, [poll, f] {
        if (auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget())) {
            poll->stop();
            poll->deleteLater();
            f(dialog);
        }
    });
    poll->start();
}
