/*
 * Shows one device's health in four labels inside a frame of fixed size. Everything shown passes
 * through setHealth(), which the constructor also calls once with an empty health so that the
 * labels have content to measure. The style sheet and the preview are costly, so setHealth()
 * remembers what they were made from and renews them only on a change. A page goes through
 * Page::decodeFrame(), firstLines() and previewHtml() on its way to the preview. Mouse, keys and
 * menu change nothing here: they emit signals that carry the address.
 */
#include "linetile.h"

#include <QContextMenuEvent>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMenu>

LineTile::LineTile(int address, QWidget *parent) : QFrame(parent), mAddress(address)
{
    setObjectName(QStringLiteral("tile%1").arg(address));
    setFrameShape(QFrame::StyledPanel);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setToolTip(tr("Click to show this device in the main window"));

    mTitle = new QLabel(this);
    QFont bold = mTitle->font();
    bold.setBold(true);
    mTitle->setFont(bold);
    mState = new QLabel(this);
    mState->setObjectName(QStringLiteral("state"));
    mState->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    mDetail = new QLabel(this);
    mDetail->setObjectName(QStringLiteral("detail"));
    mPreview = new QLabel(this);
    mPreview->setObjectName(QStringLiteral("preview"));
    mPreview->setTextFormat(Qt::RichText);
    mPreview->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The page's lines are as long as the device makes them: the tile cuts them, it does not grow.
    mPreview->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // Room for all the preview lines is reserved now, because the height is fixed before the first
    // page arrives.
    mPreview->setMinimumHeight(fontMetrics().lineSpacing() * PreviewLines);
    mDetail->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    mDetail->setTextFormat(Qt::PlainText);

    auto *layout = new QGridLayout(this);
    layout->addWidget(mTitle, 0, 0);
    layout->addWidget(mState, 0, 1);
    layout->addWidget(mDetail, 1, 0, 1, 2);
    layout->addWidget(mPreview, 2, 0, 1, 2);
    // The invalid time keeps the page's age out of the text.
    setHealth(DeviceHealth(address), QDateTime());
    // Its size for good: new texts in its labels then lay out this tile alone, never the grid of all of them.
    setFixedSize(Width, sizeHint().height());
}

QString LineTile::stateText(DeviceHealth::State state)
{
    // There is no default case, so a compiler that checks switches can point out a state that is
    // missing here.
    switch (state) {
    case DeviceHealth::Unknown:
        return tr("not asked yet");
    case DeviceHealth::Answering:
        return tr("answering");
    case DeviceHealth::Slow:
        return tr("slow");
    case DeviceHealth::Failing:
        return tr("failing");
    case DeviceHealth::Lost:
        return tr("lost");
    }
    return QString();
}

QString LineTile::stateColour(DeviceHealth::State state)
{
    switch (state) {
    case DeviceHealth::Answering:
        return QStringLiteral("#2e7d32");
    case DeviceHealth::Slow:
        return QStringLiteral("#ef6c00");
    case DeviceHealth::Failing:
        return QStringLiteral("#c62828");
    case DeviceHealth::Lost:
        return QStringLiteral("#6a1b9a");
    case DeviceHealth::Unknown:
        break;
    }
    // Unknown ends up here, as would a value outside the enum.
    return QStringLiteral("#616161");
}

QString LineTile::ageText(qint64 ms)
{
    // A negative age, as after the clock was set back, counts as 0. Units are cut, not rounded:
    // 119000 ms is 119 s and gives "1 min".
    const qint64 s = std::max<qint64>(0, ms) / 1000;
    if (s < 60)
        return tr("%1 s").arg(s);
    if (s < 3600)
        return tr("%1 min").arg(s / 60);
    if (s < 86400)
        return tr("%1 h").arg(s / 3600);
    return tr("%1 d").arg(s / 86400);
}

QVector<Page::Run> LineTile::firstLines(const QVector<Page::Run> &runs, int lines)
{
    QVector<Page::Run> out;
    // Breaks are counted across runs, since a line may consist of several. With lines = 3,
    // "a\nb\nc\nd" gives "a\nb\nc": the third break ends the text and is itself dropped. If lines
    // is 0 or less the count never matches and the whole text is kept.
    int breaks = 0;
    for (const Page::Run &run : runs) {
        Page::Run kept{run.code, QString()};
        for (const QChar c : run.text) {
            if (c == QLatin1Char('\n') && ++breaks == lines) {
                out.append(kept);
                return out;
            }
            kept.text.append(c);
        }
        out.append(kept);
    }
    return out;
}

QString LineTile::previewHtml(const QVector<Page::Run> &runs)
{
    QString html;
    for (const Page::Run &run : runs) {
        // Escaping must come first, or it would turn the & of each &nbsp; and the < of each <br>
        // into visible text. "a <b" becomes "a &lt;b", then "a&nbsp;&lt;b". The no-break spaces
        // keep columns aligned, where HTML would fold several blanks into one.
        QString text = run.text.toHtmlEscaped();
        text.replace(QLatin1Char(' '), QStringLiteral("&nbsp;"));
        text.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
        // Text with code 0 gets no span and so keeps the label's own colours.
        if (run.code == 0) {
            html += text;
            continue;
        }
        const Page::Colours colours = Page::colours(run.code);
        // All three values go into one arg() call, which replaces in a single pass: a "%1" within
        // the page's text stays as it is. Chained calls would substitute into it.
        html += QStringLiteral("<span style=\"color:%1;background-color:%2\">%3</span>")
                    .arg(Page::colourName(colours.foreground), Page::colourName(colours.background), text);
    }
    return QStringLiteral("<div style=\"font-family:monospace\">%1</div>").arg(html);
}

void LineTile::setHealth(const DeviceHealth &health, const QDateTime &now)
{
    const QString name = health.name();
    mTitle->setText(name.isEmpty() ? tr("Address %1").arg(mAddress)
                                   : tr("Address %1 \u00b7 %2").arg(mAddress).arg(name));
    const DeviceHealth::State state = health.state();
    mStateWords = stateText(state);
    // Colour and words: the colour alone says nothing to a colour-blind operator or on a grey screen.
    mState->setText(QStringLiteral("<span style=\"color:%1\">\u25cf</span> %2")
                        .arg(stateColour(state), mStateWords.toHtmlEscaped()));
    // A style sheet repolishes the tile and every label in it: set only when the colour changes.
    if (state != mShownState || styleSheet().isEmpty()) {
        // mShownState starts as Unknown, so a first health in that state is no change; the test
        // for an empty style sheet lets it through. The LineTile selector keeps the border off the
        // labels inside.
        mShownState = state;
        setStyleSheet(QStringLiteral("LineTile { border: 2px solid %1; border-radius: 3px; }").arg(stateColour(state)));
    }

    // Three short lines, so that a tile's width holds them: the page's age and the last latency, the latencies of
    // the last pages, the counts.
    QStringList lines;
    QStringList first;
    if (health.lastPageTime().isValid() && now.isValid())
        first << tr("page %1 ago").arg(ageText(health.lastPageTime().msecsTo(now)));
    if (health.lastLatencyMs() >= 0)
        first << tr("%1 ms").arg(health.lastLatencyMs());
    // A line is added even when it is empty. The label thus always has three lines, which matches
    // the height fixed in the constructor and keeps each value in its place.
    lines << first.join(QStringLiteral(" \u00b7 "));
    lines << (health.medianLatencyMs() >= 0
                  ? tr("median %1 ms, p95 %2 ms").arg(health.medianLatencyMs()).arg(health.p95LatencyMs())
                  : QString());
    const int pages = health.count(QStringLiteral("page"));
    // Whatever did not end as "page" counts as failed: 10 exchanges with 8 pages show "8 pages, 2
    // failed".
    const int failed = health.exchanges() - pages;
    lines << (health.exchanges() > 0 ? tr("%1 pages, %2 failed").arg(pages).arg(failed) : QString());
    mDetail->setText(lines.join(QLatin1Char('\n')));

    QString tip = tr("Click to show this device in the main window");
    if (!health.lastFailure().isEmpty())
        tip += QLatin1Char('\n') + tr("Last failure: %1").arg(health.lastFailure());
    setToolTip(tip);

    // Before the first page both byte arrays are empty and compare equal; the label's empty text
    // then lets "no page yet" be set.
    if (health.lastPage() != mShownPage || mPreview->text().isEmpty()) {
        mShownPage = health.lastPage();
        if (mShownPage.isEmpty()) {
            mPreview->setText(QStringLiteral("<i>%1</i>").arg(tr("no page yet").toHtmlEscaped()));
        } else {
            const QVector<Page::Run> runs = Page::decodeFrame(mShownPage.constData(), mShownPage.size());
            // The runs are cut before they become HTML, so no tag or entity can be split.
            mPreview->setText(previewHtml(firstLines(runs, PreviewLines)));
        }
    }
}

QString LineTile::stateLabel() const
{
    return mStateWords;
}

QString LineTile::detailText() const
{
    return mDetail->text();
}

QString LineTile::previewText() const
{
    return mPreview->text();
}

void LineTile::mouseReleaseEvent(QMouseEvent *event)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    const QPoint at = event->position().toPoint();
#else
    const QPoint at = event->pos();
#endif
    // The tile holds the mouse from press to release, so a release can arrive from outside it.
    // Dragging off the tile before letting go cancels the click.
    if (event->button() == Qt::LeftButton && rect().contains(at))
        emit clicked(mAddress);
    QFrame::mouseReleaseEvent(event);
}

void LineTile::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
        emit clicked(mAddress);
        // Returning without the base class keeps the key from travelling on to the parent widget.
        return;
    }
    QFrame::keyPressEvent(event);
}

void LineTile::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu menu(this);
    menu.addAction(tr("Show in the main window"), this, [this] { emit clicked(mAddress); });
    menu.addAction(tr("Name\u2026"), this, [this] { emit nameRequested(mAddress); });
    // exec() returns only when the menu closes, so the menu can live on the stack while its
    // actions run.
    menu.exec(event->globalPos());
}
