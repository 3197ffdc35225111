// How long the window's browser takes to take a page, for the page toHtml makes (each colour code's spans closed
// before the next code) and for the nested form (every code's spans left open to the end of the paragraph); and
// the largest page through either markup and through the page display, side by side; and the page display with
// legal pages of other shapes (blanks, short lines, CR/VT/FF...), and with a page changed in its last letters.
#include "bench.h"
#include "page.h"
#include "pagedisplay.h"
#include "pages.h"
#include "testpages.h"

#include <benchmark/benchmark.h>

#include <QAbstractTextDocumentLayout>
#include <QElapsedTimer>
#include <QFont>
#include <QTextBrowser>

#include <ctime>
#include <iterator>
#include <string>
#include <utility>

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

// How long the GUI thread stalls on a page: a browser set up as the window's (visible) with a page display that
// showed a small page, then prepare(browser, display), then the time of timed(browser, display) until the page is
// laid out and painted.
template <typename Prepare, typename Timed>
void measureStall(benchmark::State &state, const QByteArray &frame, Prepare prepare, Timed timed)
{
    warmUp();
    const QByteArray before = BenchPages::replyFrame(BenchPages::codedText(64));
    double cpuMs = 0;
    for (auto _ : state) {
        QTextBrowser browser;
        setUpBrowser(browser);
        browser.show();
        PageDisplay display(&browser);
        display.show(before, BenchPages::closedPage(before));
        prepare(browser, display);
        benchmark::DoNotOptimize(browser.document()->documentLayout()->documentSize());
        browser.viewport()->repaint();

        QElapsedTimer clock;
        const double cpuStart = threadCpuMs();
        clock.start();
        timed(browser, display);
        benchmark::DoNotOptimize(browser.document()->documentLayout()->documentSize());
        browser.viewport()->repaint();
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
        cpuMs += threadCpuMs() - cpuStart;
    }
    state.counters["cpu_ms"] = benchmark::Counter(cpuMs, benchmark::Counter::kAvgIterations);
    state.counters["frame_bytes"] = frame.size();
}

enum class WorstWay { NestedHtml, ClosedHtml, Display, DisplaySame };

// The largest page arriving in a browser that shows another page: the time until it is laid out and painted,
// which is how long the window's GUI thread stalls. NestedHtml is setHtml of the markup in which every colour
// code opens two spans that stay open to the end of the paragraph, so each code nests inside the ones before;
// ClosedHtml setHtml of the page toHtml makes today (each code closes the previous code's two spans); Display
// the page display built from the frame; DisplaySame the page display given the same text again (a refresh with
// nothing new).
void BM_WorstPage(benchmark::State &state, WorstWay way)
{
    const QByteArray frame = BenchPages::replyFrame(BenchPages::worstText());
    const QString closed = BenchPages::closedPage(frame);
    const QString nested = BenchPages::nestedPage(frame);
    measureStall(
        state, frame,
        [&](QTextBrowser &, PageDisplay &display) {
            if (way == WorstWay::DisplaySame)
                display.show(frame, closed);
        },
        [&](QTextBrowser &browser, PageDisplay &display) {
            switch (way) {
            case WorstWay::NestedHtml:
                browser.setHtml(nested);
                break;
            case WorstWay::ClosedHtml:
                browser.setHtml(closed);
                break;
            case WorstWay::Display:
            case WorstWay::DisplaySame:
                display.show(frame, closed);
                break;
            }
        });
}

// Legal pages of other shapes, each filling the reply to the byte: what the page display costs the GUI thread for
// each, side by side with the largest page of (code, letter) pairs.
struct Shape {
    const char *name;
    QByteArray piece; // repeated up to the largest page's size
};

const Shape Shapes[] = {
    {"code_letter", QByteArray()}, // TestPages::largestText()
    {"code_blank", QByteArray("\x01 \x02 \x03 \x04 \x05 ")},
    {"code_letter_blank", QByteArray("\x01"
                                     "A \x02\xC1 \x03"
                                     "b \x04\xE2 \x05"
                                     "c ")},
    {"code_three_blanks", QByteArray("\x01   \x02   \x03   \x04   \x05   ")},
    {"blanks", QByteArray(" ")},
    {"short_lines_hyphens", QByteArray("\x02"
                                       "ab-c\n")},
    {"cr_vt_ff", QByteArray("\x02"
                            "a\r\x0b\x0c")},
    {"mixed", QByteArray("\x01Temp-1 \r\x03\xC4\xE0\xE2/\n\x04  ")},
};

QByteArray shapeText(const Shape &shape)
{
    const QByteArray largest = TestPages::largestText();
    if (shape.piece.isEmpty())
        return largest;
    QByteArray text;
    while (text.size() < largest.size())
        text += shape.piece;
    text.truncate(largest.size());
    return text;
}

// A page of the shape arriving in the browser as the window has it: the time until it is laid out and painted.
// changed measures instead a page that differs from the one shown in its last letters, as live view of a changing
// page brings it (patched in place).
void BM_Shape(benchmark::State &state, int shape, bool changed)
{
    const QByteArray text = shapeText(Shapes[shape]);
    const QByteArray frame = BenchPages::replyFrame(text);
    QByteArray other = text;
    for (int i = 1; i <= 12 && i <= other.size(); ++i) {
        const int at = int(other.size()) - i;
        if (other.at(at) >= 'A' && other.at(at) < 'Z')
            other[at] = char(other.at(at) + 1);
    }
    const QByteArray otherFrame = BenchPages::replyFrame(other);
    measureStall(
        state, frame,
        [&](QTextBrowser &, PageDisplay &display) {
            if (changed)
                display.show(otherFrame, QString());
        },
        [&](QTextBrowser &, PageDisplay &display) { display.show(frame, QString()); });
}

} // namespace

void registerDisplayBenchmarks(int nestedMaxCodes)
{
    for (int shape = 0; shape < int(std::size(Shapes)); ++shape) {
        for (const bool changed : {false, true}) {
            if (changed && shape != 0)
                continue; // live view's counter: the largest page with its last letters changed
            const std::string name =
                std::string(changed ? "BM_PageChanged_Display/" : "BM_PageShape_Display/") + Shapes[shape].name;
            benchmark::RegisterBenchmark(name.c_str(), BM_Shape, shape, changed)
                ->UseManualTime()
                ->Iterations(1)
                ->Repetitions(5)
                ->DisplayAggregatesOnly(true)
                ->Unit(benchmark::kMillisecond);
        }
    }
    const std::pair<const char *, WorstWay> worstWays[] = {
        {"BM_WorstPage_NestedHtml", WorstWay::NestedHtml},
        {"BM_WorstPage_ClosedHtml", WorstWay::ClosedHtml},
        {"BM_WorstPage_Display", WorstWay::Display},
        {"BM_WorstPage_DisplaySame", WorstWay::DisplaySame},
    };
    for (const auto &[name, way] : worstWays) {
        benchmark::RegisterBenchmark(name, BM_WorstPage, way)
            ->UseManualTime()
            ->Iterations(1)
            ->Repetitions(way == WorstWay::NestedHtml ? 3 : 5)
            ->DisplayAggregatesOnly(true)
            ->Unit(benchmark::kMillisecond);
    }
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
