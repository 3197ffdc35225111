// Recordings: the line format, reading back what was written, files cut off or not recordings at all, and writing
// onto a full disk, an unwritable path and an existing recording.
#include "recording.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <thread>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Recording;

namespace {

Header header()
{
    return {QStringLiteral("quilvex-cli"), QStringLiteral("1.2.3"),
            QDateTime::fromString(QStringLiteral("2026-12-16T16:30:00.123+01:00"), Qt::ISODateWithMs)};
}

QDateTime at(const char *iso)
{
    return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODateWithMs);
}

Exchange page(const QByteArray &reply = QByteArray::fromHex("7f42010148690a"))
{
    Exchange e;
    e.time = at("2026-12-16T16:30:01.456+01:00");
    e.connection = QStringLiteral("dev=127.0.0.1:10001;adr=127");
    e.mode = 2;
    e.request = QByteArray::fromHex("7f4201b178");
    e.chunks = {{12, reply}};
    e.outcome = ExchangeError::None;
    return e;
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

QString describe(const Exchange &e)
{
    QStringList chunks;
    for (const Chunk &c : e.chunks)
        chunks << QStringLiteral("%1:%2").arg(c.atMs).arg(QString::fromLatin1(c.bytes.toHex()));
    return QStringLiteral("%1 %2 off %3 | %4 | %5 | %6 | %7 | %8 | %9")
        .arg(e.time.toString(Qt::ISODateWithMs))
        .arg(e.time.toMSecsSinceEpoch())
        .arg(e.time.offsetFromUtc())
        .arg(e.connection)
        .arg(e.mode)
        .arg(QString::fromLatin1(e.request.toHex()), chunks.join(QLatin1Char(' ')), outcomeText(e.outcome), e.message);
}

} // namespace

class TestRecording : public QObject
{
    Q_OBJECT

    QTemporaryDir mDir;

    QString path(const QString &name) const { return mDir.filePath(name); }

private slots:
    void initTestCase() { QVERIFY(mDir.isValid()); }

    // The line as the format describes it, field by field and in this order.
    void lineFormat()
    {
        Exchange e = page();
        e.mode = 3;
        e.request = QByteArray::fromHex("7f420070b8");
        e.chunks = {{12, QByteArray::fromHex("7f4200")}, {40, QByteArray::fromHex("41c3d2")}};
        e.message = QStringLiteral("The reply's header names address 5");
        QCOMPARE(
            exchangeLine(e),
            QByteArray("{\"time\":\"2026-12-16T16:30:01.456+01:00\",\"connection\":\"dev=127.0.0.1:10001;adr=127\","
                       "\"mode\":\"<>\",\"request\":\"7f420070b8\",\"chunks\":[{\"at\":12,\"hex\":\"7f4200\"},"
                       "{\"at\":40,\"hex\":\"41c3d2\"}],\"outcome\":\"page\",\"message\":\"The reply's header "
                       "names address 5\"}\n"));
        e.chunks.clear();
        e.outcome = ExchangeError::NoReply;
        e.message = QStringLiteral("No reply from the device");
        QVERIFY(
            exchangeLine(e).contains("\"chunks\":[],\"outcome\":\"NoReply\",\"message\":\"No reply from the device\""));
        QCOMPARE(headerLine(header()),
                 QByteArray("{\"format\":\"quilvex-recording\",\"version\":1,\"program\":\"quilvex-cli\","
                            "\"program_version\":\"1.2.3\",\"started\":\"2026-12-16T16:30:00.123+01:00\"}\n"));
    }

    void roundTrip_data()
    {
        QTest::addColumn<Exchange>("exchange");

        QTest::newRow("page") << page();
        QByteArray controls;
        for (int b = 0; b < 0x20; ++b)
            controls += char(b);
        controls += "\x7f\x9b";
        QTest::newRow("control bytes") << page(QByteArray::fromHex("7f4201") + controls + "\x1b[2J");
        // Windows-1251 Cyrillic and bytes that are not UTF-8 at all stay bytes.
        QTest::newRow("cyrillic bytes") << page(QByteArray("\x7f\x42\x01\x02\xcf\xf0\xe8\xe2\xe5\xf2\xff\xc0", 12));
        Exchange cut = page();
        cut.chunks = {{0, QByteArray(1, '\x7f')}, {250, QByteArray::fromHex("4201")}, {251, QByteArray(900, 'x')}};
        cut.outcome = ExchangeError::BadChecksum;
        cut.message = QStringLiteral("The reply failed its checksum");
        QTest::newRow("cut in three") << cut;
        Exchange silent = page();
        silent.chunks.clear();
        silent.outcome = ExchangeError::NoReply;
        silent.message = QStringLiteral("Нет ответа от устройства");
        silent.mode = 1;
        silent.time = at("2026-01-02T03:04:05.006-03:30");
        QTest::newRow("silence, Russian message, negative offset") << silent;
        Exchange odd = page();
        odd.connection = QStringLiteral("dev=/dev/ttyUSB0;adr=5 \"quoted\" \\ \x1b[31m\u009b\u2028 \U0001F600");
        odd.outcome = ExchangeError::PortLost;
        odd.message = QStringLiteral("Lost /dev/ttyUSB0: the line hung up\r\n");
        odd.time = at("2026-06-30T23:59:59.999Z");
        QTest::newRow("text with escapes, UTC") << odd;
        Exchange hangUp = page();
        hangUp.chunks.clear();
        hangUp.outcome = ExchangeError::ConnectionClosed;
        hangUp.message = QStringLiteral("Connection closed by 127.0.0.1:10001 without a reply");
        QTest::newRow("hang-up") << hangUp;
    }

    // What is written reads back the same, and the line never carries a control character or a device byte as it is.
    void roundTrip()
    {
        QFETCH(Exchange, exchange);
        const QString file = path(QStringLiteral("roundtrip.jsonl"));
        QFile::remove(file);
        {
            RecordingWriter writer;
            QVERIFY2(writer.open(file, header()), qPrintable(writer.message()));
            QCOMPARE(writer.write(exchange), RecordingWriter::Written);
            QCOMPARE(writer.write(page()), RecordingWriter::Written);
            QCOMPARE(writer.count(), 2);
        }

        const QByteArray text = readFile(file);
        QCOMPARE(text.count('\n'), 3);
        for (const char c : text)
            QVERIFY2(c == '\n' || (uchar(c) >= 0x20 && uchar(c) != 0x7f), qPrintable(QString::number(uchar(c), 16)));
        QVERIFY(!QString::fromUtf8(text).contains(QRegularExpression(QStringLiteral("[\\x{80}-\\x{9f}\\x{2028}]"))));
        for (const Chunk &chunk : exchange.chunks)
            QVERIFY(text.contains("\"hex\":\"" + chunk.bytes.toHex() + '"'));

        Header h;
        QVector<Exchange> read;
        QString error, note;
        QVERIFY2(RecordingReader::readAll(file, &h, &read, &error, &note), qPrintable(error));
        QCOMPARE(note, QString());
        QCOMPARE(h.program, QStringLiteral("quilvex-cli"));
        QCOMPARE(h.version, QStringLiteral("1.2.3"));
        QCOMPARE(h.started, header().started);
        QCOMPARE(read.size(), 2);
        QCOMPARE(read.at(0).line, 2);
        QCOMPARE(describe(read.at(0)), describe(exchange));
        QCOMPARE(read.at(0).reply(), exchange.reply());
        QCOMPARE(describe(read.at(1)), describe(page()));
    }

    // A recording read from a pipe (process substitution, a FIFO) is read to its end, however its writer splits
    // it up: a pipe with nothing in it yet is not its end.
    void throughAPipe()
    {
        const QString file = path(QStringLiteral("piped.jsonl"));
        QFile::remove(file);
        {
            RecordingWriter writer;
            QVERIFY2(writer.open(file, header()), qPrintable(writer.message()));
            for (int i = 0; i < 20; ++i)
                QCOMPARE(writer.write(page()), RecordingWriter::Written);
        }
        const QByteArray bytes = readFile(file);
        const QString fifo = path(QStringLiteral("recording.fifo"));
        QFile::remove(fifo);
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        std::signal(SIGPIPE, SIG_IGN); // a reader that stopped early is a failure here, not the end of the suite
        std::thread feeder([&] {
            const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY); // until the reader opens it
            for (int at = 0; fd >= 0 && at < bytes.size(); at += 7) {
                if (::write(fd, bytes.constData() + at, size_t(qMin(7, int(bytes.size()) - at))) < 0)
                    break;
                std::this_thread::yield(); // the reader mostly finds the pipe empty between pieces
            }
            if (fd >= 0)
                ::close(fd);
        });
        QVector<Exchange> read;
        QString error, note;
        const bool ok = RecordingReader::readAll(fifo, nullptr, &read, &error, &note);
        feeder.join();
        QVERIFY2(ok, qPrintable(error));
        QCOMPARE(note, QString());
        QCOMPARE(read.size(), 20);
        QCOMPARE(describe(read.last()), describe(page()));
    }

    // A last line cut off as it was written is the end, said once with its line; a whole last line without its
    // newline is still an exchange.
    void tornLastLine_data()
    {
        QTest::addColumn<QByteArray>("tail");
        QTest::addColumn<int>("exchanges");
        const QByteArray line = exchangeLine(page());
        QTest::newRow("cut mid-line") << line.left(line.size() / 2) << 2;
        QTest::newRow("cut after a hex digit") << line.left(line.indexOf("b178") + 1) << 2;
        QTest::newRow("cut before its newline") << line.left(line.size() - 1) << 3;
        QTest::newRow("not JSON, with a newline") << QByteArray("{\"time\":\"2026-\n") << 2;
    }

    void tornLastLine()
    {
        QFETCH(QByteArray, tail);
        QFETCH(int, exchanges);
        const QString file = path(QStringLiteral("torn.jsonl"));
        QVERIFY(writeFile(file, headerLine(header()) + exchangeLine(page()) + exchangeLine(page()) + tail));

        RecordingReader reader;
        QVERIFY2(reader.open(file), qPrintable(reader.error()));
        Exchange e;
        int count = 0;
        while (reader.next(&e))
            ++count;
        QCOMPARE(reader.error(), QString());
        QVERIFY(reader.atEnd());
        QCOMPARE(count, exchanges);
        if (exchanges == 2)
            QVERIFY2(reader.note().startsWith(file + QStringLiteral(":4: the line is cut off")),
                     qPrintable(reader.note()));
        else
            QCOMPARE(reader.note(), QString());
        QVERIFY(!reader.next(&e));
    }

    void notARecording_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("says");
        QTest::newRow("empty") << QByteArray() << QStringLiteral(":1: not a Quilvex recording (the file is empty)");
        QTest::newRow("text") << QByteArray("hello\nworld\n") << QStringLiteral(":1: not a Quilvex recording");
        QTest::newRow("other JSON") << QByteArray("{\"format\":\"something-else\",\"version\":1}\n")
                                    << QStringLiteral(":1: not a Quilvex recording");
        QTest::newRow("exchanges without a first line")
            << exchangeLine(page()) + exchangeLine(page()) << QStringLiteral(":1: not a Quilvex recording");
        QTest::newRow("newer version") << QByteArray("{\"format\":\"quilvex-recording\",\"version\":2}\n")
                                       << QStringLiteral(":1: a recording of format version 2; this program reads "
                                                         "version 1");
    }

    void notARecording()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, says);
        const QString file = path(QStringLiteral("other.txt"));
        QVERIFY(writeFile(file, content));
        RecordingReader reader;
        QVERIFY(!reader.open(file));
        QCOMPARE(reader.error(), file + says);
        Exchange e;
        QVERIFY(!reader.next(&e));

        // Nor is anything appended to it.
        RecordingWriter writer;
        if (!content.isEmpty()) {
            QVERIFY(!writer.open(file, header()));
            QVERIFY2(writer.message().startsWith(QStringLiteral("Cannot record to ") + file + QStringLiteral(": ")),
                     qPrintable(writer.message()));
            QCOMPARE(readFile(file), content);
        }
    }

    void missingFile()
    {
        RecordingReader reader;
        const QString file = path(QStringLiteral("nowhere/none.jsonl"));
        QVERIFY(!reader.open(file));
        QCOMPARE(reader.error(), QStringLiteral("Cannot read %1: No such file or directory").arg(file));
    }

    // A bad line with whole exchanges after it is an error at that line, after the exchanges before it.
    void badMiddleLine_data()
    {
        QTest::addColumn<QByteArray>("bad");
        QTest::addColumn<QString>("why");
        QTest::newRow("not JSON") << QByteArray("garbage\n") << QStringLiteral("not a JSON object");
        QByteArray line = exchangeLine(page());
        QTest::newRow("device bytes as text")
            << QByteArray(line).replace("\"7f4201b178\"", "\"\x7f\x42\"") << QStringLiteral("\"request\" is not hex");
        QTest::newRow("unknown outcome") << QByteArray(line).replace("\"page\"", "\"Exploded\"")
                                         << QStringLiteral("unknown \"outcome\" \"Exploded\"");
        QTest::newRow("no time") << QByteArray(line).replace("\"time\"", "\"when\"")
                                 << QStringLiteral("no valid \"time\"");
        QTest::newRow("bad mode") << QByteArray(line).replace("\">\"", "\"<<\"")
                                  << QStringLiteral("\"mode\" is not \"<\", \">\" or \"<>\"");
        QTest::newRow("negative offset") << QByteArray(line).replace("\"at\":12", "\"at\":-1")
                                         << QStringLiteral("a chunk without a whole \"at\" or hex bytes");
    }

    void badMiddleLine()
    {
        QFETCH(QByteArray, bad);
        QFETCH(QString, why);
        const QString file = path(QStringLiteral("bad.jsonl"));
        QVERIFY(writeFile(file, headerLine(header()) + exchangeLine(page()) + bad + exchangeLine(page())));
        RecordingReader reader;
        QVERIFY(reader.open(file));
        Exchange e;
        QVERIFY(reader.next(&e));
        QVERIFY(!reader.next(&e));
        QCOMPARE(reader.error(), QStringLiteral("%1:3: not a recorded exchange (%2)").arg(file, why));
        QVERIFY(!reader.atEnd());
    }

    // A full disk is known when recording starts: the first line can't be written.
    void fullDiskAtOpen()
    {
        RecordingWriter writer;
        QVERIFY(!writer.open(QStringLiteral("/dev/full"), header()));
        QVERIFY(!writer.isOpen());
        QCOMPARE(writer.message(), QStringLiteral("Cannot record to /dev/full: No space left on device"));
        QCOMPARE(writer.write(page()), RecordingWriter::Closed);
    }

    // The disk fills up during the recording (here: the file size limit is reached): the write that fails stops
    // the recording and says why, once; the lines before stay readable, the part line is a cut-off end.
    void stopsWhenAWriteFails()
    {
        const QString file = path(QStringLiteral("limited.jsonl"));
        QFile::remove(file);
        RecordingWriter writer;
        QVERIFY(writer.open(file, header()));
        QCOMPARE(writer.write(page()), RecordingWriter::Written);

        const auto previous = std::signal(SIGXFSZ, SIG_IGN);
        rlimit saved{};
        QVERIFY(::getrlimit(RLIMIT_FSIZE, &saved) == 0);
        rlimit limit = saved;
        limit.rlim_cur = rlim_t(QFileInfo(file).size() + 40);
        QVERIFY(::setrlimit(RLIMIT_FSIZE, &limit) == 0);
        const RecordingWriter::Result first = writer.write(page());
        const RecordingWriter::Result second = writer.write(page());
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previous);

        QCOMPARE(first, RecordingWriter::Stopped);
        QCOMPARE(writer.message(), QStringLiteral("Recording stopped: %1: File too large").arg(file));
        QCOMPARE(second, RecordingWriter::Closed);
        QVERIFY(!writer.isOpen());
        QCOMPARE(writer.count(), 1);

        QVector<Exchange> read;
        QString error, note;
        QVERIFY2(RecordingReader::readAll(file, nullptr, &read, &error, &note), qPrintable(error));
        QCOMPARE(read.size(), 1);
        QVERIFY2(note.startsWith(file + QStringLiteral(":3: the line is cut off")), qPrintable(note));

        // Recording into it again goes on after the cut-off line, which stays out.
        RecordingWriter again;
        QVERIFY2(again.open(file, header()), qPrintable(again.message()));
        QCOMPARE(again.write(page()), RecordingWriter::Written);
        QVERIFY2(RecordingReader::readAll(file, nullptr, &read, &error, &note), qPrintable(error));
        QCOMPARE(read.size(), 2);
        QCOMPARE(read.at(1).line, 5);
        QVERIFY2(note.startsWith(file + QStringLiteral(":3: the line is cut off")), qPrintable(note));
    }

    void unwritablePath_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("why");
        QTest::newRow("no such folder") << path(QStringLiteral("missing/rec.jsonl"))
                                        << QStringLiteral("No such file or directory");
        QTest::newRow("a folder") << mDir.path() << QStringLiteral("Is a directory");
    }

    void unwritablePath()
    {
        QFETCH(QString, file);
        QFETCH(QString, why);
        RecordingWriter writer;
        QVERIFY(!writer.open(file, header()));
        QCOMPARE(writer.message(), QStringLiteral("Cannot record to %1: %2").arg(file, why));
        QCOMPARE(writer.write(page()), RecordingWriter::Closed);
    }

    // Recording into an existing recording adds to it: nothing before is rewritten and no second first line comes.
    void appends()
    {
        const QString file = path(QStringLiteral("append.jsonl"));
        QFile::remove(file);
        {
            RecordingWriter writer;
            QVERIFY(writer.open(file, header()));
            QCOMPARE(writer.write(page()), RecordingWriter::Written);
        }
        const QByteArray before = readFile(file);
        Header later = header();
        later.program = QStringLiteral("quilvex");
        Exchange second = page();
        second.outcome = ExchangeError::NoReply;
        second.chunks.clear();
        {
            RecordingWriter writer;
            QVERIFY(writer.open(file, later));
            QCOMPARE(writer.count(), 0);
            QCOMPARE(writer.write(second), RecordingWriter::Written);
        }
        const QByteArray after = readFile(file);
        QVERIFY(after.startsWith(before));
        QCOMPARE(after.mid(before.size()), exchangeLine(second));

        Header h;
        QVector<Exchange> read;
        QString error;
        QVERIFY(RecordingReader::readAll(file, &h, &read, &error));
        QCOMPARE(h.program, QStringLiteral("quilvex-cli"));
        QCOMPARE(read.size(), 2);
        QCOMPARE(read.at(1).outcome, ExchangeError::NoReply);
    }

    // A new file is the user's to read and write, as the umask allows, but never anyone's to write.
    void fileMode_data()
    {
        QTest::addColumn<int>("mask");
        QTest::addColumn<int>("mode");
        QTest::newRow("umask 000") << 0 << 0664;
        QTest::newRow("umask 022") << 022 << 0644;
        QTest::newRow("umask 077") << 077 << 0600;
    }

    void fileMode()
    {
        QFETCH(int, mask);
        QFETCH(int, mode);
        const QString file = path(QStringLiteral("mode.jsonl"));
        QFile::remove(file);
        const mode_t saved = ::umask(mode_t(mask));
        RecordingWriter writer;
        const bool opened = writer.open(file, header());
        ::umask(saved);
        QVERIFY(opened);
        struct stat st {
        };
        QVERIFY(::stat(QFile::encodeName(file).constData(), &st) == 0);
        QCOMPARE(int(st.st_mode & 0777), mode);
    }

    // Chunks from the running totals the link reports: the new bytes each time, at the time they came.
    void chunkCollector()
    {
        const QByteArray reply = QByteArray::fromHex("7f4201414243440a45ffc0");
        ChunkCollector collector;
        collector.start();
        collector.received(reply.constData(), 3, 5);
        collector.received(reply.constData(), 3, 9); // nothing new
        collector.received(reply.constData(), 8, 120);
        collector.received(reply.constData(), reply.size(), 121);
        QCOMPARE(collector.total(), reply.size());
        const QVector<Chunk> expected{{5, reply.left(3)}, {120, reply.mid(3, 5)}, {121, reply.mid(8)}};
        QCOMPARE(collector.chunks(), expected);

        // The next exchange starts afresh, at its own clock.
        collector.start();
        QVERIFY(collector.chunks().isEmpty());
        collector.received(reply.constData(), 2);
        QCOMPARE(collector.chunks().size(), 1);
        QCOMPARE(collector.chunks().constFirst().bytes, reply.left(2));
        QVERIFY(collector.chunks().constFirst().atMs >= 0 && collector.chunks().constFirst().atMs < 1000);
    }
};

QTEST_GUILESS_MAIN(TestRecording)
#include "tst_recording.moc"
