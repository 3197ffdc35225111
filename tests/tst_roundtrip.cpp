// Recording and replay end to end: the real quilvex-cli records against the real stand-in device with each of its
// faults, the real quilvex-device serves that recording, and quilvex-cli against it says the same pages, messages
// and exit statuses; the window records through the same controller and shows the same page from the replay. Also
// what a recording that is cut off, a file that is no recording and a disk that fills up come to.
#include "devicefixture.h"
#include "exchangecontroller.h"
#include "operatorwindow.h"
#include "pageactions.h"
#include "recorder.h"
#include "recording.h"

#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <csignal>
#include <functional>
#include <memory>

#include <sys/resource.h>

namespace {

struct Run {
    QByteArray out;
    QByteArray err;
    int status = -1;
};

// The real quilvex-cli with args; launcher, when given, runs it (a shell that sets a limit first, say).
Run runCli(const QStringList &args, const QStringList &launcher = {})
{
    QProcess p;
    const QStringList all = launcher + QStringList{QStringLiteral(QUILVEX_CLI_BIN)} + args;
    p.start(all.first(), all.mid(1));
    Run r;
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return r;
}

// Messages name the device's endpoint, which differs between the recording device and the replaying one.
QByteArray anyDevice(QByteArray text, const DeviceFixture &device)
{
    return text.replace(device.dev().toUtf8(), "DEVICE");
}

QVector<Recording::Exchange> readRecording(const QString &path, QString *error = nullptr)
{
    Recording::Header header;
    QVector<Recording::Exchange> exchanges;
    QString why;
    if (!RecordingReader::readAll(path, &header, &exchanges, &why) && error)
        *error = why;
    return exchanges;
}

// The file size limit is lowered while this lives, with SIGXFSZ ignored so that a write past it fails instead.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(qint64 bytes)
    {
        mPrevious = std::signal(SIGXFSZ, SIG_IGN);
        mOk = ::getrlimit(RLIMIT_FSIZE, &mSaved) == 0;
        rlimit limit = mSaved;
        limit.rlim_cur = rlim_t(bytes);
        mOk = mOk && ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &mSaved);
        std::signal(SIGXFSZ, mPrevious);
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;
    bool ok() const { return mOk; }

private:
    rlimit mSaved{};
    void (*mPrevious)(int) = nullptr;
    bool mOk = false;
};

// F9 as the operator presses it, wherever the focus is in the window.
bool f9(QWidget *window)
{
    // Window-wide keys need an active window; a dialog that has just closed may leave none.
    QApplication::setActiveWindow(window);
    if (!QTest::qWaitForWindowActive(window))
        return false;
    QWidget *focus = QApplication::focusWidget();
    QTest::keyClick(focus ? focus : window, Qt::Key_F9);
    return true;
}

} // namespace

class TestRoundTrip : public QObject
{
    Q_OBJECT

    QTemporaryDir mDir;

    QString connectTo(const DeviceFixture &device) const { return QStringLiteral("dev=%1;adr=127").arg(device.dev()); }

private slots:
    void initTestCase()
    {
        QVERIFY(mDir.isValid());
        QSettings(QStringLiteral("Quilvex"), QStringLiteral("quilvex")).clear();
    }

    void cli_data()
    {
        QTest::addColumn<QStringList>("faults");
        QTest::addColumn<int>("status");      // of each exchange; -1: whatever the recording came to
        QTest::addColumn<QString>("outcome"); // empty: whatever the recording came to
        QTest::addColumn<QStringList>("cliArgs");
        QTest::addColumn<QStringList>("replayArgs");
        const QStringList none;
        const auto args = [](const char *text) { return QString::fromLatin1(text).split(QLatin1Char(' ')); };
        QTest::newRow("none") << QStringList() << 0 << "page" << none << none;
        QTest::newRow("delay") << args("--delay 400") << 0 << "page" << none << none;
        QTest::newRow("drip") << args("--drip 4") << 0 << "page" << none << none;
        QTest::newRow("pause in the middle") << args("--pause-mid 60") << 0 << "page" << none << none;
        QTest::newRow("bad checksum") << args("--bad-crc") << 3 << "BadChecksum" << none << none;
        QTest::newRow("silence") << args("--silent") << 1 << "NoReply" << none << none;
        QTest::newRow("hang-up") << args("--hang-up") << 1 << "ConnectionClosed" << none << none;
        QTest::newRow("another address") << args("--address 5") << 1 << "NoReply" << none << none;
        // A byte every 90 to 99 ms is inside the tool's silence limit of 100 ms, just: a byte read late is a gap
        // over it in the recording, which the replay must not play as silence. A short page keeps these quick.
        QTest::newRow("drip 90") << args("--drip 90 --oversize 10") << -1 << QString() << none << none;
        QTest::newRow("drip 95") << args("--drip 95 --oversize 10") << -1 << QString() << none << none;
        QTest::newRow("drip 99") << args("--drip 99 --oversize 10") << -1 << QString() << none << none;
        QTest::newRow("too long") << args("--oversize 20000") << -1 << "ReplyTooLong" << none << none;
        QTest::newRow("hang-up after 2 s")
            << args("--hang-up --delay 2000") << 1 << "ConnectionClosed" << args("--timeout 4000") << none;
        QTest::newRow("--speed 0.5") << args("--delay 200 --drip 30 --oversize 10") << 0 << "page" << none
                                     << args("--speed 0.5");
        // A reply still coming when the client's deadline cut it: it is still coming at the replay's deadline.
        QTest::newRow("--max-time") << args("--drip 50 --oversize 200") << -1 << "StillComing"
                                    << args("--max-time 1000") << none;
        QTest::newRow("--speed 4") << args("--delay 400 --drip 20 --oversize 10") << 0 << "page" << none
                                   << args("--speed 4");
    }

    // Two exchanges recorded with --record (refresh, then next, appended to the same file) and the same two
    // against the device replaying that file: the same pages byte for byte, the same messages and statuses, and,
    // recorded again, the same lengths and endings, a hang-up no sooner than it came.
    void cli()
    {
        QFETCH(QStringList, faults);
        QFETCH(int, status);
        QFETCH(QString, outcome);
        QFETCH(QStringList, cliArgs);
        QFETCH(QStringList, replayArgs);
        const QString file = mDir.filePath(QStringLiteral("%1.jsonl").arg(QString::fromUtf8(QTest::currentDataTag())));
        QFile::remove(file);
        const QStringList commands{QStringLiteral("refresh"), QStringLiteral("next")};
        // The budget is short so that silence ends soon; the replay keeps it, since the replaying device is as
        // silent as the recorded one was.
        const QStringList common = QStringList{QStringLiteral("--timeout"), QStringLiteral("800"),
                                               QStringLiteral("--color"), QStringLiteral("never")} +
                                   cliArgs;

        QVector<Run> recorded;
        QString recordedDev;
        {
            DeviceFixture device;
            QVERIFY(device.start(DeviceFixture::lineArgs(false) + faults + QStringList{QStringLiteral("--quiet")}));
            recordedDev = device.dev();
            for (const QString &command : commands) {
                Run r = runCli(common + QStringList{QStringLiteral("-c"), connectTo(device), QStringLiteral("--record"),
                                                    file, command});
                r.err = anyDevice(r.err, device);
                if (status >= 0)
                    QCOMPARE(r.status, status);
                recorded << r;
            }
        }
        const QVector<Recording::Exchange> exchanges = readRecording(file);
        QCOMPARE(exchanges.size(), commands.size());
        for (int i = 0; i < exchanges.size(); ++i) {
            const Recording::Exchange &e = exchanges.at(i);
            if (!outcome.isEmpty())
                QCOMPARE(Recording::outcomeText(e.outcome), outcome);
            QCOMPARE(e.mode, i == 0 ? 3 : 2);
            // What the operator was told is what the recording keeps.
            if (e.isPage()) {
                QVERIFY(e.message.isEmpty());
                QVERIFY(!e.chunks.isEmpty());
                QVERIFY(recorded.at(i).err.isEmpty());
            } else {
                QVERIFY(!e.message.isEmpty());
                QCOMPARE(recorded.at(i).err,
                         "quilvex-cli: " + e.message.toUtf8().replace(recordedDev.toUtf8(), "DEVICE") + '\n');
            }
        }
        // (A drip close to the silence limit may have been cut by it: then fewer bytes came.)
        if (faults.contains(QStringLiteral("--drip")) && exchanges.first().isPage())
            QVERIFY2(exchanges.first().chunks.size() > 10, "each byte came on its own, and is kept so");
        if (faults.startsWith(QStringLiteral("--pause-mid"))) {
            const QVector<Recording::Chunk> &chunks = exchanges.first().chunks;
            QVERIFY(chunks.size() >= 2);
            QVERIFY2(chunks.last().atMs - chunks.first().atMs >= 50, "the pause is in the offsets");
        }

        const QString again = file + QStringLiteral(".again");
        QFile::remove(again);
        DeviceFixture replaying;
        QVERIFY(replaying.start(DeviceFixture::lineArgs(false) + QStringList{QStringLiteral("--replay"), file} +
                                replayArgs));
        for (int i = 0; i < commands.size(); ++i) {
            Run r = runCli(common + QStringList{QStringLiteral("-c"), connectTo(replaying), QStringLiteral("--record"),
                                                again, commands.at(i)});
            r.err = anyDevice(r.err, replaying);
            QCOMPARE(r.status, recorded.at(i).status);
            QCOMPARE(r.out, recorded.at(i).out);
            QCOMPARE(r.err, recorded.at(i).err);
        }
        const QVector<Recording::Exchange> replayed = readRecording(again);
        QCOMPARE(replayed.size(), exchanges.size());
        for (int i = 0; i < exchanges.size(); ++i) {
            QCOMPARE(Recording::endingText(replayed.at(i).ending), Recording::endingText(exchanges.at(i).ending));
            // A cut reply's length is what came before the client's deadline, which the replay does not move.
            if (exchanges.at(i).ending != Recording::Ending::Cut)
                QCOMPARE(replayed.at(i).replyLength(), exchanges.at(i).replyLength());
            if (exchanges.at(i).ending == Recording::Ending::HangUp)
                QVERIFY2(
                    replayed.at(i).endMs >= exchanges.at(i).endMs - 100,
                    qPrintable(
                        QStringLiteral("%1 ms, recorded %2").arg(replayed.at(i).endMs).arg(exchanges.at(i).endMs)));
        }
        QVERIFY2(replaying.logLines(QStringLiteral("warning: ")).isEmpty(),
                 qPrintable(replaying.log().join(QLatin1Char('\n'))));

        // Read without a device: each page after its time line, each failure's message with its time.
        const Run read = runCli({QStringLiteral("--replay"), file, QStringLiteral("--color"), QStringLiteral("never")});
        QCOMPARE(read.status, 0);
        QByteArray pages;
        QByteArray messages;
        for (int i = 0; i < exchanges.size(); ++i) {
            const QByteArray time = exchanges.at(i).time.toString(Qt::ISODateWithMs).toUtf8();
            if (exchanges.at(i).isPage())
                pages += "--- " + time + '\n' + recorded.at(i).out;
            else
                messages += "quilvex-cli: " + exchanges.at(i).time.toString(QStringLiteral("HH:mm:ss.zzz ")).toUtf8() +
                            exchanges.at(i).message.toUtf8() + '\n';
        }
        // The second run's first line is marked between the two runs' exchanges.
        const QStringList runs = QString::fromUtf8(read.out).split(
            QRegularExpression(QStringLiteral("--- recording started \\S+ by quilvex-cli \\S+ \\(line 3\\)\n")));
        QCOMPARE(runs.size(), 2);
        QCOMPARE(runs.join(QString()).toUtf8(), pages);
        QCOMPARE(read.err, messages);
    }

    // --format json has a line for every exchange, failures included, as a live --watch has.
    void replayJsonKeepsFailures()
    {
        const QString file = mDir.filePath(QStringLiteral("mixed.jsonl"));
        QFile::remove(file);
        {
            DeviceFixture device;
            QVERIFY(device.start(DeviceFixture::lineArgs(false) + QStringList{QStringLiteral("--quiet")}));
            QCOMPARE(runCli({QStringLiteral("-c"), connectTo(device), QStringLiteral("--record"), file}).status, 0);
            QCOMPARE(runCli({QStringLiteral("-c"), connectTo(device) + QStringLiteral(";adr=9"),
                             QStringLiteral("--timeout"), QStringLiteral("300"), QStringLiteral("--record"), file})
                         .status,
                     1);
        }
        const Run read = runCli({QStringLiteral("--replay"), file, QStringLiteral("--format"), QStringLiteral("json")});
        QCOMPARE(read.status, 0);
        const QList<QByteArray> lines = read.out.trimmed().split('\n');
        QCOMPARE(lines.size(), 2);
        const QJsonObject page = QJsonDocument::fromJson(lines.at(0)).object();
        const QJsonObject failure = QJsonDocument::fromJson(lines.at(1)).object();
        QCOMPARE(page.value(QStringLiteral("address")).toInt(), 127);
        QVERIFY(page.contains(QStringLiteral("time")));
        QCOMPARE(failure.value(QStringLiteral("error")).toString(), QStringLiteral("No reply from the device"));
        QCOMPARE(failure.value(QStringLiteral("exit")).toInt(), 1);
    }

    void replayCutOffOrForeign_data()
    {
        QTest::addColumn<QByteArray>("tail"); // after a first line and one page
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("pages");
        QTest::addColumn<QString>("message"); // on stderr; %1 is the file
        QTest::newRow("cut-off last line")
            << QByteArray("{\"time\":\"2026-12-16T16:30:0") << 0 << 1 << "%1:3: the line is cut off";
        QTest::newRow("not a recording") << QByteArray() << 2 << 0 << "%1:1: not a Quilvex recording";
    }

    // A cut-off last line is the end, said once on stderr, and the pages before it are printed; a file that is
    // not a recording is refused, naming the file and the line, with nothing on stdout.
    void replayCutOffOrForeign()
    {
        QFETCH(QByteArray, tail);
        QFETCH(int, status);
        QFETCH(int, pages);
        QFETCH(QString, message);
        const QString file = mDir.filePath(QStringLiteral("odd.jsonl"));
        QFile::remove(file);
        if (status == 0) {
            DeviceFixture device;
            QVERIFY(device.start(DeviceFixture::lineArgs(false) + QStringList{QStringLiteral("--quiet")}));
            QCOMPARE(runCli({QStringLiteral("-c"), connectTo(device), QStringLiteral("--record"), file}).status, 0);
            QFile f(file);
            QVERIFY(f.open(QIODevice::Append));
            f.write(tail);
        } else {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("PORT=/dev/ttyUSB0\nBAUD=19200\n");
        }
        const Run read = runCli({QStringLiteral("--replay"), file});
        QCOMPARE(read.status, status);
        QCOMPARE(int(read.out.count("\n--- ") + read.out.startsWith("--- ")), pages);
        const QList<QByteArray> said = read.err.trimmed().split('\n');
        // A cut-off line is named, then counted as what it left out.
        QCOMPARE(said.size(), status == 0 ? 2 : 1);
        if (status == 0)
            QCOMPARE(said.last(), QByteArray("quilvex-cli: 1 exchange left out: its line is cut off"));
        QVERIFY2(said.first().startsWith("quilvex-cli: " + message.arg(file).toUtf8()), said.first().constData());
    }

    // A file that can't be written is said at once, before any exchange: the device never hears a request.
    void recordUnwritable()
    {
        DeviceFixture device;
        QVERIFY(device.start(DeviceFixture::lineArgs(false)));
        const Run r = runCli({QStringLiteral("-c"), connectTo(device), QStringLiteral("--watch"),
                              QStringLiteral("--record"), QStringLiteral("/dev/full")});
        QCOMPARE(r.status, 2);
        QCOMPARE(r.err, QByteArray("quilvex-cli: Cannot record to /dev/full: No space left on device\n"));
        QVERIFY(r.out.isEmpty());
        QVERIFY(device.logLines(QStringLiteral("rx ")).isEmpty());
    }

    // The disk fills up while --watch records: the recording stops and says so once, the pages go on, and the
    // status is the pages' own.
    void recordingStopsExchangesGoOn()
    {
        const QString file = mDir.filePath(QStringLiteral("full.jsonl"));
        QFile::remove(file);
        DeviceFixture device;
        QVERIFY(device.start(DeviceFixture::lineArgs(false) + QStringList{QStringLiteral("--quiet")}));
        // Room for the first line and one exchange, not for the second. An ignored SIGXFSZ stays ignored
        // across exec, so the write fails instead of ending the process.
        const QStringList launcher{QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                                   QStringLiteral("trap '' XFSZ; exec prlimit --fsize=600 \"$@\""),
                                   QStringLiteral("sh")};
        const Run r = runCli({QStringLiteral("-c"), connectTo(device), QStringLiteral("--watch=100"),
                              QStringLiteral("--count"), QStringLiteral("3"), QStringLiteral("--record"), file},
                             launcher);
        QCOMPARE(r.status, 0);
        QCOMPARE(r.out.count("--- "), 3);
        QCOMPARE(r.err, QByteArray("quilvex-cli: Recording stopped: ") + file.toUtf8() + ": File too large\n");
        QString error;
        const QVector<Recording::Exchange> exchanges = readRecording(file, &error);
        QCOMPARE(exchanges.size(), 1);
    }

    // The window records through its controller (F9 and the file dialog); the window against the device
    // replaying that file shows the same page.
    void window()
    {
        const QString file = mDir.filePath(QStringLiteral("window.jsonl"));
        QFile::remove(file);
        QString shown;
        {
            DeviceFixture device;
            QVERIFY(device.start(DeviceFixture::lineArgs(false) + QStringList{QStringLiteral("--quiet")}));
            OperatorWindow w;
            w.conn->setText(connectTo(device));
            w.window.show();
            QApplication::setActiveWindow(&w.window);
            QVERIFY(QTest::qWaitForWindowActive(&w.window));
            auto *rec = w.window.findChild<QLabel *>(QStringLiteral("recording"));
            QVERIFY(rec);
            QVERIFY(!rec->isVisible());

            QString title;
            whenDialogUp([&](QFileDialog *dialog) {
                title = dialog->windowTitle();
                auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
                name->setText(file);
                QTest::keyClick(name, Qt::Key_Return); // as the operator confirms it
            });
            QVERIFY(f9(&w.window));
            QTRY_VERIFY(w.window.isRecording());
            QCOMPARE(title, QStringLiteral("Record Exchanges"));
            // "● REC 0", or "● 0" where the message needs the room.
            QVERIFY2(rec->text().startsWith(QChar(0x25cf)) && rec->text().endsWith(QLatin1String(" 0")),
                     qPrintable(rec->text()));
            QVERIFY(rec->isVisible());

            w.press(3);
            QVERIFY(QTest::qWaitFor([&] { return !w.page().trimmed().isEmpty(); }, 15000));
            QVERIFY(w.waitForExchangeEnd());
            shown = w.page();
            QTRY_VERIFY2(rec->text().endsWith(QLatin1String(" 1")), qPrintable(rec->text()));

            QVERIFY(f9(&w.window));
            QVERIFY(!w.window.isRecording());
            QVERIFY(!rec->isVisible());

            // The page's context menu has the same control.
            auto *record = w.window.findChild<QAction *>(QStringLiteral("record"));
            std::unique_ptr<QMenu> menu(
                w.window.findChild<PageActions *>(QStringLiteral("pageActions"))->createContextMenu(QPoint(1, 1)));
            QVERIFY(record && menu->actions().contains(record));
            // Closing the window ends a recording too.
            QVERIFY(w.window.startRecording(file));
            w.window.close();
            QVERIFY(!w.window.isRecording());
        }
        const QVector<Recording::Exchange> exchanges = readRecording(file);
        QCOMPARE(exchanges.size(), 1);
        QVERIFY(exchanges.first().isPage());

        DeviceFixture replaying;
        QVERIFY(replaying.start(DeviceFixture::lineArgs(false) +
                                QStringList{QStringLiteral("--replay"), file, QStringLiteral("--quiet")}));
        OperatorWindow w;
        w.conn->setText(connectTo(replaying));
        w.press(3);
        QVERIFY(w.waitForPage(shown, 15000));
    }

    // An exchange cut short is not recorded (the operator heard "Cancelled"); the next one is, and the count
    // says so.
    void cancelledNotRecorded()
    {
        const QString file = mDir.filePath(QStringLiteral("cancelled.jsonl"));
        QFile::remove(file);
        DeviceFixture device;
        QVERIFY(device.start(DeviceFixture::lineArgs(false) +
                             QStringList{QStringLiteral("--delay"), QStringLiteral("600"), QStringLiteral("--quiet")}));
        ExchangeController controller;
        controller.setDebugLines(false);
        Recorder recorder;
        connect(&controller, &ExchangeController::ended, &recorder, &Recorder::record);
        QString why;
        QVERIFY2(recorder.start(file, QStringLiteral("tst_roundtrip"), &why), qPrintable(why));
        QSignalSpy changed(&recorder, &Recorder::changed);
        QSignalSpy idle(&controller, &ExchangeController::idle);
        QSignalSpy cancelled(&controller, &ExchangeController::cancelled);
        QSignalSpy connected(&controller, &ExchangeController::connected);

        controller.press(3, connectTo(device));
        QVERIFY(connected.wait(5000));
        controller.cancel();
        QVERIFY(idle.wait(5000));
        QCOMPARE(cancelled.count(), 1);
        recorder.flush(); // the lines are written on the recorder's thread
        QCOMPARE(recorder.count(), 0);

        QSignalSpy page(&controller, &ExchangeController::ended);
        controller.press(3, connectTo(device));
        QVERIFY(page.wait(10000));
        recorder.flush();
        QCOMPARE(recorder.count(), 1);
        QCOMPARE(changed.count(), 1);
        recorder.stop();
        QVERIFY(!recorder.isRecording());
        const QVector<Recording::Exchange> exchanges = readRecording(file);
        QCOMPARE(exchanges.size(), 1);
        QVERIFY(exchanges.first().isPage());
        // The request went out once the connection was made: the reply's first chunk is the device's delay later.
        QVERIFY(exchanges.first().chunks.first().atMs >= 500);
    }

    // The window: a file that can't be opened is said at once; a write that fails later stops the recording,
    // says so, and the next page still comes.
    void windowRecordingFails()
    {
        DeviceFixture device;
        QVERIFY(device.start(DeviceFixture::lineArgs(false) + QStringList{QStringLiteral("--quiet")}));
        OperatorWindow w;
        w.conn->setText(connectTo(device));
        auto *rec = w.window.findChild<QLabel *>(QStringLiteral("recording"));
        w.window.show();

        QVERIFY(!w.window.startRecording(QStringLiteral("/dev/full")));
        QCOMPARE(w.status(), QStringLiteral("Cannot record to /dev/full: not a regular file"));
        const QString nowhere = mDir.filePath(QStringLiteral("no-such-folder/r.jsonl"));
        QVERIFY(!w.window.startRecording(nowhere));
        QCOMPARE(w.status(), QStringLiteral("Cannot record to %1: No such file or directory").arg(nowhere));
        QVERIFY(!w.window.isRecording());
        QVERIFY(!rec->isVisible());

        const QString file = mDir.filePath(QStringLiteral("window-full.jsonl"));
        QFile::remove(file);
        QVERIFY(w.window.startRecording(file));
        // One exchange recorded first, so the settings are written before the limit too.
        w.press(3);
        QVERIFY(QTest::qWaitFor([&] { return !w.page().trimmed().isEmpty(); }, 15000));
        QVERIFY(w.waitForExchangeEnd());
        QTRY_VERIFY2(rec->text().endsWith(QLatin1String(" 1")), qPrintable(rec->text()));
        const FileSizeLimit limit(QFileInfo(file).size() + 40);
        QVERIFY(limit.ok());
        const QString before = w.page();
        w.press(3);
        QVERIFY(QTest::qWaitFor([&] { return w.page() != before; }, 15000));
        QVERIFY(w.waitForExchangeEnd());
        QTRY_COMPARE(w.status(), QStringLiteral("Recording stopped: %1: File too large").arg(file));
        QVERIFY(!w.window.isRecording());
        // The mark stays, red, until the operator has seen it.
        QVERIFY(rec->isVisible());
        QCOMPARE(rec->text(), QStringLiteral("REC stopped"));

        const QString first = w.page();
        w.press(3);
        QVERIFY(QTest::qWaitFor([&] { return w.page() != first; }, 15000));
    }
};

QTEST_MAIN(TestRoundTrip)
#include "tst_roundtrip.moc"
