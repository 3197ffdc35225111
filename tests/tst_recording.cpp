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

// A fixed program, version and start time, so that whole lines can be compared byte by byte. The
// milliseconds and the +01:00 offset must both survive, hence ISODateWithMs.
Header header()
{
    return {QStringLiteral("quilvex-cli"), QStringLiteral("1.2.3"),
            QDateTime::fromString(QStringLiteral("2026-12-16T16:30:00.123+01:00"), Qt::ISODateWithMs)};
}

// Parses a time with its milliseconds and offset from UTC. The offset stays part of the value,
// which describe() later compares.
QDateTime at(const char *iso)
{
    return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODateWithMs);
}

// The standard exchange most tests start from: a ">" request and one chunk that arrived after 12
// ms. Length, end, ending and silence are left at their defaults, which exchangeLine() leaves out
// of the line. The default reply has no valid CRC, and need not: a recording keeps bytes without
// judging them.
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

// Gives an empty array for a file that can't be opened as well as for an empty one, so callers
// compare the content with something that is not empty.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Replaces whatever an earlier data row left under the same name. The file is closed on return, so
// a reader opened next finds the whole content.
bool writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

// Puts an exchange into one line of text, so that a failed comparison shows which field differs.
// The time appears as text, as an instant and as an offset, because two times can be the same
// instant and still be written differently. The line number is left out: it says where the
// exchange stood in a file, not what it holds.
QString describe(const Exchange &e)
{
    QStringList chunks;
    for (const Chunk &c : e.chunks)
        chunks << QStringLiteral("%1:%2").arg(c.atMs).arg(QString::fromLatin1(c.bytes.toHex()));
    // The last four strings go in with a single arg() call, so a "%1" inside the message would
    // stay as it is and not be taken for a place to fill.
    return QStringLiteral("%1 %2 off %3 | %4 | %5 | %6 | %7 | %8 | %9")
               .arg(e.time.toString(Qt::ISODateWithMs))
               .arg(e.time.toMSecsSinceEpoch())
               .arg(e.time.offsetFromUtc())
               .arg(e.connection)
               .arg(e.mode)
               .arg(QString::fromLatin1(e.request.toHex()), chunks.join(QLatin1Char(' ')), outcomeText(e.outcome),
                    e.message) +
           QStringLiteral(" | %1 %2 %3 %4").arg(e.length).arg(e.endMs).arg(endingText(e.ending)).arg(e.silenceMs);
}

} // namespace

// The tests share one temporary folder, removed with the object, and keep apart by using file
// names of their own. Data rows of one test do reuse a name, so they remove or overwrite the file
// first.
class TestRecording : public QObject
{
    Q_OBJECT

    QTemporaryDir mDir;

    // Only builds the name. Nothing is created, which the tests for missing folders rely on.
    QString path(const QString &name) const { return mDir.filePath(name); }

private slots:
    // Qt Test runs this before the other tests and skips them if it fails, so none of them works
    // with a folder that was never made.
    void initTestCase() { QVERIFY(mDir.isValid()); }

    // The line as the format describes it, field by field and in this order.
    void lineFormat()
    {
        // Mode 3 is written as "<>", and its request carries sub-command 00.
        Exchange e = page();
        e.mode = 3;
        e.request = QByteArray::fromHex("7f420070b8");
        // The second chunk holds c3 d2, which is not valid UTF-8. As hex it needs no decoding, and
        // the two arrival times, 12 and 40, keep the chunks apart.
        e.chunks = {{12, QByteArray::fromHex("7f4200")}, {40, QByteArray::fromHex("41c3d2")}};
        e.message = QStringLiteral("The reply's header names address 5");
        QCOMPARE(
            exchangeLine(e),
            QByteArray("{\"time\":\"2026-12-16T16:30:01.456+01:00\",\"connection\":\"dev=127.0.0.1:10001;adr=127\","
                       "\"mode\":\"<>\",\"request\":\"7f420070b8\",\"chunks\":[{\"at\":12,\"hex\":\"7f4200\"},"
                       "{\"at\":40,\"hex\":\"41c3d2\"}],\"outcome\":\"page\",\"message\":\"The reply's header "
                       "names address 5\"}\n"));
        // Without chunks the key is still there, with an empty array. The outcome is written as
        // "page" for a success and by its error name for a failure.
        e.chunks.clear();
        e.outcome = ExchangeError::NoReply;
        e.message = QStringLiteral("No reply from the device");
        QVERIFY(
            exchangeLine(e).contains("\"chunks\":[],\"outcome\":\"NoReply\",\"message\":\"No reply from the device\""));
        // What the outcome depended on follows, where it is known.
        e.length = 70000;
        e.endMs = 6001;
        e.ending = Ending::Silence;
        e.silenceMs = 200;
        // The four values stand at the end, after the message. The length is 70000 although there
        // are no chunks here, so it is written from its own field and not counted from the bytes.
        QVERIFY(exchangeLine(e).endsWith(
            "\"message\":\"No reply from the device\",\"length\":70000,\"end\":6001,\"ended\":\"silence\","
            "\"silence\":200}\n"));
        // The version comes from the header's default, 3. Tests that need an older file set
        // formatVersion themselves.
        QCOMPARE(headerLine(header()),
                 QByteArray("{\"format\":\"quilvex-recording\",\"version\":3,\"program\":\"quilvex-cli\","
                            "\"program_version\":\"1.2.3\",\"started\":\"2026-12-16T16:30:00.123+01:00\"}\n"));
    }

    void roundTrip_data()
    {
        QTest::addColumn<Exchange>("exchange");

        QTest::newRow("page") << page();
        QByteArray controls;
        // Puts in the bytes 0x00 to 0x1f, among them the newline that would split a line if it
        // were written raw.
        for (int b = 0; b < 0x20; ++b)
            controls += char(b);
        // DEL and 0x9b, a control code above the ASCII range, join the 32 below it. The row then
        // adds a terminal's clear-screen sequence.
        controls += "\x7f\x9b";
        QTest::newRow("control bytes") << page(QByteArray::fromHex("7f4201") + controls + "\x1b[2J");
        // Windows-1251 Cyrillic and bytes that are not UTF-8 at all stay bytes.
        QTest::newRow("cyrillic bytes") << page(QByteArray("\x7f\x42\x01\x02\xcf\xf0\xe8\xe2\xe5\xf2\xff\xc0", 12));
        Exchange cut = page();
        // Three chunks, the last two 1 ms apart. They must come back as three, with their own
        // times, and not be merged into one reply of 903 bytes.
        cut.chunks = {{0, QByteArray(1, '\x7f')}, {250, QByteArray::fromHex("4201")}, {251, QByteArray(900, 'x')}};
        cut.outcome = ExchangeError::BadChecksum;
        cut.message = QStringLiteral("The reply failed its checksum");
        QTest::newRow("cut in three") << cut;
        Exchange tooLong = cut;
        // Here the length, 70000, is far more than the 903 bytes kept in the chunks. The reader
        // must return the written number and not work one out from the chunks.
        tooLong.outcome = ExchangeError::ReplyTooLong;
        tooLong.length = 70000;
        tooLong.endMs = 6350;
        tooLong.ending = Ending::Cut;
        tooLong.silenceMs = 100;
        QTest::newRow("too long, with its length and ending") << tooLong;
        Exchange hungUp = page();
        hungUp.chunks.clear();
        hungUp.outcome = ExchangeError::ConnectionClosed;
        // Zero is a known length and differs from -1, which stands for unknown. It must be written
        // and read back as 0, not dropped as if it had not been set.
        hungUp.length = 0;
        hungUp.endMs = 2004;
        hungUp.ending = Ending::HangUp;
        hungUp.silenceMs = 200;
        QTest::newRow("hang-up after 2 s") << hungUp;
        Exchange silent = page();
        silent.chunks.clear();
        silent.outcome = ExchangeError::NoReply;
        silent.message = QStringLiteral("Нет ответа от устройства");
        silent.mode = 1;
        // An offset of minus three and a half hours, -12600 seconds, catches code that loses the
        // sign or the half hour.
        silent.time = at("2026-01-02T03:04:05.006-03:30");
        QTest::newRow("silence, Russian message, negative offset") << silent;
        Exchange lone = page();
        // The first half of a pair stands alone before "x" and a second half alone after it,
        // followed by a proper pair. UTF-8 has no form for a lone half, so written as plain text
        // it would come back as a replacement character.
        lone.message = QString(QChar(0xd800)) + QStringLiteral("x") + QChar(0xdc00) + QStringLiteral("\U0001F600");
        QTest::newRow("surrogates without their pair") << lone;
        Exchange odd = page();
        // Holds what would break a JSON string or disturb a terminal: quotes, a backslash, ESC,
        // the control character U+009B and the line separator U+2028, with an emoji that needs two
        // UTF-16 units.
        odd.connection = QStringLiteral("dev=/dev/ttyUSB0;adr=5 \"quoted\" \\ \x1b[31m\u009b\u2028 \U0001F600");
        odd.outcome = ExchangeError::PortLost;
        // The line break at the end of the message must be escaped, or the exchange would spread
        // over two lines of the file.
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
        // The writer adds to a recording it finds, so without the removal the lines of the row
        // before would still be there and the counts below would be wrong.
        const QString file = path(QStringLiteral("roundtrip.jsonl"));
        QFile::remove(file);
        {
            // The inner block ends the writer's life, and with it its hold on the file, before the
            // file is read back.
            RecordingWriter writer;
            QVERIFY2(writer.open(file, header()), qPrintable(writer.message()));
            QCOMPARE(writer.write(exchange), RecordingWriter::Written);
            QCOMPARE(writer.write(page()), RecordingWriter::Written);
            // The header line is not counted: the file has three lines but two exchanges.
            QCOMPARE(writer.count(), 2);
        }

        const QByteArray text = readFile(file);
        // One newline for the header and one for each exchange. One more would mean that some text
        // or byte had got out unescaped.
        QCOMPARE(text.count('\n'), 3);
        // The cast to uchar matters where char is signed: the bytes of a UTF-8 character would
        // otherwise be negative and fail the check against 0x20.
        for (const char c : text)
            QVERIFY2(c == '\n' || (uchar(c) >= 0x20 && uchar(c) != 0x7f), qPrintable(QString::number(uchar(c), 16)));
        // Control characters from U+0080 to U+009F and U+2028 take several bytes in UTF-8, all of
        // them 0x80 or above, which the byte loop lets pass. They can be found only after
        // decoding.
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
            // Twenty exchanges give the reader many lines to put together from small pieces.
            for (int i = 0; i < 20; ++i)
                QCOMPARE(writer.write(page()), RecordingWriter::Written);
        }
        const QByteArray bytes = readFile(file);
        const QString fifo = path(QStringLiteral("recording.fifo"));
        QFile::remove(fifo);
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        std::signal(SIGPIPE, SIG_IGN); // a reader that stopped early is a failure here, not the end of the suite
        // Opening a FIFO blocks until its other end is opened too, so the writing end needs a
        // thread of its own: in one thread the feeder and the reader would wait for each other for
        // ever. The lambda refers to local variables, which is sound because the thread is joined
        // before they go.
        std::thread feeder([&] {
            const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY); // until the reader opens it
            // Seven bytes at a time cut the lines at changing places, inside keys, hex and escapes
            // alike. The last piece is whatever remains. If the open failed, the loop does not run
            // at all.
            for (int at = 0; fd >= 0 && at < bytes.size(); at += 7) {
                if (::write(fd, bytes.constData() + at, size_t(qMin(7, int(bytes.size()) - at))) < 0)
                    break;
                std::this_thread::yield(); // the reader mostly finds the pipe empty between pieces
            }
            // Closing the writing end is what tells the reader that the recording is over. An
            // empty pipe alone does not.
            if (fd >= 0)
                ::close(fd);
        });
        QVector<Exchange> read;
        QString error, note;
        // A null header pointer is allowed when the caller has no use for the header.
        const bool ok = RecordingReader::readAll(fifo, nullptr, &read, &error, &note);
        // Joined before the checks: QVERIFY2 returns from the function when it fails, and
        // destroying a thread that is still joinable would end the whole process.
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
        QTest::addColumn<QString>("error");
        const QByteArray line = exchangeLine(page());
        QTest::newRow("cut mid-line") << line.left(line.size() / 2) << 2 << QString();
        // Leaves "7f4201b" as the request, seven hex digits, so the cut falls inside a byte as
        // well as inside a string.
        QTest::newRow("cut after a hex digit") << line.left(line.indexOf("b178") + 1) << 2 << QString();
        // Only the newline is missing. The JSON is complete, so it counts as the third exchange
        // and no note is given.
        QTest::newRow("cut before its newline") << line.left(line.size() - 1) << 3 << QString();
        // Written whole: not the end of a recording that stopped, but a line someone or something broke.
        QTest::newRow("not JSON, with a newline")
            << QByteArray("{\"time\":\"2026-\n") << 2
            << QStringLiteral(":4: the line is damaged: not a recorded exchange (not a JSON object)");
    }

    void tornLastLine()
    {
        QFETCH(QByteArray, tail);
        QFETCH(int, exchanges);
        QFETCH(QString, error);
        const QString file = path(QStringLiteral("torn.jsonl"));
        QVERIFY(writeFile(file, headerLine(header()) + exchangeLine(page()) + exchangeLine(page()) + tail));

        RecordingReader reader;
        QVERIFY2(reader.open(file), qPrintable(reader.error()));
        Exchange e;
        int count = 0;
        while (reader.next(&e))
            ++count;
        QCOMPARE(count, exchanges);
        // A damaged line is an error and a cut one is a note. This row expects the error, so there
        // must be no note beside it, and the checks for a normal end do not apply.
        if (!error.isEmpty()) {
            QCOMPARE(reader.error(), file + error);
            QCOMPARE(reader.note(), QString());
            return;
        }
        QCOMPARE(reader.error(), QString());
        // next() returns false both at the end and on an error. atEnd() and error() tell the two
        // apart.
        QVERIFY(reader.atEnd());
        if (exchanges == 2)
            QVERIFY2(reader.note().startsWith(file + QStringLiteral(":4: the line is cut off")),
                     qPrintable(reader.note()));
        else
            QCOMPARE(reader.note(), QString());
        // Asking again after the end must give nothing, not the last exchange once more.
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
        // Version 4 is one past the newest the reader knows. It is named as newer and not as "not
        // a recording", so the user learns that the program is what falls short.
        QTest::newRow("newer version") << QByteArray("{\"format\":\"quilvex-recording\",\"version\":4}\n")
                                       << QStringLiteral(":1: a recording of a newer format version (4); this "
                                                         "program reads versions 1 to 3");
        // 2147483648 is 2^31, one more than a 32-bit int can hold. Read into an int it could turn
        // negative, and the message would then name a wrong version or no version at all.
        QTest::newRow("version past 32 bits")
            << QByteArray("{\"format\":\"quilvex-recording\",\"version\":2147483648}\n")
            << QStringLiteral(":1: a recording of a newer format version (2147483648); this program reads versions 1 "
                              "to 3");
        // Versions start at 1, so 0 is not taken for an old recording.
        QTest::newRow("version 0") << QByteArray("{\"format\":\"quilvex-recording\",\"version\":0}\n")
                                   << QStringLiteral(":1: not a Quilvex recording");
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
        // After a failed open there is nothing to read, and asking must be harmless.
        QVERIFY(!reader.next(&e));

        // Nor is anything appended to it.
        RecordingWriter writer;
        // The empty file is left out of this part, which is about content that belongs to someone
        // else: the writer must refuse it and leave every byte as it was.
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
        // The folder "nowhere" does not exist. With no file there is no line to name either, so
        // the message gives the path and the system's reason.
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
        // The rows below change a copy, because replace() works in place and would otherwise carry
        // one row's damage into the next.
        QByteArray line = exchangeLine(page());
        QTest::newRow("device bytes as text")
            << QByteArray(line).replace("\"7f4201b178\"", "\"\x41\x5a\"") << QStringLiteral("\"request\" is not hex");
        // JSON has no raw control characters in strings; this one would clear a terminal that shows the message.
        QTest::newRow("raw ESC in a message")
            << QByteArray(line).replace("\"message\":\"", "\"message\":\"\x1b[2J")
            << QStringLiteral("a raw control character, or an escape JSON does not have");
        // Qt would read these into characters of its own making, which do not write back as they were read.
        QTest::newRow("an escape JSON does not have")
            << QByteArray(line).replace("\"message\":\"", "\"message\":\"\\\xff"
                                                          "eu")
            << QStringLiteral("a raw control character, or an escape JSON does not have");
        QTest::newRow("a short \\u escape")
            << QByteArray(line).replace("\"message\":\"", "\"message\":\"\\u12")
            << QStringLiteral("a raw control character, or an escape JSON does not have");
        // This text is not hex either, but the raw control character is what gets reported: that
        // check comes before the fields are looked at.
        QTest::newRow("raw DEL in a request")
            << QByteArray(line).replace("\"7f4201b178\"", "\"\x7f\x42\"")
            << QStringLiteral("a raw control character, or an escape JSON does not have");
        QTest::newRow("unknown outcome") << QByteArray(line).replace("\"page\"", "\"Exploded\"")
                                         << QStringLiteral("unknown \"outcome\" \"Exploded\"");
        // Renaming the key leaves good JSON in which just the time is missing, so the reason must
        // name the field.
        QTest::newRow("no time") << QByteArray(line).replace("\"time\"", "\"when\"")
                                 << QStringLiteral("no valid \"time\"");
        QTest::newRow("bad mode") << QByteArray(line).replace("\">\"", "\"<<\"")
                                  << QStringLiteral("\"mode\" is not \"<\", \">\" or \"<>\"");
        // A chunk's time is counted from the start of the exchange, so it can't be negative.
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
        QCOMPARE(reader.error(),
                 QStringLiteral("%1:3: the line is damaged: not a recorded exchange (%2)").arg(file, why));
        // Stopping at damage must not look like having read everything.
        QVERIFY(!reader.atEnd());
    }

    // A full disk is known when recording starts: the first line can't be written.
    void fullDiskAtOpen()
    {
        RecordingWriter writer;
        // On Linux /dev/full can be opened, but writes to it fail for lack of space. So the
        // failure shows here only because open() writes the header line at once.
        QVERIFY(!writer.open(QStringLiteral("/dev/full"), header()));
        QVERIFY(!writer.isOpen());
        QCOMPARE(writer.message(), QStringLiteral("Cannot record to /dev/full: No space left on device"));
        // A writer that never opened answers Closed, not Stopped: no recording was running that
        // could have stopped.
        QCOMPARE(writer.write(page()), RecordingWriter::Closed);
    }

    // The disk fills up during the recording (here: the file size limit is reached): the write that fails stops
    // the recording and says why, once; the lines before stay readable, and the part of the line that fitted is
    // taken back, so the file ends on a whole line.
    void stopsWhenAWriteFails()
    {
        const QString file = path(QStringLiteral("limited.jsonl"));
        QFile::remove(file);
        RecordingWriter writer;
        QVERIFY(writer.open(file, header()));
        QCOMPARE(writer.write(page()), RecordingWriter::Written);

        // By default SIGXFSZ ends the process when a file passes its size limit. With the signal
        // ignored, the write fails with an error the writer can report.
        const auto previous = std::signal(SIGXFSZ, SIG_IGN);
        rlimit saved{};
        QVERIFY(::getrlimit(RLIMIT_FSIZE, &saved) == 0);
        rlimit limit = saved;
        // Leaves room for 40 bytes, less than an exchange line needs, so the next write can place
        // only part of it. Just the soft limit is lowered, which is why it can be raised again
        // afterwards.
        limit.rlim_cur = rlim_t(QFileInfo(file).size() + 40);
        QVERIFY(::setrlimit(RLIMIT_FSIZE, &limit) == 0);
        // The results are kept and checked later. A failing check here would return with the limit
        // still in force and spoil the tests that follow.
        const RecordingWriter::Result first = writer.write(page());
        const RecordingWriter::Result second = writer.write(page());
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previous);

        // The write that fails reports Stopped and the next one Closed, so a caller that shows a
        // message on Stopped shows it once.
        QCOMPARE(first, RecordingWriter::Stopped);
        QCOMPARE(writer.message(), QStringLiteral("Recording stopped: %1: File too large").arg(file));
        QCOMPARE(second, RecordingWriter::Closed);
        QVERIFY(!writer.isOpen());
        // Only the exchange that reached the file whole is counted.
        QCOMPARE(writer.count(), 1);

        QVector<Exchange> read;
        QString error, note;
        QVERIFY2(RecordingReader::readAll(file, nullptr, &read, &error, &note), qPrintable(error));
        QCOMPARE(read.size(), 1);
        QCOMPARE(note, QString());
        // The 40 bytes that may have fitted must be gone again. Otherwise a later run would start
        // in the middle of a broken line.
        QVERIFY(readFile(file).endsWith('\n'));

        // Recording into it again starts a run of its own after it.
        RecordingWriter again;
        QVERIFY2(again.open(file, header()), qPrintable(again.message()));
        QCOMPARE(again.write(page()), RecordingWriter::Written);
        QVERIFY2(RecordingReader::readAll(file, nullptr, &read, &error, &note), qPrintable(error));
        // The vector still held one exchange from the first read. Two and not three shows that
        // readAll() replaces what it is given.
        QCOMPARE(read.size(), 2);
        QCOMPARE(read.at(1).line, 4);
        QCOMPARE(note, QString());
    }

    // Two runs each cut off mid-line, each followed by a later run: both lines are named, each as an exchange
    // left out, and the exchanges around them are all read.
    void twoCutOffLines()
    {
        const QString file = path(QStringLiteral("twice.jsonl"));
        const QByteArray line = exchangeLine(page());
        // Half a line closed with a newline, which is how a cut line looks once a later run has
        // started on a fresh line below it.
        const QByteArray torn = line.left(line.size() / 2) + '\n';
        // Eight lines: headers on 1, 4 and 7, exchanges on 2, 5 and 8, cut lines on 3 and 6. A
        // header right after a broken line is what marks it as the cut end of a run. Followed by
        // an exchange, as in badMiddleLine(), the same kind of damage is an error.
        QVERIFY(writeFile(file, headerLine(header()) + line + torn + headerLine(header()) + line + torn +
                                    headerLine(header()) + line));
        RecordingReader reader;
        QVERIFY(reader.open(file));
        Exchange e;
        int count = 0;
        while (reader.next(&e))
            ++count;
        QCOMPARE(reader.error(), QString());
        QCOMPARE(count, 3);
        QCOMPARE(reader.runs(), 3);
        // Gives the line of the latest run's header, so after the last exchange it is 7.
        QCOMPARE(reader.headerLine(), 7);
        QCOMPARE(reader.notes().size(), 2);
        QVERIFY2(reader.notes().at(0).startsWith(file + QStringLiteral(":3: the line is cut off")),
                 qPrintable(reader.notes().at(0)));
        QVERIFY2(reader.notes().at(1).startsWith(file + QStringLiteral(":6: the line is cut off")),
                 qPrintable(reader.notes().at(1)));
    }

    // No line this program writes is anywhere near a megabyte: a longer one is refused at its line, and read no
    // further than the limit.
    void overlongLine()
    {
        const QString file = path(QStringLiteral("long.jsonl"));
        QByteArray huge = exchangeLine(page());
        // The text searched for is 11 characters long, so the filling lands just inside the
        // message's opening quote. MaxLineBytes of it, plus the rest of the line, goes past the
        // limit while the line stays valid JSON.
        huge.insert(huge.indexOf("\"message\":\"") + 11, QByteArray(int(MaxLineBytes), 'a'));
        QVERIFY(writeFile(file, headerLine(header()) + exchangeLine(page()) + huge + exchangeLine(page())));
        RecordingReader reader;
        QVERIFY(reader.open(file));
        Exchange e;
        QVERIFY(reader.next(&e));
        // The line is refused for its length alone, and the whole exchange after it is not
        // reached.
        QVERIFY(!reader.next(&e));
        QCOMPARE(reader.error(),
                 QStringLiteral("%1:3: the line is longer than 1048576 bytes: no recording has such lines").arg(file));
    }

    // A device of a line lost or back is a line of its own between the exchanges: read where it stands by
    // nextItem(), passed over by next(), and not counted as an exchange.
    void events()
    {
        // Not setting the lost flag gives a "lost" event. The ESC at the end of the connection
        // must come out escaped, as it does in an exchange.
        Event lost;
        lost.time = at("2026-12-16T16:30:02.500+01:00");
        lost.address = 5;
        lost.goneMs = 3000;
        lost.connection = QStringLiteral("dev=/dev/ttyUSB0;timeout=300;adr=5\x1b");
        QCOMPARE(eventLine(lost), QByteArray("{\"time\":\"2026-12-16T16:30:02.500+01:00\",\"event\":\"lost\","
                                             "\"address\":5,\"gone_ms\":3000,\"connection\":"
                                             "\"dev=/dev/ttyUSB0;timeout=300;adr=5\\u001b\"}\n"));
        Event back = lost;
        // The same event the other way round: it is written as "back" and, like the first, carries
        // how long the device was gone, here 62 seconds.
        back.lost = false;
        back.goneMs = 62000;

        const QString file = path(QStringLiteral("events.jsonl"));
        QFile::remove(file);
        RecordingWriter writer;
        QVERIFY(writer.open(file, header()));
        QCOMPARE(writer.write(page()), RecordingWriter::Written);
        QCOMPARE(writer.write(lost), RecordingWriter::Written);
        QCOMPARE(writer.write(back), RecordingWriter::Written);
        QCOMPARE(writer.write(page()), RecordingWriter::Written);
        // Four lines were written after the header, but the two events do not count as exchanges.
        QCOMPARE(writer.count(), 2);
        writer.close();

        RecordingReader reader;
        QVERIFY(reader.open(file));
        QList<Item::Kind> kinds;
        QVector<Event> events;
        Item item;
        // nextItem() gives exchanges and events in file order. The kind says which part of the
        // item to read.
        while (reader.nextItem(&item)) {
            kinds << item.kind;
            if (item.kind == Item::EventItem)
                events << item.event;
        }
        QVERIFY2(reader.atEnd(), qPrintable(reader.error()));
        QCOMPARE(kinds, (QList<Item::Kind>{Item::ExchangeItem, Item::EventItem, Item::EventItem, Item::ExchangeItem}));
        QCOMPARE(events, (QVector<Event>{lost, back}));
        QCOMPARE(events.at(0).line, 3);
        QCOMPARE(events.at(1).line, 4);

        QVector<Exchange> exchanges;
        QString error;
        QVERIFY2(RecordingReader::readAll(file, nullptr, &exchanges, &error), qPrintable(error));
        QCOMPARE(exchanges.size(), 2);
        QCOMPARE(exchanges.at(1).line, 5);
    }

    void damagedEvents_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QString>("why");
        // These lines are put together by hand, because the writer's own function would not leave
        // out a field.
        const QByteArray time = "\"time\":\"2026-12-16T16:30:02.500+01:00\"";
        const QByteArray tail = ",\"connection\":\"dev=h:1;adr=5\"}\n";
        // One message covers both numbers, so the rows for a bad address and for a bad time gone
        // expect the same text.
        const QString range = QStringLiteral("an event without an \"address\" from 0 to 255 or a whole \"gone_ms\"");
        QTest::newRow("another event") << "{" + time + ",\"event\":\"gone\",\"address\":5,\"gone_ms\":1" + tail
                                       << QStringLiteral("unknown \"event\" \"gone\"");
        // 255 is the highest address one byte can hold, so 256 is the first that must be refused.
        QTest::newRow("an address past 255")
            << "{" + time + ",\"event\":\"lost\",\"address\":256,\"gone_ms\":1" + tail << range;
        QTest::newRow("no address") << "{" + time + ",\"event\":\"lost\",\"gone_ms\":1" + tail << range;
        QTest::newRow("a negative time gone")
            << "{" + time + ",\"event\":\"back\",\"address\":5,\"gone_ms\":-1" + tail << range;
        QTest::newRow("no time") << QByteArray("{\"event\":\"back\",\"address\":5,\"gone_ms\":1" + tail)
                                 << QStringLiteral("no valid \"time\"");
        QTest::newRow("no connection") << "{" + time + ",\"event\":\"back\",\"address\":5,\"gone_ms\":1}\n"
                                       << QStringLiteral("no \"connection\"");
    }

    void damagedEvents()
    {
        QFETCH(QByteArray, line);
        QFETCH(QString, why);
        const QString file = path(QStringLiteral("damaged-event.jsonl"));
        QVERIFY(writeFile(file, headerLine(header()) + line + exchangeLine(page())));
        RecordingReader reader;
        QVERIFY(reader.open(file));
        Item item;
        QVERIFY(!reader.nextItem(&item));
        QCOMPARE(reader.error(),
                 QStringLiteral("%1:2: the line is damaged: not a recorded exchange (%2)").arg(file, why));
    }

    // A version 2 file reads as it is; it is not appended to, so that a reader of version 2 never meets an event.
    void versionTwo()
    {
        const QString file = path(QStringLiteral("v2.jsonl"));
        // headerLine() writes the version it is given, so the test can make an older file with the
        // present code. An exchange without the optional values looks the same in every version.
        Header old = header();
        old.formatVersion = 2;
        const QByteArray content = headerLine(old) + exchangeLine(page());
        QVERIFY(writeFile(file, content));
        QVector<Exchange> read;
        QString error;
        QVERIFY2(RecordingReader::readAll(file, nullptr, &read, &error), qPrintable(error));
        QCOMPARE(read.size(), 1);
        RecordingWriter writer;
        QVERIFY(!writer.open(file, header()));
        QCOMPARE(writer.message(),
                 QStringLiteral("Cannot record to %1: the recording is of format version 2; record into a new file")
                     .arg(file));
        // The refusal must come before anything is written: the file is compared byte by byte.
        QCOMPARE(readFile(file), content);
    }

    // A version 1 file (before length, end, ended and silence) reads as it is, those unknown; it is not appended
    // to, so that a reader of version 1 never meets a line it does not know.
    void versionOne()
    {
        const QString file = path(QStringLiteral("v1.jsonl"));
        Header old = header();
        old.formatVersion = 1;
        const QByteArray content = headerLine(old) + exchangeLine(page());
        QVERIFY(writeFile(file, content));
        QVector<Exchange> read;
        QString error;
        QVERIFY2(RecordingReader::readAll(file, nullptr, &read, &error), qPrintable(error));
        QCOMPARE(read.size(), 1);
        // -1 stands for a length the file does not give, so it can't be confused with a reply of
        // no bytes.
        QCOMPARE(read.at(0).length, qint64(-1));
        // Without a recorded length, replyLength() falls back on the bytes in the chunks, here the
        // seven of page().
        QCOMPARE(read.at(0).replyLength(), qint64(page().reply().size()));
        QCOMPARE(read.at(0).ending, Ending::Unknown);

        RecordingWriter writer;
        QVERIFY(!writer.open(file, header()));
        QCOMPARE(writer.message(),
                 QStringLiteral("Cannot record to %1: the recording is of format version 1; record into a new file")
                     .arg(file));
        QCOMPARE(readFile(file), content);
    }

#ifdef Q_OS_UNIX
    // A FIFO is taken when a reader holds it (a compressor behind it, say) and refused at once when nobody does:
    // opening it must never wait for a reader.
    void fifo()
    {
        const QString file = path(QStringLiteral("rec.fifo"));
        QFile::remove(file);
        QVERIFY(::mkfifo(QFile::encodeName(file).constData(), 0600) == 0);
        RecordingWriter lonely;
        // Nobody holds the reading end yet. A plain blocking open would wait here for ever, and
        // the test would hang instead of failing.
        QVERIFY(!lonely.open(file, header()));
        QCOMPARE(lonely.message(), QStringLiteral("Cannot record to %1: nobody reads %1").arg(file));

        // With O_NONBLOCK the reading end opens at once although there is no writer. From here on
        // the writer finds a reader.
        const int reader = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_NONBLOCK);
        QVERIFY(reader >= 0);
        RecordingWriter writer;
        QVERIFY2(writer.open(file, header()), qPrintable(writer.message()));
        QCOMPARE(writer.write(page()), RecordingWriter::Written);
        writer.close();
        QByteArray got(4096, '\0');
        // One read is enough: both lines together are far shorter than 4096 bytes and are already
        // in the pipe when the writer closes.
        const ssize_t n = ::read(reader, got.data(), size_t(got.size()));
        ::close(reader);
        // A FIFO gets the same bytes as a file would: the header line, then the exchange.
        QCOMPARE(got.left(int(n)), headerLine(header()) + exchangeLine(page()));
    }
#endif

    void unwritablePath_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("why");
        // The writer does not create missing folders. It reports the system's reason for the
        // failure.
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

    // Recording into an existing recording adds to it: nothing before is rewritten, and the new run starts with a
    // first line of its own, which the reader counts.
    void appends()
    {
        const QString file = path(QStringLiteral("append.jsonl"));
        QFile::remove(file);
        {
            RecordingWriter writer;
            QVERIFY(writer.open(file, header()));
            QCOMPARE(writer.write(page()), RecordingWriter::Written);
        }
        // Kept to show that the second run changes nothing that was there before it.
        const QByteArray before = readFile(file);
        Header later = header();
        later.program = QStringLiteral("quilvex");
        Exchange second = page();
        second.outcome = ExchangeError::NoReply;
        second.chunks.clear();
        {
            RecordingWriter writer;
            QVERIFY(writer.open(file, later));
            // Counts what this writer wrote, not the exchange already in the file.
            QCOMPARE(writer.count(), 0);
            QCOMPARE(writer.write(second), RecordingWriter::Written);
        }
        const QByteArray after = readFile(file);
        QVERIFY(after.startsWith(before));
        QCOMPARE(after.mid(before.size()), headerLine(later) + exchangeLine(second));

        RecordingReader reader;
        QVERIFY(reader.open(file));
        // Right after open() the header is that of the first run. It changes as reading goes on.
        QCOMPARE(reader.header().program, QStringLiteral("quilvex-cli"));
        Exchange e;
        QVERIFY(reader.next(&e));
        // The second header has not been passed yet, so it is not counted before the next call
        // reaches it.
        QCOMPARE(reader.runs(), 1);
        QVERIFY(reader.next(&e));
        QCOMPARE(e.outcome, ExchangeError::NoReply);
        QCOMPARE(reader.runs(), 2);
        QCOMPARE(reader.headerLine(), 3);
        QCOMPARE(reader.header().program, QStringLiteral("quilvex"));
        QVERIFY(!reader.next(&e));
        QVERIFY(reader.atEnd());
    }

    // A new file is the user's to read and write, as the umask allows, but never anyone's to write.
    void fileMode_data()
    {
        QTest::addColumn<int>("mask");
        QTest::addColumn<int>("mode");
        // The file asks for 0664 and the umask takes bits away: 022 leaves 0644 and 077 leaves
        // 0600. Even with no umask, others get no right to write.
        QTest::newRow("umask 000") << 0 << 0664;
        QTest::newRow("umask 022") << 022 << 0644;
        QTest::newRow("umask 077") << 077 << 0600;
    }

    void fileMode()
    {
        QFETCH(int, mask);
        QFETCH(int, mode);
        const QString file = path(QStringLiteral("mode.jsonl"));
        // The mode is set when a file is created. One left by the row before would keep its old
        // mode and the new umask would show no effect.
        QFile::remove(file);
        // The umask belongs to the whole process, so it is put back before the first check, which
        // could leave the function early.
        const mode_t saved = ::umask(mode_t(mask));
        RecordingWriter writer;
        const bool opened = writer.open(file, header());
        ::umask(saved);
        QVERIFY(opened);
        struct stat st {
        };
        QVERIFY(::stat(QFile::encodeName(file).constData(), &st) == 0);
        // st_mode also holds the file type. The mask keeps the nine permission bits.
        QCOMPARE(int(st.st_mode & 0777), mode);
    }

    // Chunks from the running totals the link reports: the new bytes each time, at the time they came.
    void chunkCollector()
    {
        const QByteArray reply = QByteArray::fromHex("7f4201414243440a45ffc0");
        ChunkCollector collector;
        collector.start();
        // The second argument is the total received so far, not the size of the new part, and the
        // third is the time in milliseconds.
        collector.received(reply.constData(), 3, 5);
        // The total is still 3, so no chunk is added and the time 9 appears nowhere.
        collector.received(reply.constData(), 3, 9); // nothing new
        collector.received(reply.constData(), 8, 120);
        collector.received(reply.constData(), reply.size(), 121);
        QCOMPARE(collector.total(), reply.size());
        // Totals of 3, 8 and 11 give chunks of 3, 5 and 3 bytes, which together make up the reply
        // without gap or overlap.
        const QVector<Chunk> expected{{5, reply.left(3)}, {120, reply.mid(3, 5)}, {121, reply.mid(8)}};
        QCOMPARE(collector.chunks(), expected);

        // The next exchange starts afresh, at its own clock.
        collector.start();
        QVERIFY(collector.chunks().isEmpty());
        // start() must also have reset the total: measured against the old 11, these 2 bytes would
        // not be new. With no time given, the collector takes it from the clock that start() set
        // going.
        collector.received(reply.constData(), 2);
        QCOMPARE(collector.chunks().size(), 1);
        QCOMPARE(collector.chunks().constFirst().bytes, reply.left(2));
        // The exact time can't be known, so a wide range is allowed. It still shows that the clock
        // began with this exchange.
        QVERIFY(collector.chunks().constFirst().atMs >= 0 && collector.chunks().constFirst().atMs < 1000);
    }
};

QTEST_GUILESS_MAIN(TestRecording)
#include "tst_recording.moc"
