/*
 * Watches the devices of one line in a grid of tiles and can scan the line to find them. The
 * address field drives it: applyAddresses() parses the text, remembers it, hands the list to the
 * Line and rebuilds the tiles, which the Line's healthChanged then refreshes one by one. A scan is
 * a chain of signals: scanNext() presses for one address, onScanEnded() judges the result, and the
 * scanner's idle calls scanNext() again until finishScan() writes the finds into the field.
 * Polling and scanning use the same line, so updatePolling() keeps polling off during a scan.
 */
#include "lineview.h"

#include "addresslist.h"
#include "connection.h"
#include "devicehealth.h"
#include "line.h"
#include "linekey.h"
#include "linetile.h"
#include "protocol.h"
#include "remembered.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace {

// A tile and the room around it; the view puts as many side by side as fit.
constexpr int TileWidth = LineTile::Width + 12;

} // namespace

LineView::LineView(QWidget *parent) : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("lineView"));
    setWindowTitle(tr("Line"));
    resize(2 * TileWidth + 60, 440);

    auto *fieldLabel = new QLabel(tr("&Addresses:"), this);
    mAddressField = new QLineEdit(this);
    mAddressField->setObjectName(QStringLiteral("addresses"));
    mAddressField->setPlaceholderText(tr("e.g. 1, 5, 7-9"));
    mAddressField->setToolTip(
        tr("The devices of this line to watch: addresses and ranges from 0 to 255. Enter applies."));
    fieldLabel->setBuddy(mAddressField);
    connect(mAddressField, &QLineEdit::returnPressed, this, &LineView::applyAddresses);
    // Enter emits both signals. The second call finds the addresses unchanged and returns, while
    // leaving the field with Tab or the mouse emits only this one.
    connect(mAddressField, &QLineEdit::editingFinished, this, &LineView::applyAddresses);
    mScanButton = new QPushButton(tr("Scan"), this);
    mScanButton->setObjectName(QStringLiteral("scan"));
    mScanButton->setToolTip(
        tr("Ask every address from %1 to %2 once and list those that answer (Esc stops)").arg(ScanFirst).arg(ScanLast));
    connect(mScanButton, &QPushButton::clicked, this, [this] { isScanning() ? stopScan() : scan(); });

    auto *top = new QHBoxLayout;
    top->addWidget(fieldLabel);
    top->addWidget(mAddressField, 1);
    top->addWidget(mScanButton);

    mStatus = new QLabel(this);
    mStatus->setObjectName(QStringLiteral("lineStatus"));
    mStatus->setTextFormat(Qt::PlainText);
    // Ignoring the text's width lets a long message be cut rather than widen the window;
    // setStatus() repeats it as the tool tip.
    mStatus->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);

    mTileArea = new QWidget;
    mGrid = new QGridLayout(mTileArea);
    mGrid->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    mScroll = new QScrollArea(this);
    QScrollArea *scroll = mScroll;
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff); // the tiles wrap to the width instead
    // The scroll area takes ownership of mTileArea, which was made without a parent.
    scroll->setWidget(mTileArea);
    scroll->viewport()->installEventFilter(this); // the tiles follow the room the viewport has

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(mStatus);
    layout->addWidget(scroll, 1);

    // The ages shown grow without any exchange, so the tiles are refreshed every second.
    mAgeTimer.setInterval(1000);
    connect(&mAgeTimer, &QTimer::timeout, this, &LineView::updateAll);

    mScanner.setDebugLines(false);
    connect(&mScanner, &ExchangeController::ended, this, &LineView::onScanEnded);
    connect(&mScanner, &ExchangeController::idle, this, &LineView::scanNext);
}

LineView::~LineView()
{
    // Closing the window on the way out takes the focus from the field, which would apply it to a view whose
    // members are gone by then.
    disconnect(mAddressField, nullptr, this, nullptr);
    // The scanner's exchange holds a turn of the line: it goes first, then the line (if this view held it last).
    mScanner.setLine(nullptr);
    // The line may be held elsewhere and outlive this view, so its polling is switched off
    // explicitly.
    if (mLine)
        mLine->setPolling(false);
}

void LineView::setConnection(const QString &conn)
{
    const int shown = Connection::parse(conn).adr;
    // The same line with other settings: addresses, tiles and a running scan are kept.
    if (mLine && LineKey::of(conn) == mLine->key()) {
        mConnection = conn;
        mLine->setConnection(conn);
        mLine->setShown(shown);
        return;
    }
    // This must come before mLine is replaced. Stopping a scan stores the addresses found so far
    // under mLine's key, and they belong to the old line.
    stopScan();
    if (mLine) {
        mLine->setPolling(false);
        // The old line may live on; its signals must not update tiles that by then show the new
        // one.
        disconnect(mLine.get(), nullptr, this, nullptr);
    }
    mConnection = conn;
    mLine = Line::forKey(conn);
    mLine->setConnection(conn);
    mLine->setShown(shown);
    mScanner.setLine(mLine.get());
    setWindowTitle(tr("Line %1").arg(Connection::visible(Connection::parse(conn).dev)));

    connect(mLine.get(), &Line::healthChanged, this, &LineView::updateTile);
    connect(mLine.get(), &Line::lost, this, [this](int address, qint64 goneMs) {
        setStatus(tr("Address %1 is lost: no page for %2").arg(address).arg(LineTile::ageText(goneMs)));
    });
    connect(mLine.get(), &Line::back, this, [this](int address, qint64 goneMs) {
        setStatus(tr("Address %1 is back after %2").arg(address).arg(LineTile::ageText(goneMs)));
    });

    const QMap<int, QString> names = Remembered::lineNames(mLine->key());
    for (auto it = names.cbegin(); it != names.cend(); ++it)
        mLine->setName(it.key(), it.value());
    const QString remembered = Remembered::lineAddresses(mLine->key());
    mAddressField->setText(remembered);
    // Set before applyAddresses(), so that an error in the remembered text replaces this message
    // and not the other way round.
    setStatus(remembered.isEmpty() ? tr("List the addresses to watch, or press Scan") : QString());
    // Without this, two lines that both remember "1, 5" would look unchanged to applyAddresses(),
    // and the new Line would never be given its addresses.
    mAddresses.clear();
    applyAddresses();
    emit lineChanged();
}

void LineView::setAddressText(const QString &text)
{
    mAddressField->setText(text);
    // setText() does not emit editingFinished, so the text has to be applied here.
    applyAddresses();
}

QString LineView::statusText() const
{
    return mStatus->text();
}

void LineView::setStatus(const QString &text)
{
    mStatus->setText(text);
    mStatus->setToolTip(text);
}

void LineView::applyAddresses()
{
    if (!mLine)
        return;
    const QString text = mAddressField->text().trimmed();
    QList<int> addresses;
    QString error;
    // Empty text is valid and means no devices. Text that does not parse leaves the former
    // addresses, tiles and polling as they were.
    if (!text.isEmpty() && !AddressList::parse(text, &addresses, &error)) {
        setStatus(tr("Addresses: %1").arg(error));
        return;
    }
    // Unchanged: nothing to do, unless the tiles shown are another line's (a new line with no addresses yet).
    if (addresses == mAddresses && mTiles.size() == addresses.size())
        return;
    mAddresses = addresses;
    // The text is stored as typed, so the operator's own ranges and spacing come back next time. A
    // failed write is only reported: the addresses still apply for now.
    if (!Remembered::setLineAddresses(mLine->key(), text))
        setStatus(tr("The addresses could not be remembered: the settings file cannot be written"));
    // The line gets the list before the tiles are made, because each new tile asks it for that
    // address's health.
    mLine->setAddresses(mAddresses);
    rebuildTiles();
    updatePolling();
}

void LineView::rebuildTiles()
{
    qDeleteAll(mTiles);
    mTiles.clear();
    for (int address : qAsConst(mAddresses)) {
        auto *tile = new LineTile(address, mTileArea);
        connect(tile, &LineTile::clicked, this, &LineView::chosen);
        connect(tile, &LineTile::nameRequested, this, &LineView::nameDevice);
        mTiles.insert(address, tile);
        updateTile(address);
    }
    // layoutTiles() returns early when the column count is the same. It never computes 0, so this
    // forces the new tiles into the grid.
    mColumns = 0;
    layoutTiles();
}

void LineView::layoutTiles()
{
    // TileWidth is 230, so a viewport of 480 pixels gives 470 / 230 = 2 columns. One too narrow
    // for a tile gives 0, raised to 1, which also keeps the divisions below valid.
    const int columns = std::max(1, (mScroll->viewport()->width() - 10) / TileWidth);
    if (columns == mColumns)
        return;
    mColumns = columns;
    int i = 0;
    for (LineTile *tile : qAsConst(mTiles)) {
        mGrid->removeWidget(tile);
        mGrid->addWidget(tile, i / columns, i % columns);
        ++i;
    }
}

void LineView::updateTile(int address)
{
    // The line may report an address that has no tile here; value() then gives null and the report
    // is dropped.
    LineTile *tile = mTiles.value(address);
    if (tile && mLine)
        tile->setHealth(mLine->health(address), QDateTime::currentDateTime());
}

void LineView::updateAll()
{
    for (int address : qAsConst(mAddresses))
        updateTile(address);
}

void LineView::updatePolling()
{
    if (!mLine)
        return;
    // Polling depends on visibility, the scan and the list, so this runs after a change to any of
    // them. The age timer follows visibility alone and goes on during a scan.
    const bool on = isVisible() && !isScanning() && !mAddresses.isEmpty();
    mLine->setPolling(on);
    if (isVisible())
        mAgeTimer.start();
    else
        mAgeTimer.stop();
}

void LineView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    updatePolling();
    // The age timer stood still while the window was hidden, so the tiles are brought up to date
    // at once.
    updateAll();
}

void LineView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    stopScan();
    // stopScan() returns at once when no scan runs, so polling is settled here as well.
    updatePolling();
}

bool LineView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == mScroll->viewport() && event->type() == QEvent::Resize)
        layoutTiles();
    return QWidget::eventFilter(watched, event);
}

void LineView::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape && isScanning()) {
        stopScan();
        return;
    }
    QWidget::keyPressEvent(event);
}

void LineView::scan(int first, int last)
{
    if (!mLine || isScanning())
        return;
    mFound.clear();
    mScanFailure.clear();
    // One before the first address, because scanNext() increments before it asks.
    mScanAddress = first - 1;
    mScanLast = last;
    mScanButton->setText(tr("Stop"));
    // Polling goes off before the first request, so that it does not compete with the scan for the
    // line.
    updatePolling();
    scanNext();
}

void LineView::scanNext()
{
    // This also runs on an idle that follows a stopped scan, which the first test ignores. If the
    // scanner is still busy with an earlier exchange, its idle signal calls again later.
    if (!isScanning() || mScanner.isBusy())
        return;
    // Tested only when idle, so the last address has been judged before the scan finishes.
    if (mScanAddress >= mScanLast) {
        finishScan(false);
        return;
    }
    ++mScanAddress;
    setStatus(tr("Scanning: address %1 of %2\u2026 (Esc stops)").arg(mScanAddress).arg(mScanLast));
    // A silent address costs its whole timeout, so the scan passes one of its own with every
    // request.
    const QString conn =
        Connection::withAddress(mConnection, mScanAddress) + QStringLiteral(";timeout=%1").arg(ScanTimeoutMs);
    mScanner.press(Protocol::Refresh, conn);
}

void LineView::onScanEnded(const ExchangeResult &result)
{
    // A result that arrives after the scan was stopped is not counted.
    if (!isScanning())
        return;
    if (DeviceHealth::judge(mScanAddress, result).answered)
        mFound.append(mScanAddress);
    // A port that does not open will not open for the next address either.
    if (result.error.openFailed()) {
        mScanFailure = result.error.message();
        mScanAddress = mScanLast; // nothing more to ask: the scan ends when the scanner is idle
    }
}

void LineView::stopScan()
{
    if (!isScanning())
        return;
    mScanner.cancel();
    finishScan(true);
}

void LineView::finishScan(bool stopped)
{
    const int at = mScanAddress;
    // The address is kept in at for the message and reset before the calls below, so that
    // updatePolling() finds the scan over and can resume. Stopped at 12 with 3 and 7 found, the
    // text is "Scan stopped at address 12: 2 devices answered before it".
    mScanAddress = -1;
    mScanButton->setText(tr("Scan"));
    QString text;
    if (mFound.isEmpty())
        text = stopped ? tr("Scan stopped at address %1: no device answered before it").arg(at)
                       : tr("Scan: no device answered");
    else if (mFound.size() == 1) // English has no plural forms of its own: one device is said in its own words
        text = stopped ? tr("Scan stopped at address %1: 1 device answered before it").arg(at)
                       : tr("Scan: 1 device answered");
    else
        text = stopped ? tr("Scan stopped at address %1: %n devices answered before it", nullptr, mFound.size()).arg(at)
                       : tr("Scan: %n devices answered", nullptr, mFound.size());
    // A port failure replaces the count in the message, but devices found before it are still
    // listed below.
    if (!mScanFailure.isEmpty())
        text = tr("Scan stopped: %1").arg(mScanFailure);
    // The finds replace the whole list. A scan that found nothing leaves the operator's addresses
    // alone.
    if (!mFound.isEmpty())
        setAddressText(AddressList::format(mFound));
    // Set after setAddressText(), whose own messages would otherwise hide the scan's result.
    setStatus(text);
    updatePolling();
    emit scanEnded();
}

void LineView::nameDevice(int address)
{
    if (!mLine)
        return;
    bool ok = false;
    const QString name =
        QInputDialog::getText(this, tr("Name the device"), tr("A name for address %1 (empty: none):").arg(address),
                              QLineEdit::Normal, mLine->health(address).name(), &ok)
            .trimmed()
            .left(Remembered::MaxNameLength);
    // ok tells Cancel from an empty name: Cancel changes nothing, while OK with an empty or blank
    // text removes the name.
    if (!ok)
        return;
    // The line gets the name first, so the tile shows it even when it cannot be stored.
    mLine->setName(address, name);
    if (!Remembered::setLineName(mLine->key(), address, name))
        setStatus(tr("The name could not be remembered: the settings file cannot be written"));
    updateTile(address);
}
