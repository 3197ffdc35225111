// Each program's manual page documents the options its --help lists, no more and no fewer, and its synopsis names
// the program's own options (the faults of the stand-in device stand there as "faults").

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QtTest>

namespace {

// The long options in the "Options:" part of a --help text ("  -c, --connect <STRING>  ...", "  -V, -v, --version").
QSet<QString> helpOptions(const QString &help)
{
    QSet<QString> options;
    static const QRegularExpression line(QStringLiteral("^\\s+(?:-\\w, )*(--[a-z][a-z0-9-]*)"));
    bool inOptions = false;
    for (const QString &l : help.split(QLatin1Char('\n'))) {
        if (l.startsWith(QLatin1String("Options:"))) {
            inOptions = true;
            continue;
        }
        if (inOptions && !l.isEmpty() && !l.at(0).isSpace())
            inOptions = false;
        const QRegularExpressionMatch m = line.match(l);
        if (inOptions && m.hasMatch())
            options.insert(m.captured(1));
    }
    // Qt's own, for the platform plugin's options; not the program's to document.
    options.remove(QStringLiteral("--help-all"));
    return options;
}

// A manual page's long options: those in its synopsis, those its OPTIONS section describes (the tag after each
// .TP, subsections included), and of these the ones before the first subsection.
struct ManOptions {
    QSet<QString> synopsis;
    QSet<QString> described;
    QSet<QString> main;
    bool synopsisHasPlaceholder = false; // "[options]" in place of the options
};

ManOptions manOptions(const QString &source)
{
    static const QRegularExpression option(QStringLiteral("\\\\-\\\\-([a-z][a-z0-9]*(?:\\\\-[a-z0-9]+)*)"));
    const auto optionsIn = [](const QString &line) {
        QSet<QString> found;
        auto it = option.globalMatch(line);
        while (it.hasNext())
            found.insert(QStringLiteral("--") +
                         it.next().captured(1).replace(QLatin1String("\\-"), QLatin1String("-")));
        return found;
    };
    ManOptions man;
    QString section;
    bool subsection = false, tag = false;
    for (const QString &line : source.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String(".SH "))) {
            section = line.mid(4).remove(QLatin1Char('"')).trimmed();
            subsection = false;
            continue;
        }
        if (line.startsWith(QLatin1String(".SS ")))
            subsection = true;
        if (section == QLatin1String("SYNOPSIS")) {
            man.synopsis += optionsIn(line);
            man.synopsisHasPlaceholder = man.synopsisHasPlaceholder || line.contains(QLatin1String("[ options ]"));
        } else if (section == QLatin1String("OPTIONS") && tag) {
            man.described += optionsIn(line);
            if (!subsection)
                man.main += optionsIn(line);
        }
        tag = line.startsWith(QLatin1String(".TP"));
    }
    return man;
}

QString sorted(const QSet<QString> &set)
{
    QStringList list(set.begin(), set.end());
    list.sort();
    return list.join(QLatin1Char(' '));
}

} // namespace

class TestManPages : public QObject
{
    Q_OBJECT

private slots:
    void helpMatchesManPage_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("manPage");
        const QString man = QStringLiteral(QUILVEX_SOURCE_DIR "/resources/man/");
#ifdef QUILVEX_BIN
        QTest::newRow("quilvex") << QStringLiteral(QUILVEX_BIN) << man + QStringLiteral("quilvex.1");
#endif
#ifdef QUILVEX_CLI_BIN
        QTest::newRow("quilvex-cli") << QStringLiteral(QUILVEX_CLI_BIN) << man + QStringLiteral("quilvex-cli.1");
#endif
#ifdef QUILVEX_DEVICE_BIN
        QTest::newRow("quilvex-device") << QStringLiteral(QUILVEX_DEVICE_BIN)
                                        << man + QStringLiteral("quilvex-device.1");
#endif
#ifdef QUILVEX_MONITOR_BIN
        QTest::newRow("quilvex-monitor") << QStringLiteral(QUILVEX_MONITOR_BIN)
                                         << man + QStringLiteral("quilvex-monitor.1");
#endif
    }

    void helpMatchesManPage()
    {
        QFETCH(QString, program);
        QFETCH(QString, manPage);
        QProcess process;
        process.start(program, {QStringLiteral("--help")});
        QVERIFY(process.waitForFinished(10000));
        QCOMPARE(process.exitCode(), 0);
        const QSet<QString> help = helpOptions(QString::fromLocal8Bit(process.readAllStandardOutput()));
        QVERIFY2(help.contains(QStringLiteral("--help")) && help.contains(QStringLiteral("--version")),
                 qPrintable(sorted(help)));

        QFile file(manPage);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const ManOptions man = manOptions(QString::fromUtf8(file.readAll()));

        QCOMPARE(sorted(man.described), sorted(help));
        QVERIFY2((man.synopsis - help).isEmpty(), qPrintable(sorted(man.synopsis - help)));
        if (!man.synopsisHasPlaceholder)
            QCOMPARE(sorted(man.main - man.synopsis), QString());
    }

    void helpFitsEightyColumns_data()
    {
        helpMatchesManPage_data();
    }

    // A console is 80 columns wide: a longer line wraps mid-word and breaks the option columns.
    void helpFitsEightyColumns()
    {
        QFETCH(QString, program);
        QProcess process;
        process.start(program, {QStringLiteral("--help")});
        QVERIFY(process.waitForFinished(10000));
        QCOMPARE(process.exitCode(), 0);
        // The usage line names the program as it was started: here by its whole path, by its name in a console.
        const QStringList lines = QString::fromUtf8(process.readAllStandardOutput())
                                      .replace(program, QFileInfo(program).fileName())
                                      .split(QLatin1Char('\n'));
        QVERIFY(lines.size() > 5);
        for (const QString &line : lines)
            QVERIFY2(line.size() <= 80, qPrintable(QStringLiteral("%1 columns: %2").arg(line.size()).arg(line)));
    }
};

QTEST_GUILESS_MAIN(TestManPages)
#include "tst_manpages.moc"
