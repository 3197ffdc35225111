// The real quilvex executable: its command line, its frame trace on stderr and its settings file.
#include "devicefixture.h"

#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

// Starts the built quilvex binary as a child process and judges it from outside by exit code,
// output and the settings file it leaves. The one-shot tests for help, bad arguments and version
// go through run(), which waits for the exit; the live view test drives its own QProcess, because
// it must read the trace while the program is still polling a DeviceFixture. Both ways take their
// variables from environment(), which fixes the language and points settings at the shared
// directory mConfig. Slots ending in _data supply the rows that Qt Test feeds to the slot of the
// same name.
class TestCommandLine : public QObject
{
    Q_OBJECT

    QTemporaryDir mConfig;

    // Builds on the caller's environment and overrides what would make results depend on the
    // machine. An empty language means English: LANGUAGE=en with LC_ALL=C.UTF-8. With ru_RU the
    // pair becomes LANGUAGE=ru_RU and LC_ALL=ru_RU.UTF-8.
    QProcessEnvironment environment(const QString &language = QString()) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // Keeps the settings of whoever runs the tests out of reach, and gives the live view test
        // a known place to look for the file.
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), mConfig.path());
        env.remove(QStringLiteral("LC_MESSAGES"));
        env.remove(QStringLiteral("LANG"));
        env.insert(QStringLiteral("LANGUAGE"), language.isEmpty() ? QStringLiteral("en") : language);
        env.insert(QStringLiteral("LC_ALL"),
                   language.isEmpty() ? QStringLiteral("C.UTF-8") : language + QStringLiteral(".UTF-8"));
        return env;
    }

    // Runs quilvex to its end; returns its exit code, its stdout in out.
    int run(const QStringList &args, QByteArray *out, const QString &language = QString())
    {
        QProcess quilvex;
        quilvex.setProcessEnvironment(environment(language));
        quilvex.start(QStringLiteral(QUILVEX_BIN), args);
        // A program that hangs, or starts its window instead of refusing its arguments, is killed
        // after 20 seconds. The -1 matches neither 0 nor 2, the codes the tests expect, and out is
        // left as it was.
        if (!quilvex.waitForFinished(20000)) {
            quilvex.kill();
            quilvex.waitForFinished();
            return -1;
        }
        *out = quilvex.readAllStandardOutput() + quilvex.readAllStandardError();
        // By now out holds stdout followed by stderr, so a caller can't tell which stream a text
        // came from. A crash gives -1 too, since exitCode() means nothing then.
        return quilvex.exitStatus() == QProcess::NormalExit ? quilvex.exitCode() : -1;
    }

private slots:
    // If this fails, Qt Test runs none of the other tests, so they can rely on mConfig.path()
    // being a real directory.
    void initTestCase() { QVERIFY(mConfig.isValid()); }

    void help_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("English") << QString()
                                 << QStringList{QStringLiteral("--connect <STRING>"), QStringLiteral("--live <MS>"),
                                                QStringLiteral("--trace"), QStringLiteral("--version"),
                                                QStringLiteral("Start with live view on")};
        QTest::newRow("Russian") << QStringLiteral("ru_RU")
                                 << QStringList{QStringLiteral("--connect <STRING>"),
                                                QStringLiteral("Начать с включённым опросом"),
                                                QStringLiteral("Писать каждый кадр в stderr")};
        // The tool has no German: Qt's own German texts would make a help in two languages.
        QTest::newRow("German, which the tool lacks")
            << QStringLiteral("de_DE")
            << QStringList{QStringLiteral("Displays help on commandline options."),
                           QStringLiteral("Start with live view on")};
    }

    void help()
    {
        QFETCH(QString, language);
        QFETCH(QStringList, expected);
        QByteArray out;
        QCOMPARE(run({QStringLiteral("--help")}, &out, language), 0);
        const QString text = QString::fromUtf8(out);
        for (const QString &piece : expected)
            QVERIFY2(text.contains(piece), qPrintable(text));
        // The program by its name, whatever path started it.
        QVERIFY2(text.startsWith(QLatin1String("Usage: quilvex [options]")) ||
                     text.startsWith(QString::fromUtf8("Использование: quilvex")),
                 qPrintable(text.left(80)));
    }

    // The rows separate two refusals of --live: text that isn't plain digits gets the takes
    // message, while a number outside the interval gets its own digits followed by range.
    void badArguments_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("message"); // what stderr says, in part
        const QString takes = QStringLiteral("--live takes milliseconds, e.g. --live 500");
        const QString range = QStringLiteral(": the interval is from 100 to 86400000 milliseconds (0.1 s to 24 h)");
        QTest::newRow("live not a number") << QStringList{QStringLiteral("--live=abc")} << takes;
        QTest::newRow("live 0") << QStringList{QStringLiteral("--live=0")} << QStringLiteral("--live 0") + range;
        QTest::newRow("live 99, below the least")
            << QStringList{QStringLiteral("--live"), QStringLiteral("99")} << QStringLiteral("--live 99") + range;
        // A day is 24 * 60 * 60 * 1000 = 86400000 milliseconds, the last value inside the range,
        // so this is the first one above it.
        QTest::newRow("live a day and a millisecond")
            << QStringList{QStringLiteral("--live=86400001")} << QStringLiteral("--live 86400001") + range;
        // One more than a 32-bit int can hold. The range message must still show the number as
        // typed, so a value that wrapped or was cut short would fail here.
        QTest::newRow("live 2^31, beyond an int") << QStringList{QStringLiteral("--live"), QStringLiteral("2147483648")}
                                                  << QStringLiteral("--live 2147483648") + range;
        QTest::newRow("live beyond 64 bits") << QStringList{QStringLiteral("--live=99999999999999999999999")}
                                             << QStringLiteral("--live 99999999999999999999999") + range;
        QTest::newRow("live negative") << QStringList{QStringLiteral("--live"), QStringLiteral("-500")} << takes;
        QTest::newRow("live with a plus") << QStringList{QStringLiteral("--live=+500")} << takes;
        QTest::newRow("live with a blank") << QStringList{QStringLiteral("--live= 500")} << takes;
        QTest::newRow("live with a plus, apart")
            << QStringList{QStringLiteral("--live"), QStringLiteral("+500")} << takes;
        QTest::newRow("live -live 99, apart")
            << QStringList{QStringLiteral("-live"), QStringLiteral("99")} << QStringLiteral("--live 99") + range;
        // The 500 is taken as the interval, which leaves 600 as the stray argument named in the
        // message.
        QTest::newRow("live apart, a number after")
            << QStringList{QStringLiteral("--live"), QStringLiteral("500"), QStringLiteral("600")}
            << QStringLiteral("Unexpected argument \"600\"");
        // Compare --live=abc above: joined by "=", a bad value is blamed on --live, but a separate
        // word that isn't a number counts as an argument of its own.
        QTest::newRow("live, then words") << QStringList{QStringLiteral("--live"), QStringLiteral("soon")}
                                          << QStringLiteral("Unexpected argument \"soon\"");
        QTest::newRow("unknown option") << QStringList{QStringLiteral("--no-such-option")}
                                        << QStringLiteral("no-such-option");
        QTest::newRow("connect without a string")
            << QStringList{QStringLiteral("--connect")} << QStringLiteral("connect");
        // The value already came with "=", so the next 500 is not taken as the interval, though it
        // would be a valid one.
        QTest::newRow("stray argument") << QStringList{QStringLiteral("--live=500"), QStringLiteral("500")}
                                        << QStringLiteral("Unexpected argument \"500\"");
    }

    // Every usage error is status 2, as in quilvex-cli, and says what is wrong: a live interval out of range
    // names the range.
    void badArguments()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, message);
        QByteArray out;
        QCOMPARE(run(args, &out), 2);
        QVERIFY2(QString::fromUtf8(out).contains(message), out.constData());
    }

    // The range in Russian too.
    void liveRangeInRussian()
    {
        QByteArray out;
        QCOMPARE(run({QStringLiteral("--live=50")}, &out, QStringLiteral("ru_RU")), 2);
        QVERIFY2(QString::fromUtf8(out).contains(QStringLiteral("--live 50: интервал от 100 до 86400000 мс")),
                 out.constData());
    }

    void versionFlags_data()
    {
        QTest::addColumn<QString>("flag");
        QTest::newRow("-V") << QStringLiteral("-V");
        QTest::newRow("-v") << QStringLiteral("-v");
        QTest::newRow("--version") << QStringLiteral("--version");
    }

    void versionFlags()
    {
        QFETCH(QString, flag);
        QByteArray out;
        QCOMPARE(run({flag}, &out), 0);
        // An exact comparison: as run() joins both streams, a single extra line on stderr would
        // fail it too.
        QCOMPARE(out, QByteArray("quilvex " QUILVEX_VERSION_TEXT "\n"));
    }

    // --connect, --live and --trace together: the tool polls the device on its own, and every frame goes to
    // stderr with a millisecond timestamp, followed by the exchange's outcome; stdout keeps its debug lines.
    void traceOfLiveView_data()
    {
        QTest::addColumn<QStringList>("live");
        QTest::newRow("--live=200") << QStringList{QStringLiteral("--live=200")};
        QTest::newRow("--live 200") << QStringList{QStringLiteral("--live"), QStringLiteral("200")};
    }

    void traceOfLiveView()
    {
        QFETCH(QStringList, live);
        DeviceFixture device;
        QVERIFY(device.start(DeviceFixture::lineArgs(false)));
        const QString conn = QStringLiteral("dev=%1;adr=127").arg(device.dev());

        // Declared after device, so it is destroyed first: when a check below fails and returns
        // early, the QProcess destructor kills quilvex before the fixture goes.
        QProcess quilvex;
        quilvex.setProcessEnvironment(environment());
        quilvex.start(QStringLiteral(QUILVEX_BIN),
                      QStringList{QStringLiteral("--trace"), QStringLiteral("--connect"), conn} + live);
        QVERIFY(quilvex.waitForStarted(5000));
        QByteArray err;
        const QRegularExpression outcome(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d{3} page, \\d+ bytes$"),
                                         QRegularExpression::MultilineOption);
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         // Each read empties the process buffer, so the pieces are appended and
                         // the whole text is counted afresh. A line cut in the middle doesn't
                         // match yet and is counted once its rest arrives.
                         err += quilvex.readAllStandardError();
                         int pages = 0;
                         for (auto it = outcome.globalMatch(QString::fromUtf8(err)); it.hasNext(); it.next())
                             ++pages;
                         // Two outcomes prove that polling repeats; one could come from a single
                         // read at the start.
                         return pages >= 2;
                     },
                     20000),
                 err.constData());
        QByteArray out = quilvex.readAllStandardOutput();
        quilvex.terminate();
        // A polite request first; if quilvex hasn't ended within 5 seconds, the comma expression
        // kills it and the second wait decides the check. The process must be gone before its
        // settings file is read below.
        QVERIFY(quilvex.waitForFinished(5000) || (quilvex.kill(), quilvex.waitForFinished(5000)));

        const QStringList lines = QString::fromUtf8(err).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        const QRegularExpression tx(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d{3} tx 7f 42 00 70 b8$"));
        // Long replies shortened: the first 16 bytes, "..." and the last 2; the count is said once, up front.
        const QRegularExpression rx(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d{3} rx (\\d+) bytes 7f 42 00[0-9a-f ]+"
                                                   "( \\.\\.\\. [0-9a-f]{2} [0-9a-f]{2})?$"));
        // tx, rx, outcome, in that order, for each exchange.
        int exchanges = 0;
        // The bound keeps lines[i + 1] and lines[i + 2] valid: with 7 lines, i stops at 4. A tx
        // with fewer than two lines after it is therefore not judged.
        for (int i = 0; i + 2 < lines.size(); ++i) {
            if (!tx.match(lines[i]).hasMatch())
                continue;
            // Lines that aren't the expected tx are passed over, but once one is found, the two
            // after it must fit or the test fails.
            const QRegularExpressionMatch m = rx.match(lines[i + 1]);
            QVERIFY2(m.hasMatch(), qPrintable(lines[i + 1]));
            QVERIFY(m.captured(1).toInt() > 5);
            QVERIFY2(outcome.match(lines[i + 2]).hasMatch(), qPrintable(lines[i + 2]));
            ++exchanges;
        }
        QVERIFY2(exchanges >= 2, err.constData());
        // The fixture's own log must show the requests as well, so the trace is not the sole
        // witness.
        QVERIFY(device.logLines(QStringLiteral("rx 7f 42 00")).size() >= 2);
        // The debug lines on stdout are the worker's as ever: "run" for each exchange, no "ir=" for good ones.
        QVERIFY(out.startsWith("run\nrun\n"));
        QVERIFY(!out.contains("ir="));

        // The string of the exchange is remembered for the next start.
        QSettings conf(mConfig.filePath(QStringLiteral("Quilvex/quilvex.conf")), QSettings::IniFormat);
        // The latest string is expected at the front of the list, even in the second row, which
        // starts with the settings the first row left in mConfig. With a missing key, value(0)
        // yields an empty string, and the comparison fails without reading out of bounds.
        QCOMPARE(conf.value(QStringLiteral("connections")).toStringList().value(0), conn);
    }
};

// The test itself needs only a core application, as the one with windows is the child process,
// which runs on the offscreen platform.
QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
