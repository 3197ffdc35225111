// End to end: the real quilvex window and the real quilvex-device, on a virtual X display the test starts for
// itself, driven the way an operator would, with the mouse and the keys via xdotool.

#include "devicefixture.h"
#include "protocol.h"

#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/prctl.h>

namespace {

// A process that the kernel ends when the test does, however the test ends (a crash, CTest's timeout), so that no
// X server outlives it.
class ChildProcess : public QProcess
{
public:
    ChildProcess()
    {
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
        setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
#endif
    }

#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
protected:
    void setupChildProcess() override
    {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    }
#endif
};

// The window's fixed layout, in window coordinates.
const QRect display(10, 40, 261, 171);
// The left part of the status bar, where its message stands.
const QRect statusMessage(0, 230, 300, 20);
const QPoint connectionField(240, 22);
const QPoint buttonPrevious(280 + 45, 130 + 12);
const QPoint buttonNext(380 + 45, 130 + 12);
const QPoint buttonRefresh(280 + 95, 160 + 12);

struct Press {
    int mode;
    QPoint button; // clicked when the row uses the mouse
    QString key;   // pressed when it uses the keys
};

// Runs a helper program to its end; true when it succeeded. Its stdout goes to out when given.
// Asks a process to end, and ends it when it does not.
void endProcess(QProcess &process)
{
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(2000);
    }
}

bool tool(const QString &program, const QStringList &args, QByteArray *out = nullptr)
{
    QProcess process;
    process.start(program, args);
    if (!process.waitForFinished(10000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        qWarning("%s %s failed: %s", qPrintable(program), qPrintable(args.join(QLatin1Char(' '))),
                 process.readAllStandardError().constData());
        process.kill();
        process.waitForFinished(1000);
        return false;
    }
    if (out)
        *out = process.readAllStandardOutput();
    return true;
}

int countPixels(const QImage &image, bool (*match)(QRgb))
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            n += match(image.pixel(x, y)) ? 1 : 0;
    }
    return n;
}

int differingPixels(const QImage &a, const QImage &b)
{
    if (a.isNull() || b.isNull() || a.size() != b.size())
        return 0; // a failed grab shows no change
    int n = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x)
            n += a.pixel(x, y) != b.pixel(x, y) ? 1 : 0;
    }
    return n;
}

bool blue(QRgb c)
{
    return qBlue(c) > 180 && qRed(c) < 90 && qGreen(c) < 90;
}

bool green(QRgb c)
{
    return qGreen(c) > 100 && qRed(c) < 70 && qBlue(c) < 70;
}

} // namespace

class TestEndToEnd : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir mDir;
    QString mWindow; // the window's X id, as xdotool gives it
    ChildProcess mXvfb;

    // An area of the window (the display, unless told) as it is on screen now.
    QImage grabDisplay(const QRect &area = display)
    {
        const QString file = mDir.filePath(QStringLiteral("shot.png"));
        QFile::remove(file);
        if (!tool(QStringLiteral("import"), {QStringLiteral("-window"), mWindow, file}))
            return QImage();
        return QImage(file).copy(area).convertToFormat(QImage::Format_RGB32);
    }

    // The display once it has stopped changing (two grabs in a row agree), or a null image after ms.
    QImage settledDisplay(int ms = 10000)
    {
        QImage last = grabDisplay();
        QImage settled;
        (void)QTest::qWaitFor(
            [&] {
                const QImage now = grabDisplay();
                if (!now.isNull() && now == last)
                    settled = now;
                last = now;
                return !settled.isNull();
            },
            ms);
        return settled;
    }

    // Waits for the tool's window to show and keeps its id in mWindow; says what went wrong when it does not.
    bool findWindow(QProcess &quilvex)
    {
        const QString pid = QString::number(quilvex.processId());
        QElapsedTimer clock;
        clock.start();
        (void)QTest::qWaitFor(
            [&] {
                QProcess search;
                search.start(QStringLiteral("xdotool"),
                             {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"), pid,
                              QStringLiteral("--name"), QStringLiteral("^Quilvex$")});
                search.waitForFinished(5000);
                mWindow =
                    QString::fromLatin1(search.readAllStandardOutput()).split(QLatin1Char('\n')).first().trimmed();
                return !mWindow.isEmpty() || quilvex.state() != QProcess::Running;
            },
            20000);
        if (mWindow.isEmpty()) {
            qWarning("the Quilvex window did not show up within %lld ms (tool %s, its stderr: %s)", clock.elapsed(),
                     quilvex.state() == QProcess::Running ? "running" : "ended",
                     quilvex.readAllStandardError().constData());
        }
        return !mWindow.isEmpty();
    }

    bool xdotool(const QStringList &args) { return tool(QStringLiteral("xdotool"), args); }

    bool click(const QPoint &at)
    {
        return xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), mWindow, QString::number(at.x()),
                        QString::number(at.y()), QStringLiteral("click"), QStringLiteral("1")});
    }

private slots:
    // A display of the test's own. Xvfb picks a free display number itself and writes it to its stdout (the
    // file descriptor given to -displayfd) once it is up, so no other test or X server can take it in between;
    // the test then waits until a client can connect before it goes on.
    void initTestCase()
    {
        for (const char *program : {"xdotool", "import"}) {
            QVERIFY2(
                !QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty(),
                qPrintable(QStringLiteral("%1 is missing (scripts/setup installs it)").arg(QLatin1String(program))));
        }
        mXvfb.start(QStringLiteral(QUILVEX_XVFB),
                    {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                     QStringLiteral("800x600x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                     // Without it the server resets whenever its last client leaves (between two scenarios), and a
                     // client that connects during the reset is turned away.
                     QStringLiteral("-noreset")});
        QVERIFY2(mXvfb.waitForStarted(10000), qPrintable(mXvfb.errorString()));
        QVERIFY2(QTest::qWaitFor([this] { return mXvfb.canReadLine() || mXvfb.state() != QProcess::Running; }, 30000),
                 "Xvfb did not say which display it took");
        bool ok = false;
        const int number = mXvfb.readLine().trimmed().toInt(&ok);
        QVERIFY2(
            ok,
            qPrintable(
                QStringLiteral("Xvfb gave no display: %1").arg(QString::fromLocal8Bit(mXvfb.readAllStandardError()))));
        qputenv("DISPLAY", ":" + QByteArray::number(number));
        QVERIFY2(QTest::qWaitFor(
                     [] {
                         QProcess probe;
                         probe.start(QStringLiteral("xdotool"), {QStringLiteral("getdisplaygeometry")});
                         return probe.waitForFinished(5000) && probe.exitStatus() == QProcess::NormalExit &&
                                probe.exitCode() == 0;
                     },
                     10000),
                 "no client could connect to the virtual display");

        QVERIFY(mDir.isValid());
    }

    void cleanupTestCase()
    {
        mXvfb.terminate();
        if (!mXvfb.waitForFinished(5000)) {
            mXvfb.kill();
            mXvfb.waitForFinished(2000);
        }
    }

    void operatorSession_data()
    {
        QTest::addColumn<bool>("serial");
        QTest::addColumn<int>("address");
        QTest::addColumn<bool>("keys");
        QTest::newRow("tcp, mouse") << false << 42 << false;
        QTest::newRow("pseudo-terminal, keys") << true << 127 << true;
    }

    // The operator types the device into the connection field and presses ">", "<", "<>": the device sees
    // exactly those three requests for the typed address, the tool reports one run each, and the display
    // turns from the blank start page to the device's coloured page, changing with every reply.
    void operatorSession()
    {
        QFETCH(bool, serial);
        QFETCH(int, address);
        QFETCH(bool, keys);

        DeviceFixture device;
        QVERIFY(device.start(DeviceFixture::lineArgs(serial) +
                             QStringList{QStringLiteral("--address"), QString::number(address)}));
        const QString conn = QStringLiteral("dev=%1;adr=%2").arg(device.dev()).arg(address);

        QProcess quilvex;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
        quilvex.setProcessEnvironment(env);
        quilvex.setProcessChannelMode(QProcess::SeparateChannels);
        quilvex.start(QStringLiteral(QUILVEX_BIN), QStringList());
        QVERIFY(quilvex.waitForStarted(5000));
        auto stop = qScopeGuard([&quilvex] { endProcess(quilvex); });

        QVERIFY(findWindow(quilvex));
        auto forget = qScopeGuard([this] { mWindow.clear(); });
        QByteArray geometry;
        QVERIFY(tool(QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"), mWindow}, &geometry));
        QVERIFY2(geometry.contains("480x250"), geometry.constData());

        // The window may be mapped before it has painted: wait until two grabs agree.
        const QImage blank = settledDisplay();
        QVERIFY(!blank.isNull());

        QVERIFY(click(connectionField));
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("ctrl+a")}));
        QVERIFY(xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("5"), conn}));

        const QVector<Press> presses = {
            {Protocol::NextPage, buttonNext, QStringLiteral("Next")},
            {Protocol::PreviousPage, buttonPrevious, QStringLiteral("Prior")},
            {Protocol::Refresh, buttonRefresh, QStringLiteral("F5")},
        };
        QStringList expected;
        QImage shown = blank;
        for (const Press &press : presses) {
            expected << QStringLiteral("rx ") +
                            QString::fromLatin1(Protocol::requestFrame(address, press.mode).toHex(' '));
            if (keys)
                QVERIFY(xdotool({QStringLiteral("key"), press.key}));
            else
                QVERIFY(click(press.button));
            // Each reply changes the page (its exchange counter at least). The next press may come while the
            // worker is still winding down: the window keeps it and runs it when the exchange is over.
            // The message is built on success too, so it must not consume the tool's stdout read below.
            QTRY_VERIFY2_WITH_TIMEOUT(differingPixels(grabDisplay(), shown) > 20,
                                      qPrintable(QStringLiteral("device log:\n%1\ntool stderr:\n%2")
                                                     .arg(device.log().join(QLatin1Char('\n')),
                                                          QString::fromLocal8Bit(quilvex.readAllStandardError()))),
                                      10000);
            const QImage now = settledDisplay();
            QVERIFY(!now.isNull());
            shown = now;
        }

        QCOMPARE(device.logLines(QStringLiteral("rx ")), expected);
        QCOMPARE(device.logLines(QStringLiteral("drop ")), QStringList());
        QCOMPARE(device.logLines(QStringLiteral("tx ")).size(), 3);
        QByteArray out;
        QTRY_COMPARE_WITH_TIMEOUT(out += quilvex.readAllStandardOutput(), QByteArray("run\nrun\nrun\n"), 3000);

        QVERIFY(differingPixels(shown, blank) > 500);
        QVERIFY2(countPixels(shown, blue) > 50, "no blue text on the display");
        QVERIFY2(countPixels(shown, green) > 50, "no green text on the display");
        QCOMPARE(quilvex.state(), QProcess::Running);
    }

    // Live view, a press during it and Esc, with the real tool and device: quilvex --live polls a device that
    // drips its replies (a few seconds each); ">" pressed during a refresh goes out when that refresh has ended,
    // before the next one; Esc during the ">" exchange cuts it short, and the refreshes go on. The tool's frame
    // trace (--trace) and the device's log tell what happened.
    void liveViewPressAndCancel()
    {
        DeviceFixture device;
        QVERIFY(
            device.start(DeviceFixture::lineArgs(false) + QStringList{QStringLiteral("--drip"), QStringLiteral("20")}));
        const QString conn = QStringLiteral("dev=%1;adr=127").arg(device.dev());
        QTemporaryDir config;
        QVERIFY(config.isValid());

        QProcess quilvex;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
        quilvex.setProcessEnvironment(env);
        quilvex.start(QStringLiteral(QUILVEX_BIN),
                      {QStringLiteral("--live=200"), QStringLiteral("--trace"), QStringLiteral("--connect"), conn});
        QVERIFY(quilvex.waitForStarted(5000));
        auto stop = qScopeGuard([&quilvex] { endProcess(quilvex); });

        QString window;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                QByteArray found;
                tool(QStringLiteral("xdotool"),
                     {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                      QString::number(quilvex.processId()), QStringLiteral("--name"), QStringLiteral("^Quilvex$")},
                     &found);
                window = QString::fromLatin1(found).split(QLatin1Char('\n')).constFirst().trimmed();
                return !window.isEmpty();
            }(),
            20000);
        // Keys go to the focused window: click into it first (the connection field; the click changes nothing).
        QVERIFY(xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), window,
                         QString::number(connectionField.x()), QString::number(connectionField.y()),
                         QStringLiteral("click"), QStringLiteral("1")}));

        QString trace;
        auto traced = [&](const QString &what, int from) {
            trace += QString::fromLocal8Bit(quilvex.readAllStandardError());
            return trace.indexOf(what, from);
        };
        const QString refresh = QStringLiteral(" tx 7f 42 00 70 b8");
        const QString next = QStringLiteral(" tx 7f 42 01 b1 78");
        // Live view refreshes from the start; on a loaded machine the first one may take a while to show.
        QTRY_VERIFY2_WITH_TIMEOUT(
            traced(refresh, 0) >= 0,
            qPrintable(
                QStringLiteral("no refresh traced; tool %1, stderr \"%2\", device log:\n%3")
                    .arg(quilvex.state() == QProcess::Running ? QStringLiteral("running") : QStringLiteral("ended"),
                         trace, device.log().join(QLatin1Char('\n')))),
            30000);
        // A refresh is dripping in now: ">" waits for it to end, then goes before the next refresh.
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("--window"), window, QStringLiteral("Next")}));
        QTRY_VERIFY_WITH_TIMEOUT(traced(next, 0) >= 0, 20000);
        const int pressAt = traced(next, 0);
        QCOMPARE(trace.indexOf(refresh, trace.indexOf(refresh) + 1, Qt::CaseSensitive) < 0 ||
                     trace.indexOf(refresh, trace.indexOf(refresh) + 1) > pressAt,
                 true);

        // Esc while ">" is dripping in: cut short, then live view goes on.
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("--window"), window, QStringLiteral("Escape")}));
        QTRY_VERIFY_WITH_TIMEOUT(traced(QStringLiteral(" cancelled\n"), pressAt) >= 0, 5000);
        const int cancelAt = traced(QStringLiteral(" cancelled\n"), pressAt);
        QVERIFY2(trace.mid(pressAt, cancelAt - pressAt).count(QStringLiteral(" rx ")) == 0, qPrintable(trace));
        QTRY_VERIFY_WITH_TIMEOUT(traced(refresh, cancelAt) >= 0, 10000);

        const QStringList requests = device.logLines(QStringLiteral("rx "));
        QVERIFY(requests.size() >= 3);
        QCOMPARE(requests.at(0), QStringLiteral("rx 7f 42 00 70 b8"));
        QCOMPARE(requests.at(1), QStringLiteral("rx 7f 42 01 b1 78"));
        QCOMPARE(requests.at(2), QStringLiteral("rx 7f 42 00 70 b8"));
        // No "ir=" line: the refreshes succeeded and the cut-short exchange reports nothing.
        QVERIFY(!quilvex.readAllStandardOutput().contains("ir="));
        QCOMPARE(quilvex.state(), QProcess::Running);
    }

    // Enter in the connection field asks for the page, and the status bar shows that something is going on long
    // before the reply: the device holds each reply back 2 s, and the message changes while it still has sent
    // nothing.
    void enterShowsBusyAtOnce()
    {
        DeviceFixture device;
        QVERIFY(device.start(DeviceFixture::lineArgs(false) +
                             QStringList{QStringLiteral("--delay"), QStringLiteral("2000")}));
        QProcess quilvex;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
        quilvex.setProcessEnvironment(env);
        quilvex.start(QStringLiteral(QUILVEX_BIN),
                      {QStringLiteral("--connect"), QStringLiteral("dev=%1;adr=127").arg(device.dev())});
        QVERIFY(quilvex.waitForStarted(5000));
        auto stop = qScopeGuard([&quilvex] { endProcess(quilvex); });
        QVERIFY(findWindow(quilvex));
        auto forget = qScopeGuard([this] { mWindow.clear(); });
        const QImage blank = settledDisplay();
        const QImage hint = grabDisplay(statusMessage);
        QVERIFY(!hint.isNull());

        QVERIFY(click(connectionField));
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("Return")}));
        QTRY_VERIFY_WITH_TIMEOUT(differingPixels(grabDisplay(statusMessage), hint) > 20, 5000);
        QVERIFY2(device.logLines(QStringLiteral("tx ")).isEmpty(), "the reply came before anything showed");
        QVERIFY(device.waitForLog(QStringLiteral("rx 7f 42 00 70 b8"), false, 5000));
        QTRY_VERIFY_WITH_TIMEOUT(differingPixels(grabDisplay(), blank) > 500, 10000);
        QCOMPARE(device.logLines(QStringLiteral("rx ")), QStringList{QStringLiteral("rx 7f 42 00 70 b8")});
    }
};

QTEST_GUILESS_MAIN(TestEndToEnd)
#include "e2e.moc"
