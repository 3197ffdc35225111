// Quilvex benchmarks. Besides Google Benchmark's own flags:
//   --device=PATH      the stand-in device for the exchange benchmarks (default: the one built with the project)
//   --no-device        answer the exchanges from a responder inside this process instead
//   --nested-max=N     time the nested page up to N colour codes (default 8000; 16000 takes tens of seconds)
#include "bench.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFileInfo>

#include <cstring>
#include <vector>

int main(int argc, char **argv)
{
    QString devicePath;
#ifdef QUILVEX_DEVICE_PATH
    if (QFileInfo(QStringLiteral(QUILVEX_DEVICE_PATH)).isExecutable())
        devicePath = QStringLiteral(QUILVEX_DEVICE_PATH);
#endif
    int nestedMax = 8000;

    // Take out the flags that are ours, so Google Benchmark sees only its own.
    std::vector<char *> rest;
    for (int i = 0; i < argc; ++i) {
        const char *arg = argv[i];
        if (std::strncmp(arg, "--device=", 9) == 0)
            devicePath = QString::fromLocal8Bit(arg + 9);
        else if (std::strcmp(arg, "--no-device") == 0)
            devicePath.clear();
        else if (std::strncmp(arg, "--nested-max=", 13) == 0)
            nestedMax = std::atoi(arg + 13);
        else
            rest.push_back(argv[i]);
    }
    int restCount = int(rest.size());
    rest.push_back(nullptr);

    // The display benchmarks need a QApplication; they draw nothing on screen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(restCount, rest.data());

    benchmark::Initialize(&restCount, rest.data());
    if (benchmark::ReportUnrecognizedArguments(restCount, rest.data()))
        return 1;
    registerDisplayBenchmarks(nestedMax);
    registerExchangeBenchmarks(devicePath);
    benchmark::AddCustomContext("exchange_device",
                                devicePath.isEmpty() ? "in-process responder" : devicePath.toStdString());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
