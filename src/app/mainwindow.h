#pragma once

#include "exchangecontroller.h"
#include "pagedisplay.h"

#include <QElapsedTimer>
#include <QMainWindow>
#include <QTimer>

#include <memory>

class QAction;
class QLabel;
class LiveButton;
class PageActions;
class StatusMessage;

namespace Ui {
class MainWindow;
}

// The operator's only window: a connection field, the device's page and three buttons. When exchanges run is the
// controller's business (press rule, live view, cancel, progress); the window shows what it tells.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // The live-view intervals the menu offers, in ms; 1000 is the default.
    static const QVector<int> &liveIntervals();
    static constexpr int DefaultLiveInterval = ExchangeController::DefaultLiveInterval;

    // For the command line: the field's text at start, and live view on at start.
    void setConnection(const QString &conn);
    void setLive(bool on);
    bool isLive() const { return mController.isLive(); }
    // Sets the interval for this session (never below ExchangeController::MinLiveInterval); remember also stores
    // it for the next start (the menu does).
    void setLiveInterval(int ms, bool remember = false);
    int liveInterval() const { return mController.liveInterval(); }
    // Cuts the running exchange short (Esc); a waiting press is dropped too.
    void cancel();
    // The status bar's progress text for a reply of which bytes have come: "Receiving… 2,048 bytes".
    static QString progressText(int bytes);

private:
    void onDw();
    void onUp();
    void onUD();
    void onResponse(const QString &s);
    void onPage(const QString &html, const QByteArray &frame);
    void onStarted(int mode, const QString &conn, bool live);
    void onFailed(const ExchangeError &error);
    void onIdle();
    void showWaiting();
    void showMessage(const QString &text);
    void settingsWritten(bool ok);
    void updateWarnings();
    void updateFreshness();

    ExchangeController mController;
    Ui::MainWindow *ui;
    std::unique_ptr<PageDisplay> mPageDisplay; // made once the form's browser exists

    // What the pressed string will quietly do, shown from the press until the next one.
    QString mPressWarnings;
    // The string the page shown came from; empty before the first page.
    QString mPageConnection;
    bool mSettingsFailed = false;

    // While a pressed exchange waits for its first byte: how long it has waited, told every second.
    QTimer mWaitTicker;
    QElapsedTimer mWaiting;
    bool mReceiving = false;

    StatusMessage *mMessage = nullptr;
    LiveButton *mLiveButton = nullptr;
    QLabel *mFreshness = nullptr;
    QAction *mWarningMarker = nullptr;
    PageActions *mPageActions = nullptr;
};
