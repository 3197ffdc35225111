#include "pagesaver.h"

#include "page.h"

#include <QDateTime>
#include <QFileInfo>
#include <QImageWriter>
#include <QMimeData>
#include <QSaveFile>

namespace PageSaver {

Format formatOf(const QString &fileName, Format fallback)
{
    const QString ext = QFileInfo(fileName).suffix().toLower();
    if (ext == QLatin1String("html") || ext == QLatin1String("htm"))
        return Format::Html;
    if (ext == QLatin1String("txt"))
        return Format::Text;
    if (ext == QLatin1String("png"))
        return Format::Png;
    return fallback;
}

QString suffix(Format format)
{
    switch (format) {
    case Format::Html:
        return QStringLiteral("html");
    case Format::Text:
        break;
    case Format::Png:
        return QStringLiteral("png");
    }
    return QStringLiteral("txt");
}

QByteArray text(const QByteArray &frame)
{
    // What the command-line tool prints, so that a saved page and a printed one never differ.
    return Page::terminalText(frame, false).toUtf8();
}

bool save(const QString &fileName, Format format, const QByteArray &frame, const QImage &picture, QString *error)
{
    // A new file is made with mode 0666 less the umask, as any program's; an existing one keeps its mode.
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly)) {
        *error = file.errorString();
        return false;
    }
    bool written = true;
    switch (format) {
    case Format::Html:
        written = file.write(Page::html(Page::decodeFrame(frame.constData(), frame.size())).toUtf8()) >= 0;
        break;
    case Format::Text:
        written = file.write(text(frame)) >= 0;
        break;
    case Format::Png: {
        QImageWriter writer(&file, "png");
        if (!writer.write(picture)) {
            *error = file.error() != QFileDevice::NoError ? file.errorString() : writer.errorString();
            file.cancelWriting();
            return false;
        }
        break;
    }
    }
    // A full disk shows only when the buffered bytes go out. commit() takes a flush that failed on its way for
    // success, and would put a cut file in place of the earlier one: the flush is checked first.
    if (!written || !file.flush()) {
        *error = file.errorString();
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        *error = file.errorString();
        return false;
    }
    return true;
}

QMimeData *mimeData(const QByteArray &frame)
{
    const QVector<Page::Run> runs = Page::decodeFrame(frame.constData(), frame.size());
    QString plain = QString::fromUtf8(text(frame));
    // The line break the terminal needs at the end is not the page's: a paste goes on the same line.
    if (!Page::plainText(runs).endsWith(QLatin1Char('\n')))
        plain.chop(1);
    auto *data = new QMimeData;
    data->setText(plain);
    data->setHtml(Page::html(runs));
    return data;
}

} // namespace PageSaver
