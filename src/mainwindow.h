#pragma once

#include "mythread.h"

#include <QMainWindow>

namespace Ui {
class MainWindow;
}

// The operator's only window: a connection field, the device's page and three buttons, each of which runs one
// exchange on the worker. A press during an exchange is remembered (the latest only) and runs when it ends.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

private:
    void onDw();
    void onUp();
    void onUD();
    void onResponse(const QString &s);
    void onFailed(const ExchangeError &error);
    void onFinished();
    void press(int mode);
    void startExchange(int mode, const QString &conn);

    MyThread mThread;
    Ui::MainWindow *ui;

    // Set from a start until the worker's thread has finished, which is when the exchange is over.
    bool mBusy = false;
    // The latest press made while busy: its mode (0: none) and the connection string it was made with.
    int mPendingMode = 0;
    QString mPendingConn;
};
