#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "protocol.h"

#include <QShortcut>

#include <utility>

MainWindow::MainWindow(QWidget *parent) : QMainWindow(parent), mThread(nullptr), ui(new Ui::MainWindow)
{
    ui->setupUi(this);
    connect(ui->pushButtonDw, &QAbstractButton::clicked, this, &MainWindow::onDw);
    connect(ui->pushButtonUp, &QAbstractButton::clicked, this, &MainWindow::onUp);
    connect(ui->pushButtonUD, &QAbstractButton::clicked, this, &MainWindow::onUD);
    // Emitted on the worker thread, so delivered queued: the handlers run here, on the GUI thread.
    connect(&mThread, &MyThread::response, this, &MainWindow::onResponse);
    connect(&mThread, &MyThread::failed, this, &MainWindow::onFailed);
    connect(&mThread, &QThread::finished, this, &MainWindow::onFinished);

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
    press(Protocol::PreviousPage);
}

void MainWindow::onUp()
{
    press(Protocol::NextPage);
}

void MainWindow::onUD()
{
    press(Protocol::Refresh);
}

void MainWindow::press(int mode)
{
    const QString conn = ui->lineEditConn->text();
    if (mBusy) {
        // Not lost and not queued up either: only the latest press waits for the running exchange to end.
        mPendingMode = mode;
        mPendingConn = conn;
        return;
    }
    startExchange(mode, conn);
}

void MainWindow::startExchange(int mode, const QString &conn)
{
    statusBar()->clearMessage();
    mBusy = true;
    mThread.mConn = conn;
    mThread.request(mode);
}

void MainWindow::onFinished()
{
    mBusy = false;
    if (mPendingMode == 0)
        return;
    const int mode = std::exchange(mPendingMode, 0);
    startExchange(mode, std::exchange(mPendingConn, QString()));
}

void MainWindow::onResponse(const QString &s)
{
    ui->textBrowser->setHtml(s);
}

void MainWindow::onFailed(const ExchangeError &error)
{
    // The previous page stays; the status bar says why it is not a fresh answer.
    statusBar()->showMessage(error.message());
}
