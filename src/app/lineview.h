#pragma once

#include "exchangecontroller.h"

#include <QMap>
#include <QTimer>
#include <QWidget>

#include <memory>

class Line;
class LineTile;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;

// The line view: every device on the line of the main window's string at once, one tile each, polled while the
// view is open. The operator lists the addresses ("1, 5, 7-9", remembered for each line) or has a scan fill them
// in; a click on a tile chooses that device for the main window.
class LineView : public QWidget
{
    Q_OBJECT

public:
    // What a scan asks: the addresses a device may have, each with this first-reply budget.
    static constexpr int ScanFirst = 1;
    static constexpr int ScanLast = 247;
    static constexpr int ScanTimeoutMs = 300;

    explicit LineView(QWidget *parent = nullptr);
    ~LineView() override;

    // Follows the line of conn (the main window's string as pressed or entered); the device conn asks is the main
    // window's and is left to its live view. Another line shows that line's devices.
    void setConnection(const QString &conn);
    QString connection() const { return mConnection; }
    // The line shown; null before the first string.
    std::shared_ptr<Line> line() const { return mLine; }

    // The addresses polled, as the field gives them.
    QList<int> addresses() const { return mAddresses; }
    // Sets the field and applies it (as Enter in it does).
    void setAddressText(const QString &text);
    LineTile *tile(int address) const { return mTiles.value(address); }
    // The line below the field: a scan's progress, a mistake in the field, the last device lost or back.
    QString statusText() const;

    // Asks every address from first to last once and puts those that answered into the field. Polls pause
    // meanwhile. Esc stops it.
    void scan(int first = ScanFirst, int last = ScanLast);
    void stopScan();
    bool isScanning() const { return mScanAddress >= 0; }

signals:
    // A tile was clicked: the main window is to show that device.
    void chosen(int address);
    // Another line is shown (line() changed).
    void lineChanged();
    // A scan has ended, stopped or not.
    void scanEnded();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void applyAddresses();
    void rebuildTiles();
    void layoutTiles();
    void updateTile(int address);
    void updateAll();
    void setStatus(const QString &text);
    void scanNext();
    void onScanEnded(const ExchangeResult &result);
    void finishScan(bool stopped);
    void nameDevice(int address);
    void updatePolling();

    QString mConnection;
    std::shared_ptr<Line> mLine;
    QList<int> mAddresses;
    QMap<int, LineTile *> mTiles;
    int mColumns = 0;

    QLineEdit *mAddressField = nullptr;
    QPushButton *mScanButton = nullptr;
    QLabel *mStatus = nullptr;
    QScrollArea *mScroll = nullptr;
    QWidget *mTileArea = nullptr;
    QGridLayout *mGrid = nullptr;
    QTimer mAgeTimer; // the pages' ages move on by themselves

    ExchangeController mScanner;
    int mScanAddress = -1; // the address a scan asks now; -1: no scan
    int mScanLast = ScanLast;
    QList<int> mFound;
    QString mScanFailure; // why the scan ended early
};
