#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "protocol.h"

#include <QShortcut>

MainWindow::MainWindow(QWidget *parent) : QMainWindow(parent), mThread(nullptr), ui(new Ui::MainWindow)
{
    ui->setupUi(this);
    connect(ui->pushButtonDw, &QAbstractButton::clicked, this, &MainWindow::onDw);
    connect(ui->pushButtonUp, &QAbstractButton::clicked, this, &MainWindow::onUp);
    connect(ui->pushButtonUD, &QAbstractButton::clicked, this, &MainWindow::onUD);
    // Emitted on the worker thread, so delivered queued: the handlers run here, on the GUI thread.
    connect(&mThread, &MyThread::response, this, &MainWindow::onResponse);
    connect(&mThread, &MyThread::failed, this, &MainWindow::onFailed);

    // Window-wide keys, so they work while the connection field has the focus. They can't live on the buttons:
    // setting a button's caption replaces its shortcut.
    const std::pair<int, QPushButton *> keys[] = {
        {Qt::Key_PageUp, ui->pushButtonDw},
        {Qt::Key_PageDown, ui->pushButtonUp},
        {Qt::Key_F5, ui->pushButtonUD},
    };
    for (const auto &[key, button] : keys) {
        auto *shortcut = new QShortcut(QKeySequence(key), this);
        connect(shortcut, &QShortcut::activated, button, [button = button] { button->animateClick(); });
    }
    ui->lineEditConn->setText(QStringLiteral("dev=127.0.0.1:10001;adr=127"));
}

MainWindow::~MainWindow()
{
    delete ui;
    // mThread goes next: its destructor cuts a running exchange short and waits for it.
}

void MainWindow::onDw()
{
    startExchange(Protocol::PreviousPage);
}

void MainWindow::onUp()
{
    startExchange(Protocol::NextPage);
}

void MainWindow::onUD()
{
    startExchange(Protocol::Refresh);
}

void MainWindow::startExchange(int mode)
{
    // A press during an exchange is ignored as a whole: nothing is queued, the running exchange is left alone.
    if (mThread.isRunning())
        return;
    statusBar()->clearMessage();
    mThread.mConn = ui->lineEditConn->text();
    mThread.request(mode);
}

void MainWindow::onResponse(const QString &s)
{
    ui->textBrowser->setHtml(s);
}

void MainWindow::onFailed(MyThread::Failure reason)
{
    // The previous page stays; the status bar says that it is not a fresh answer.
    statusBar()->showMessage(reason == MyThread::NoReply ? tr("No reply from the device")
                                                         : tr("The reply failed its checksum"));
}
