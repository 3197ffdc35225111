// How long the window's browser takes to take a page, for the page toHtml makes (each colour code's spans closed
// before the next code) and for the nested form (every code's spans left open to the end of the paragraph).
#include "bench.h"
#include "pages.h"

#include <benchmark/benchmark.h>

#include <QAbstractTextDocumentLayout>
#include <QElapsedTimer>
#include <QFont>
#include <QTextBrowser>

#include <ctime>

namespace {

constexpr int CodeCounts[] = {2000, 4000, 8000, 16000};

// The browser as the window has it.
void setUpBrowser(QTextBrowser &browser)
{
    QFont font(QStringLiteral("Courier New"), 14);
    font.setBold(true);
    browser.setFont(font);
    browser.resize(261, 171);
}

// CPU time of this thread: on a shared machine it shows what the call costs apart from waiting for a core.
double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// The first page a process shows also loads fonts and fills glyph caches; whichever benchmark came first (their
// order is shuffled) would pay for that, so it is paid once here.
void warmUp()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    QTextBrowser browser;
    setUpBrowser(browser);
    browser.setHtml(BenchPages::closedPage(BenchPages::replyFrame(BenchPages::codedText(500))));
}

void BM_SetHtml(benchmark::State &state, bool nested)
{
    warmUp();
    const int codes = int(state.range(0));
    const QByteArray frame = BenchPages::replyFrame(BenchPages::codedText(codes));
    const QString page = nested ? BenchPages::nestedPage(frame) : BenchPages::closedPage(frame);
    double cpuMs = 0;
    double layoutMs = 0;
    for (auto _ : state) {
        // A fresh browser each time, so every run parses into an empty document like the first page does.
        QTextBrowser browser;
        setUpBrowser(browser);
        QElapsedTimer clock;
        const double cpuStart = threadCpuMs();
        clock.start();
        browser.setHtml(page);
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
        cpuMs += threadCpuMs() - cpuStart;
        // Asking for the document's size would lay out whatever setHtml left for later; timed apart, it shows
        // that setHtml's figure already holds the whole layout.
        clock.restart();
        benchmark::DoNotOptimize(browser.document()->documentLayout()->documentSize());
        layoutMs += double(clock.nsecsElapsed()) / 1e6;
    }
    state.counters["cpu_ms"] = benchmark::Counter(cpuMs, benchmark::Counter::kAvgIterations);
    state.counters["full_layout_ms"] = benchmark::Counter(layoutMs, benchmark::Counter::kAvgIterations);
    state.counters["codes"] = codes;
    state.counters["page_chars"] = page.size();
}

} // namespace

void registerDisplayBenchmarks(int nestedMaxCodes)
{
    for (const int codes : CodeCounts) {
        // Single runs, repeated: the median of five shrugs off a neighbour's burst on a shared machine.
        benchmark::RegisterBenchmark("BM_SetHtml_Closed", BM_SetHtml, false)
            ->Arg(codes)
            ->UseManualTime()
            ->Iterations(1)
            ->Repetitions(5)
            ->DisplayAggregatesOnly(true)
            ->Unit(benchmark::kMillisecond);
    }
    for (const int codes : CodeCounts) {
        if (codes > nestedMaxCodes)
            continue;
        benchmark::RegisterBenchmark("BM_SetHtml_Nested", BM_SetHtml, true)
            ->Arg(codes)
            ->UseManualTime()
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    }
}
