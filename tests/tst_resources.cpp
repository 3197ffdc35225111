#include <QFile>
#include <QImage>
#include <QMap>
#include <QtEndian>
#include <QtTest>

namespace {

quint16 u16(const QByteArray &b, int at)
{
    return qFromLittleEndian<quint16>(b.constData() + at);
}

quint32 u32(const QByteArray &b, int at)
{
    return qFromLittleEndian<quint32>(b.constData() + at);
}

int align4(int at)
{
    return (at + 3) & ~3;
}

// Reads a NUL-terminated UTF-16 string at `at`; moves `at` past it.
QString utf16z(const QByteArray &b, int &at)
{
    QString s;
    while (at + 1 < b.size() && u16(b, at) != 0) {
        s += QChar(u16(b, at));
        at += 2;
    }
    at += 2;
    return s;
}

// Walks the blocks of a version record (each: length, value length, type, key, value, children) and collects
// the text values of the string table: VS_VERSION_INFO > StringFileInfo > language block > strings.
void collectStrings(const QByteArray &b, int at, int end, int depth, QMap<QString, QString> &out)
{
    while (at + 6 <= end) {
        const int length = u16(b, at);
        const int valueLength = u16(b, at + 2);
        const bool text = u16(b, at + 4) == 1;
        if (length == 0)
            return;
        int p = at + 6;
        const QString key = utf16z(b, p);
        p = align4(p);
        if (depth == 3) {
            out.insert(key, valueLength == 0 ? QString() : utf16z(b, p));
        } else if (depth != 1 || key == QLatin1String("StringFileInfo")) {
            const int children = align4(p + (text ? valueLength * 2 : valueLength));
            collectStrings(b, children, at + length, depth + 1, out);
        }
        at = align4(at + length);
    }
}

struct Resource {
    quint32 type = 0; // ordinal type, 0 when named
    QString name;     // name, or the ordinal as text
    QByteArray data;
};

// Splits a compiled .res file into its entries.
QVector<Resource> readRes(const QByteArray &b)
{
    QVector<Resource> entries;
    int at = 0;
    while (at + 8 <= b.size()) {
        const int dataSize = int(u32(b, at));
        const int headerSize = int(u32(b, at + 4));
        Resource r;
        int p = at + 8;
        if (u16(b, p) == 0xFFFF) {
            r.type = u16(b, p + 2);
            p += 4;
        } else {
            utf16z(b, p);
        }
        if (u16(b, p) == 0xFFFF) {
            r.name = QString::number(u16(b, p + 2));
            p += 4;
        } else {
            r.name = utf16z(b, p);
        }
        r.data = b.mid(at + headerSize, dataSize);
        if (dataSize > 0)
            entries.append(r);
        at = align4(at + headerSize + dataSize);
    }
    return entries;
}

} // namespace

class TestResources : public QObject
{
    Q_OBJECT

private slots:
    // The window's icon on Linux comes from the same .ico that Windows uses.
    void iconLoads()
    {
        const QImage icon(QStringLiteral(":/icons/quilvex.ico"));
        QCOMPARE(icon.size(), QSize(215, 203));
        QVERIFY(icon.hasAlphaChannel());
        QCOMPARE(qAlpha(icon.pixel(0, 0)), 0);       // transparent corner
        QCOMPARE(qAlpha(icon.pixel(107, 101)), 255); // opaque middle
    }

    // One image, 32 bits per pixel, stored as a plain bitmap rather than PNG.
    void iconFormat()
    {
        QFile file(QStringLiteral(QUILVEX_ICO));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray ico = file.readAll();
        QCOMPARE(u16(ico, 0), quint16(0));
        QCOMPARE(u16(ico, 2), quint16(1)); // icon
        QCOMPARE(u16(ico, 4), quint16(1)); // one image
        QCOMPARE(uchar(ico[6]), uchar(215));
        QCOMPARE(uchar(ico[7]), uchar(203));
        QCOMPARE(u16(ico, 12), quint16(32));
        const int offset = int(u32(ico, 18));
        QCOMPARE(int(u32(ico, 14)), ico.size() - offset);
        QCOMPARE(u32(ico, offset), quint32(40)); // BITMAPINFOHEADER
        QCOMPARE(int(u32(ico, offset + 4)), 215);
        QCOMPARE(int(u32(ico, offset + 8)), 2 * 203); // colour rows and mask rows
        QCOMPARE(u16(ico, offset + 14), quint16(32));
    }

    // The compiled Windows resources name the icon IDI_ICON1 and carry the version record.
    void windowsResources()
    {
        const QString path = QStringLiteral(QUILVEX_WINDOWS_RES);
        if (path.isEmpty())
            QSKIP("no cross windres here to compile the resource script");
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QVector<Resource> entries = readRes(file.readAll());

        const quint32 iconGroup = 14, version = 16;
        bool iconNamed = false;
        QByteArray versionData;
        for (const Resource &r : entries) {
            if (r.type == iconGroup && r.name == QLatin1String("IDI_ICON1"))
                iconNamed = true;
            if (r.type == version)
                versionData = r.data;
        }
        QVERIFY(iconNamed);
        QVERIFY(!versionData.isEmpty());

        // The numeric versions (VS_FIXEDFILEINFO, the root block's value) match the text ones.
        int fixed = 6;
        QCOMPARE(utf16z(versionData, fixed), QStringLiteral("VS_VERSION_INFO"));
        fixed = align4(fixed);
        QCOMPARE(u16(versionData, 2), quint16(52));
        QCOMPARE(u32(versionData, fixed), quint32(0xFEEF04BD));
        for (int field = 2; field < 6; ++field) // file version MS, LS; product version MS, LS
            QCOMPARE(u32(versionData, fixed + 4 * field), quint32(0));

        QMap<QString, QString> strings;
        collectStrings(versionData, 0, versionData.size(), 0, strings);
        QCOMPARE(strings.value(QStringLiteral("FileVersion")), QStringLiteral("0.0.0.0"));
        QCOMPARE(strings.value(QStringLiteral("ProductVersion")), QStringLiteral("0.0.0.0"));
        QCOMPARE(strings.value(QStringLiteral("OriginalFilename")), QStringLiteral("quilvex.exe"));
        QCOMPARE(strings.value(QStringLiteral("ProductName")), QStringLiteral("quilvex"));
        for (const char *empty : {"CompanyName", "FileDescription", "InternalName", "LegalCopyright"}) {
            QVERIFY2(strings.contains(QLatin1String(empty)), empty);
            QVERIFY2(strings.value(QLatin1String(empty)).isEmpty(), empty);
        }
    }
};

QTEST_GUILESS_MAIN(TestResources)
#include "tst_resources.moc"
