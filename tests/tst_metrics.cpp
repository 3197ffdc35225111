// The monitor's Prometheus endpoint on a free loopback port, fed through its slots as the monitor feeds it, and read
// over real HTTP as Prometheus reads it.
#include "metrics.h"
#include "protocol.h"
#include "version.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpServer>
#include <QtTest>

namespace {

// One series of a scrape: its name and its labels.
struct Series {
    // Holds the whole metric name, suffix included: a histogram's _bucket, _sum and _count lines
    // each become a Series of their own.
    QString name;
    // A map, so two label sets compare equal whatever order the endpoint wrote the labels in.
    QMap<QString, QString> labels;
    double value = 0;
};

// The text format as prometheus-cpp writes it: "name{a=\"x\",b=\"y\"} value", comments apart.
QVector<Series> parse(const QByteArray &body)
{
    QVector<Series> all;
    // The value part takes either a plain character or a backslash with the character after it, so
    // an escaped quote does not end the value early. The backslashes stay in the captured text:
    // nothing here unescapes it.
    static const QRegularExpression label(QStringLiteral("([a-zA-Z_][a-zA-Z0-9_]*)=\"((?:[^\"\\\\]|\\\\.)*)\""));
    for (const QByteArray &raw : body.split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        Series s;
        const int brace = line.indexOf(QLatin1Char('{'));
        // The value is what follows the last space. The first space would not do, as a label value
        // may hold spaces itself. This relies on no timestamp standing after the value.
        const int space = line.lastIndexOf(QLatin1Char(' '));
        if (brace >= 0 && brace < space) {
            s.name = line.left(brace);
            // The last closing brace, because a quoted label value may contain one. In a{b="c"} 1
            // the braces are at 1 and 7, so the text matched below is the 5 characters from index
            // 2: b="c".
            const int close = line.lastIndexOf(QLatin1Char('}'));
            auto it = label.globalMatch(line.mid(brace + 1, close - brace - 1));
            while (it.hasNext()) {
                const QRegularExpressionMatch m = it.next();
                s.labels.insert(m.captured(1), m.captured(2));
            }
        } else {
            s.name = line.left(space);
        }
        bool ok = false;
        s.value = line.mid(space + 1).toDouble(&ok);
        if (!ok)
            qWarning() << "not a value:" << line;
        all << s;
    }
    return all;
}

using Labels = QMap<QString, QString>;

// The three labels that every device series here carries. Lookups compare the whole label set, so
// a series with a further label, such as state, outcome or quantile, is found only after with()
// has added it.
Labels device(const QString &line, int address, const QString &name)
{
    return {{QStringLiteral("line"), line},
            {QStringLiteral("address"), QString::number(address)},
            {QStringLiteral("name"), name}};
}

// Takes the labels by value, so the caller's set stays as it was and can serve as the base for
// several lookups. A key that is already there gets the new value.
Labels with(Labels labels, const char *key, const QString &value)
{
    labels.insert(QString::fromLatin1(key), value);
    return labels;
}

// Lets a test pass a literal as the value. The converted QString selects the other overload, so
// this does not call itself.
Labels with(const Labels &labels, const char *key, const char *value)
{
    return with(labels, key, QString::fromLatin1(value));
}

// "a b c" as {"a", "b", "c"}.
QStringList words(const char *text)
{
    // Exactly one space may stand between words: split keeps empty parts, so a double space would
    // give an empty word.
    return QString::fromLatin1(text).split(QLatin1Char(' '));
}

// A device's health after a run of exchanges: "p" a page 20 ms after the request, "P" one 600 ms after, "x" no
// reply, "c" a reply that fails its checksum.
DeviceHealth healthOf(int address, const QString &tokens, const QDateTime &at)
{
    // The exchanges are added in the order of the tokens, all with the same time, so the state
    // that results depends on their order and outcomes and not on time passing between them.
    DeviceHealth h(address);
    for (const QChar t : tokens) {
        ExchangeResult r;
        r.exchange.request = Protocol::requestFrame(char(address), Protocol::Refresh);
        if (t == QLatin1Char('p') || t == QLatin1Char('P')) {
            r.frame = Protocol::replyFrame("page", char(address), Protocol::SubRefresh);
            const int ms = t == QLatin1Char('p') ? 20 : 600;
            // The whole frame arrives as one chunk, and its time is the latency that the tests
            // expect: 20 ms reads back as 0.02 s and 600 ms as 0.6 s. The exchange itself ends 50
            // ms later, which must not count as latency.
            r.exchange.chunks = {{ms, r.frame}};
            r.exchange.endMs = ms + 50;
        } else if (t == QLatin1Char('x')) {
            r.error = ExchangeError(ExchangeError::NoReply);
            r.exchange.endMs = 1000;
        } else {
            // Every character other than p, P and x ends up here, not just c. The error is set by
            // hand; the bytes below are not run through a checksum test.
            r.error = ExchangeError(ExchangeError::BadChecksum);
            r.exchange.chunks = {{20, QByteArray("garbage")}};
            r.exchange.endMs = 70;
        }
        // Copied last, once the branch has settled the error, so the exchange's outcome and the
        // result's error agree. For a page it is the kind of a default ExchangeError.
        r.exchange.outcome = r.error.kind;
        h.add(r, at);
    }
    return h;
}

// One exchange as the monitor reports it. The health covers this exchange alone and does not build
// up from call to call; a test that needs a longer run replaces it. The device's name is left
// unset. The default time is taken anew at each call.
MonitorSample sample(const QString &line, int address, const QString &outcome, double seconds = 0.02,
                     const QDateTime &at = QDateTime::currentDateTimeUtc())
{
    MonitorSample s;
    s.line = line;
    s.address = address;
    s.outcome = outcome;
    s.seconds = seconds;
    s.at = at;
    // Any outcome but "page" gets the health of one missing reply, even BadChecksum or
    // OtherAddress: the outcome text is what the counters are tested with, the health what the
    // state series are tested with.
    s.health = healthOf(address, outcome == QLatin1String("page") ? QStringLiteral("p") : QStringLiteral("x"), at);
    return s;
}

// A line as the exporter is told of it. The connection is the same for every line, and no test
// here looks at it.
MonitorLine lineOf(const QString &name, const QList<MonitorDevice> &devices)
{
    MonitorLine l;
    l.name = name;
    l.connection = QStringLiteral("dev=127.0.0.1:1");
    l.devices = devices;
    return l;
}

} // namespace

// Each test builds its own exporter, has it listen, calls its slots directly in place of a running
// monitor, then scrapes the endpoint and looks series up by name and labels. Most listen on port
// 0, which lets the system choose a free port, so no fixed port is needed. The tests share only
// the network manager and the constant line and devices, so they do not depend on the order they
// run in.
class TestMetrics : public QObject
{
    Q_OBJECT

private:
    // A scrape of the exporter's endpoint over HTTP.
    QVector<Series> scrape(MetricsExporter &exporter)
    {
        // The exporter must be listening by now: before that its url is empty and there is nothing
        // to ask.
        QNetworkRequest request{QUrl(exporter.url())};
        // As Prometheus does: one connection a scrape, so the server is left with none open when it stops.
        request.setRawHeader("Connection", "close");
        // Owns the reply until the body has been parsed. It is declared before the spy, so the spy
        // watching it is destroyed first.
        std::unique_ptr<QNetworkReply> reply(mNetwork.get(request));
        QSignalSpy done(reply.get(), &QNetworkReply::finished);
        // wait() runs the event loop, which the network manager needs to make progress, for up to
        // 10 s. On a timeout or an HTTP error the result is empty, value() then gives NaN, and a
        // comparison with a number fails in the calling test.
        if (!reply->isFinished() && !done.wait(10000)) {
            qWarning() << "no answer from" << exporter.url();
            return {};
        }
        if (reply->error() != QNetworkReply::NoError) {
            qWarning() << exporter.url() << reply->errorString();
            return {};
        }
        return parse(reply->readAll());
    }

    // The value of the one series of that name with exactly these labels; NaN when there is none.
    static double value(const QVector<Series> &all, const QString &name, const Labels &labels = {})
    {
        for (const Series &s : all) {
            // The label sets must match in full. Asking for the latency with the device's labels
            // alone finds nothing, since each of those series has a quantile label too.
            if (s.name == name && s.labels == labels)
                return s.value;
        }
        return qQNaN();
    }

    // Every series whose labels have value for key.
    static QStringList seriesWith(const QVector<Series> &all, const QString &key, const QString &value)
    {
        QStringList found;
        for (const Series &s : all) {
            // The contains() test matters when the value sought is empty: for a label that is
            // missing, value() also returns an empty string, and the series would be taken for a
            // match.
            if (s.labels.value(key) == value && s.labels.contains(key))
                found << s.name;
        }
        return found;
    }

    QNetworkAccessManager mNetwork;
    const QString mLine = QStringLiteral("boiler-room");
    // Device 2 has no name on purpose: its series must still carry a name label, with an empty
    // value.
    const QList<MonitorDevice> mDevices = {
        {1, QStringLiteral("boiler")}, {2, QString()}, {3, QStringLiteral("feed-pump")}};

private slots:
    // The url is empty until listen succeeds and then gives the port really bound, not the 0 that
    // was asked for.
    void infoAndUrl()
    {
        MetricsExporter exporter(QStringLiteral("station-1"));
        QCOMPARE(exporter.url(), QString());
        QString error;
        QVERIFY2(exporter.listen(QStringLiteral("127.0.0.1:0"), &error), qPrintable(error));
        QVERIFY(exporter.port() > 0);
        QCOMPARE(exporter.url(), QStringLiteral("http://127.0.0.1:%1/metrics").arg(exporter.port()));
        const QVector<Series> all = scrape(exporter);
        QCOMPARE(value(all, QStringLiteral("quilvex_monitor_info"),
                       {{QStringLiteral("monitor"), QStringLiteral("station-1")},
                        {QStringLiteral("version"), QStringLiteral(QUILVEX_VERSION)}}),
                 1.0);
        // A second listen is refused: one exporter serves one endpoint.
        QVERIFY(!exporter.listen(QStringLiteral("127.0.0.1:0"), &error));
        // Only the start is compared, as the reason after it is not fixed here. The message quotes
        // the address as it was passed in, so it says port 0.
        QVERIFY2(error.startsWith(QLatin1String("Cannot serve metrics on 127.0.0.1:0: ")), qPrintable(error));
    }

    // A line just started: every device not asked yet, and the line's clock started.
    void freshLine()
    {
        MetricsExporter exporter(QStringLiteral("m"));
        QString error;
        QVERIFY2(exporter.listen(QStringLiteral("127.0.0.1:0"), &error), qPrintable(error));
        const double before = double(QDateTime::currentMSecsSinceEpoch()) / 1000;
        exporter.lineAdded(lineOf(mLine, mDevices));
        const QVector<Series> all = scrape(exporter);
        for (const MonitorDevice &d : mDevices) {
            const Labels labels = device(mLine, d.address, d.name);
            QCOMPARE(value(all, QStringLiteral("quilvex_device_up"), labels), 0.0);
            QCOMPARE(value(all, QStringLiteral("quilvex_device_state"), with(labels, "state", "unknown")), 1.0);
            QCOMPARE(value(all, QStringLiteral("quilvex_device_state"), with(labels, "state", "answering")), 0.0);
            QCOMPARE(value(all, QStringLiteral("quilvex_device_last_page_timestamp_seconds"), labels), 0.0);
            // The page counter is there at 0 before any exchange. Counters for other outcomes are
            // not expected in advance, as removedLine checks with EchoOnly.
            QCOMPARE(value(all, QStringLiteral("quilvex_exchanges_total"), with(labels, "outcome", "page")), 0.0);
        }
        const double started = value(all, QStringLiteral("quilvex_line_last_exchange_timestamp_seconds"),
                                     {{QStringLiteral("line"), mLine}});
        // The start time is read from the wall clock, so the check leaves room: from one second
        // before the line was added to a minute after it.
        QVERIFY2(started >= before - 1 && started <= before + 60, qPrintable(QString::number(started, 'f')));
    }

    void state_data()
    {
        QTest::addColumn<QString>("exchanges");
        QTest::addColumn<QString>("state");
        QTest::addColumn<double>("up");
        const auto row = [](const char *name, const char *exchanges, const char *state, double up) {
            QTest::newRow(name) << QString::fromLatin1(exchanges) << QString::fromLatin1(state) << up;
        };
        // A device that is answering or slow counts as up; one that is failing or lost does not.
        // One failure after pages makes it failing, three in a row make it lost, and a single page
        // after four failures brings it back to answering.
        row("answering", "p", "answering", 1);
        row("slow", "ppppppP", "slow", 1);
        row("failing after pages", "ppx", "failing", 0);
        row("lost", "pxxx", "lost", 0);
        row("back", "xxxxp", "answering", 1);
        row("never a page", "c", "failing", 0);
    }

    // up and the state series follow the health each sample carries; one state series is 1, the others 0.
    void state()
    {
        QFETCH(QString, exchanges);
        QFETCH(QString, state);
        QFETCH(double, up);
        MetricsExporter exporter(QStringLiteral("m"));
        QString error;
        QVERIFY2(exporter.listen(QStringLiteral("127.0.0.1:0"), &error), qPrintable(error));
        exporter.lineAdded(lineOf(mLine, mDevices));

        // The time has a fraction, 250 ms, so the expected 1700000000.25 s also shows that the
        // exporter does not round to whole seconds.
        const QDateTime pageAt = QDateTime::fromMSecsSinceEpoch(1700000000250, Qt::UTC);
        MonitorSample s = sample(mLine, 3, QStringLiteral("page"), 0.02, pageAt);
        s.name = QStringLiteral("feed-pump");
        // Replaces the one-page health that sample() made. The outcome stays "page" in every row,
        // so for "pxxx" the expected state, lost, can come only from the health.
        s.health = healthOf(3, exchanges, pageAt);
        exporter.exchangeEnded(s);

        const QVector<Series> all = scrape(exporter);
        const Labels labels = device(mLine, 3, QStringLiteral("feed-pump"));
        QCOMPARE(value(all, QStringLiteral("quilvex_device_up"), labels), up);
        for (const QString &st : words("unknown answering slow failing lost"))
            QCOMPARE(value(all, QStringLiteral("quilvex_device_state"), with(labels, "state", st)),
                     st == state ? 1.0 : 0.0);
        // With no page in the run, as in the row with "c" alone, the timestamp stays 0. The search
        // is case-sensitive, which is enough because the row with a P has p as well.
        QCOMPARE(value(all, QStringLiteral("quilvex_device_last_page_timestamp_seconds"), labels),
                 exchanges.contains(QLatin1Char('p')) ? 1700000000.25 : 0.0);
        // The other devices are untouched.
        QCOMPARE(value(all, QStringLiteral("quilvex_device_state"),
                       with(device(mLine, 1, QStringLiteral("boiler")), "state", "unknown")),
                 1.0);
    }

    // A device's latency over its pages, as quantiles; none before its first page.
    void latency()
    {
        MetricsExporter exporter(QStringLiteral("m"));
        QString error;
        QVERIFY2(exporter.listen(QStringLiteral("127.0.0.1:0"), &error), qPrintable(error));
        exporter.lineAdded(lineOf(mLine, mDevices));
        const Labels labels = device(mLine, 2, QString());
        const QString g = QStringLiteral("quilvex_device_latency_seconds");
        // The series must be absent, not 0, before the first page: a 0 would read as an instant
        // reply.
        QVERIFY(qIsNaN(value(scrape(exporter), g, with(labels, "quantile", "0.5"))));

        MonitorSample s = sample(mLine, 2, QStringLiteral("page"));
        // Four pages, at 20, 20, 20 and 600 ms; the x has no latency and is left out. The median
        // is therefore 0.02 s, and the 95th percentile falls on the slowest page, 0.6 s.
        s.health = healthOf(2, QStringLiteral("ppxpP"), s.at);
        exporter.exchangeEnded(s);
        const QVector<Series> all = scrape(exporter);
        QCOMPARE(value(all, g, with(labels, "quantile", "0.5")), 0.02);
        QCOMPARE(value(all, g, with(labels, "quantile", "0.95")), 0.6);
        // Still none for a device that has given no page.
        QVERIFY(qIsNaN(value(all, g, with(device(mLine, 1, QStringLiteral("boiler")), "quantile", "0.95"))));
    }

    // Exchanges count by outcome; those that found the port held by another program count for the line alone.
    void countsByOutcome()
    {
        MetricsExporter exporter(QStringLiteral("m"));
        QString error;
        QVERIFY2(exporter.listen(QStringLiteral("127.0.0.1:0"), &error), qPrintable(error));
        exporter.lineAdded(lineOf(mLine, mDevices));

        // Three pages, two NoReply, one BadChecksum and one OtherAddress: seven exchanges. The
        // last is a NoReply, so the device's state before the held samples is failing.
        const QStringList outcomes = words("page page NoReply page BadChecksum OtherAddress NoReply");
        for (const QString &o : outcomes)
            exporter.exchangeEnded(sample(mLine, 2, o, o == QLatin1String("NoReply") ? 0.3 : 0.02));
        for (int i = 0; i < 2; ++i) {
            MonitorSample held = sample(mLine, 2, QStringLiteral("PortBusy"), 0.001);
            held.portHeld = true;
            // A healthy run, unlike the failing state the device is in. Were the exporter to take
            // over the health of a held sample, the state would turn to answering and the last
            // check would fail.
            held.health = healthOf(2, QStringLiteral("p"), held.at);
            exporter.exchangeEnded(held);
        }

        const QVector<Series> all = scrape(exporter);
        const Labels labels = device(mLine, 2, QString());
        const QString total = QStringLiteral("quilvex_exchanges_total");
        QCOMPARE(value(all, total, with(labels, "outcome", "page")), 3.0);
        QCOMPARE(value(all, total, with(labels, "outcome", "NoReply")), 2.0);
        QCOMPARE(value(all, total, with(labels, "outcome", "BadChecksum")), 1.0);
        QCOMPARE(value(all, total, with(labels, "outcome", "OtherAddress")), 1.0);
        QVERIFY(qIsNaN(value(all, total, with(labels, "outcome", "PortBusy"))));
        QCOMPARE(value(all, QStringLiteral("quilvex_line_port_held_total"), {{QStringLiteral("line"), mLine}}), 2.0);

        // The line's histogram has the device's exchanges alone: 7, of which the two 0.3 s ones are above 0.25 s.
        const QString h = QStringLiteral("quilvex_exchange_duration_seconds");
        const Labels line{{QStringLiteral("line"), mLine}};
        QCOMPARE(value(all, h + QStringLiteral("_count"), line), 7.0);
        // Buckets are cumulative: le="0.25" counts the five exchanges of 0.02 s, and le="0.5"
        // counts these and the two of 0.3 s, hence all 7.
        QCOMPARE(value(all, h + QStringLiteral("_bucket"), with(line, "le", "0.25")), 5.0);
        QCOMPARE(value(all, h + QStringLiteral("_bucket"), with(line, "le", "0.5")), 7.0);
        // Seven additions of doubles need not give exactly 0.7, so the sum is compared with a
        // tolerance.
        QVERIFY(qAbs(value(all, h + QStringLiteral("_sum"), line) - (5 * 0.02 + 2 * 0.3)) < 1e-9);
        // A held port leaves the device's health as it was: the last sample of its own said failing.
        QCOMPARE(value(all, QStringLiteral("quilvex_device_state"), with(labels, "state", "failing")), 1.0);
    }

    // The line's own gauges: the length of its last round, and the time of its last exchange. The
    // exchange fed here is a NoReply, so the time must move on even without a page; 1700000100500
    // ms is expected as 1700000100.5 s.
    void lineGauges()
    {
        MetricsExporter exporter(QStringLiteral("m"));
        QString error;
        QVERIFY2(exporter.listen(QStringLiteral("127.0.0.1:0"), &error), qPrintable(error));
        exporter.lineAdded(lineOf(mLine, mDevices));
        exporter.roundEnded(mLine, 1.25);
        const QDateTime at = QDateTime::fromMSecsSinceEpoch(1700000100500, Qt::UTC);
        exporter.exchangeEnded(sample(mLine, 1, QStringLiteral("NoReply"), 0.3, at));
        const QVector<Series> all = scrape(exporter);
        const Labels line = {{QStringLiteral("line"), mLine}};
        QCOMPARE(value(all, QStringLiteral("quilvex_line_round_seconds"), line), 1.25);
        QCOMPARE(value(all, QStringLiteral("quilvex_line_last_exchange_timestamp_seconds"), line), 1700000100.5);
    }

    // A line that stops leaves no series behind; another line's stay.
    void removedLine()
    {
        MetricsExporter exporter(QStringLiteral("m"));
        QString error;
        QVERIFY2(exporter.listen(QStringLiteral("127.0.0.1:0"), &error), qPrintable(error));
        exporter.lineAdded(lineOf(mLine, mDevices));
        exporter.lineAdded(lineOf(QStringLiteral("roof"), {{4, QStringLiteral("fan")}}));
        for (const QString &o : words("page NoReply EchoOnly"))
            exporter.exchangeEnded(sample(mLine, 1, o));
        exporter.roundEnded(mLine, 0.5);
        // Makes sure the line has plenty of series first; otherwise finding none after the removal
        // would prove nothing. The EchoOnly exchange adds a counter that exists only because that
        // outcome occurred, and it has to go too.
        QVERIFY(seriesWith(scrape(exporter), QStringLiteral("line"), mLine).size() > 20);

        exporter.lineRemoved(mLine);
        const QVector<Series> all = scrape(exporter);
        QCOMPARE(seriesWith(all, QStringLiteral("line"), mLine), QStringList());
        QCOMPARE(
            value(all, QStringLiteral("quilvex_device_up"), device(QStringLiteral("roof"), 4, QStringLiteral("fan"))),
            0.0);
        // No round has ended on this line, so its gauge is still 0, but it is there: removing the
        // other line has not taken it along.
        QCOMPARE(value(all, QStringLiteral("quilvex_line_round_seconds"),
                       {{QStringLiteral("line"), QStringLiteral("roof")}}),
                 0.0);

        // Started again, it starts afresh.
        exporter.lineAdded(lineOf(mLine, mDevices));
        const QVector<Series> again = scrape(exporter);
        QCOMPARE(value(again, QStringLiteral("quilvex_exchanges_total"),
                       with(device(mLine, 1, QStringLiteral("boiler")), "outcome", "page")),
                 0.0);
        // The counter for pages is back at 0, while the one for EchoOnly is absent until that
        // outcome occurs again. Had the old counts been kept, both would show 1.
        QVERIFY(qIsNaN(value(again, QStringLiteral("quilvex_exchanges_total"),
                             with(device(mLine, 1, QStringLiteral("boiler")), "outcome", "EchoOnly"))));
    }

    // A renamed device's series move to its new name with their values; none is left under the old name.
    void renamedDevice()
    {
        MetricsExporter exporter(QStringLiteral("m"));
        QString error;
        QVERIFY2(exporter.listen(QStringLiteral("127.0.0.1:0"), &error), qPrintable(error));
        exporter.lineAdded(lineOf(mLine, mDevices));
        // Three pages and one BadChecksum, with a page last so that the device is answering when
        // it is renamed. The samples carry no name: the name in the expected labels comes from
        // lineAdded and then deviceRenamed.
        for (const QString &o : words("page page BadChecksum page"))
            exporter.exchangeEnded(sample(mLine, 1, o, 0.04));

        exporter.deviceRenamed(mLine, 1, QStringLiteral("burner"));
        const QVector<Series> all = scrape(exporter);
        QCOMPARE(seriesWith(all, QStringLiteral("name"), QStringLiteral("boiler")), QStringList());
        const Labels labels = device(mLine, 1, QStringLiteral("burner"));
        QCOMPARE(value(all, QStringLiteral("quilvex_exchanges_total"), with(labels, "outcome", "page")), 3.0);
        QCOMPARE(value(all, QStringLiteral("quilvex_exchanges_total"), with(labels, "outcome", "BadChecksum")), 1.0);
        // The histogram is labelled by line alone, so renaming a device must neither reset it nor
        // count its exchanges twice.
        QCOMPARE(
            value(all, QStringLiteral("quilvex_exchange_duration_seconds_count"), {{QStringLiteral("line"), mLine}}),
            4.0);
        QCOMPARE(value(all, QStringLiteral("quilvex_device_state"), with(labels, "state", "answering")), 1.0);
        QCOMPARE(value(all, QStringLiteral("quilvex_device_up"), labels), 1.0);

        // Its name taken away: the series go on under the empty name.
        exporter.deviceRenamed(mLine, 1, QString());
        const QVector<Series> unnamed = scrape(exporter);
        QCOMPARE(seriesWith(unnamed, QStringLiteral("name"), QStringLiteral("burner")), QStringList());
        QCOMPARE(value(unnamed, QStringLiteral("quilvex_exchanges_total"),
                       with(device(mLine, 1, QString()), "outcome", "page")),
                 3.0);
    }

    // A plain server takes a free port and keeps it, so that listening on the same address is sure
    // to fail.
    void portTaken()
    {
        QTcpServer holder;
        QVERIFY(holder.listen(QHostAddress::LocalHost));
        const quint16 port = holder.serverPort();
        const QString where = QStringLiteral("127.0.0.1:%1").arg(port);
        MetricsExporter exporter(QStringLiteral("m"));
        QString error;
        QVERIFY(!exporter.listen(where, &error));
        QCOMPARE(error, QStringLiteral("Cannot serve metrics on %1: Address already in use").arg(where));
        // After a failed listen the exporter reports no port and no url, just as before the first
        // attempt.
        QCOMPARE(exporter.port(), quint16(0));
        QCOMPARE(exporter.url(), QString());
        // The same exporter serves once the address is free.
        holder.close();
        // Asks for the same port by number, which works only after the close above. It also shows
        // that a failed attempt does not count as the one listen an exporter is allowed.
        QVERIFY2(exporter.listen(where, &error), qPrintable(error));
        QCOMPARE(exporter.port(), port);
    }

    void badAddress_data()
    {
        QTest::addColumn<QString>("hostPort");
        QTest::addColumn<QString>("why");
        const auto row = [](const char *name, const char *hostPort, const char *why) {
            QTest::newRow(name) << QString::fromLatin1(hostPort) << QString::fromLatin1(why);
        };
        row("no port", "127.0.0.1", "not HOST:PORT");
        // One more than 65535, the largest port there is.
        row("port too large", "127.0.0.1:65536", "not HOST:PORT");
        // The server would read the letter as TLS.
        row("letter after the port", "127.0.0.1:9745s", "not HOST:PORT");
        // Without brackets nothing tells the colon before the port from those within the address.
        row("IPv6 without brackets", "::1:9745", "not HOST:PORT");
        // Well formed, so it gets past the check of the form and fails only when bound. The
        // address is from a range reserved for documentation, which no machine should have as its
        // own.
        row("not this machine's", "192.0.2.1:0", "Cannot assign requested address");
    }

    void badAddress()
    {
        QFETCH(QString, hostPort);
        QFETCH(QString, why);
        MetricsExporter exporter(QStringLiteral("m"));
        QString error;
        QVERIFY(!exporter.listen(hostPort, &error));
        const QString start = QStringLiteral("Cannot serve metrics on %1: %2").arg(hostPort, why);
        QVERIFY2(error.startsWith(start), qPrintable(error));
    }

    // An IPv6 address is served where the HTTP server library has IPv6, and refused with that reason where not.
    void ipv6()
    {
        MetricsExporter exporter(QStringLiteral("m"));
        // The line is added before listen here, unlike in the other tests: what was fed earlier
        // must still show in the first scrape.
        exporter.lineAdded(lineOf(mLine, mDevices));
        QString error;
        if (!exporter.listen(QStringLiteral("[::1]:0"), &error)) {
            // The whole message is compared, so the test passes without IPv6 only for this reason;
            // a listen that fails for any other one fails the test.
            QCOMPARE(error, QStringLiteral("Cannot serve metrics on [::1]:0: the HTTP server library was built "
                                           "without IPv6"));
            return;
        }
        QCOMPARE(exporter.url(), QStringLiteral("http://[::1]:%1/metrics").arg(exporter.port()));
        QCOMPARE(value(scrape(exporter), QStringLiteral("quilvex_device_up"), device(mLine, 2, QString())), 0.0);
    }
};

// Runs without a GUI application, so no display is needed; the core application it creates gives
// the network classes their event loop.
QTEST_GUILESS_MAIN(TestMetrics)
#include "tst_metrics.moc"
