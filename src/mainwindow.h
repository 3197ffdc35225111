#pragma once

#include "mythread.h"

#include <QMainWindow>

namespace Ui {
class MainWindow;
}

// The operator's only window: a connection field, the device's page and three buttons, each of which runs one
// exchange on the worker. The window holds no state of its own between exchanges.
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
    void onFailed(MyThread::Failure reason);
    void startExchange(int mode);

    MyThread mThread;
    Ui::MainWindow *ui;
};
