#include "mythread.h"

#include "devicelink.h"
#include "protocol.h"

#include <cstdio>

const QString cyrillicLetters = QString::fromUtf8("АБВГДЕЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ"
                                                  "абвгдежзийклмнопрстуфхцчшщъыьэюя");

MyThread::MyThread(QObject *parent) : QThread(parent)
{
    qRegisterMetaType<MyThread::Failure>();
}

MyThread::~MyThread()
{
    requestInterruption();
    wait();
}

void MyThread::request(int mode)
{
    if (isRunning())
        return;
    mMode = mode;
    start();
}

quint16 MyThread::crc16(const char *data, int len)
{
    mCRC16 = Protocol::crc16(data, len);
    return mCRC16;
}

void MyThread::run()
{
    std::printf("run\n");
    std::fflush(stdout);

    DeviceLink link;
    link.parse(mConn.toUtf8().constData());
    link.open();

    const QByteArray frame = Protocol::requestFrame(link.mAdr, mMode);
    mCRC16 = quint16(uchar(frame.at(3)) | uchar(frame.at(4)) << 8);

    const int count = link.transact(frame.constData(), frame.size());
    if (isInterruptionRequested())
        return; // cut short: the window is going away, nothing to show or report

    if (count != 0 && crc16(link.mBuf, count) == 0) {
        emit response(toHtml(link.mBuf, count));
        return;
    }

    if (mMode == Protocol::Refresh) {
        std::printf("ir=%d, mCRC16=%d\n", count, int(mCRC16));
        std::fflush(stdout);
    }
    emit failed(count == 0 ? NoReply : BadChecksum);
}

QString MyThread::toHtml(const char *data, int len)
{
    static const QString head = QStringLiteral("<html><head/><body><p align=center>");
    static const QString tail = QStringLiteral("</p></body></html>");
    // Each colour code opens two spans behind this fragment; its trailing blank separates it from the style.
    static const QLatin1String spanOpen("<span/><span style= ");
    static const QLatin1String spanClose("</span></span>");
    static const QLatin1String colourFragments[5][2] = {
        {QLatin1String(" background-color:#ffffff; >"), QLatin1String(" color:#0000ff; >")},
        {QLatin1String(" background-color:#efefef; >"), QLatin1String(" color:#0000ff; >")},
        {QLatin1String(" background-color:#ffffff; >"), QLatin1String(" color:#008f00; >")},
        {QLatin1String(" background-color:#efefef; >"), QLatin1String(" color:#008f00; >")},
        {QLatin1String("color:#4f4f00; >"), QLatin1String(" background-color:#efefef; >")},
    };

    QString page;
    page.reserve(head.size() + tail.size() + qMax(0, len) * 2);
    page += head;

    bool spansOpen = false;
    for (int i = Protocol::ReplyHeaderSize; i < len - Protocol::CrcSize; ++i) {
        const uchar b = uchar(data[i]);
        if (b >= 0x01 && b <= 0x05) {
            // Close the previous code's two spans: nesting that grows with every code makes the rich-text
            // layout quadratic, while the page renders the same.
            if (spansOpen)
                page += spanClose;
            page += spanOpen;
            page += colourFragments[b - 1][0];
            page += spanOpen;
            page += colourFragments[b - 1][1];
            spansOpen = true;
        } else if (b == 0x07) {
            break; // stop code: nothing after it is shown
        } else if (b == 0x0A) {
            page += QLatin1String("<br>");
        } else if (b == '<') {
            page += QLatin1String("&lt;");
        } else if (b == ' ') {
            page += QLatin1String("&nbsp;");
        } else if (b >= 0x0B && b <= 0x7F) {
            page += QLatin1Char(char(b));
        } else if (b >= 0x80 && b <= 0xBF) {
            page += QLatin1Char('?');
        } else if (b >= 0xC0) {
            page += cyrillicLetters.at(b - 0xC0);
        }
        // 0x00, 0x06, 0x08 and 0x09 leave no trace.
    }

    page += tail;
    return page;
}
