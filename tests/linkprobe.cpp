// One exchange through DeviceLink from a process of its own, so a test can run it as another user: prints the
// reply's byte count, the failure's kind and its message, one per line.
#include "devicelink.h"
#include "protocol.h"

#include <QCoreApplication>
#include <QMetaEnum>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: linkprobe CONNECTION-STRING\n");
        return 2;
    }
    DeviceLink link;
    link.mFirstTimeout = 200;
    link.parse(argv[1]);
    link.open();
    const QByteArray request = Protocol::requestFrame(link.mAdr, Protocol::Refresh);
    const int count = link.transact(request.constData(), request.size());
    std::printf("%d\n%s\n%s\n", count, QMetaEnum::fromType<ExchangeError::Kind>().valueToKey(link.mError.kind),
                qPrintable(link.mError.message()));
    return 0;
}
