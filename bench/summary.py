#!/usr/bin/env python3
"""Reads the JSON that quilvex_bench writes (--benchmark_out) and prints the figures, ratios and goals as
Markdown tables. Times are medians where a benchmark was repeated, means over iterations otherwise. The CPU-bound
figures (CRC, toHtml) use CPU time, which a busy shared machine distorts less than wall time; setHtml shows both;
the exchanges are wall time, since waiting is what they measure."""
import json
import math
import re
import sys

UNIT_MS = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}


def load(path):
    with open(path) as f:
        data = json.load(f)
    runs = {}
    for b in data["benchmarks"]:
        if b.get("error_occurred"):
            runs.setdefault(b["run_name"], {"error": b.get("error_message", "error")})
            continue
        entry = runs.setdefault(b["run_name"], {"iterations": [], "median": None})
        ms = b["real_time"] * UNIT_MS[b["time_unit"]]
        record = dict(b, ms=ms, cpu=b["cpu_time"] * UNIT_MS[b["time_unit"]])
        if b.get("run_type") == "aggregate":
            if b.get("aggregate_name") == "median":
                entry["median"] = record
        else:
            entry["iterations"].append(record)
    return data.get("context", {}), runs


def pick(runs, base, arg=None):
    """The run of benchmark base (with argument arg), as one record: the median of the repetitions if any."""
    for name, entry in runs.items():
        parts = name.split("/")
        if parts[0] != base:
            continue
        if arg is not None and (len(parts) < 2 or parts[1] != str(arg)):
            continue
        if "error" in entry:
            return {"error": entry["error"]}
        if entry["median"]:
            return entry["median"]
        if entry["iterations"]:
            return entry["iterations"][0]
    return None


def args_of(runs, base):
    found = set()
    for name in runs:
        parts = name.split("/")
        if parts[0] == base and len(parts) > 1 and re.fullmatch(r"\d+", parts[1]):
            found.add(int(parts[1]))
    return sorted(found)


def verdict(ok):
    return "met" if ok else "MISSED"


def table(header, rows):
    print("| " + " | ".join(header) + " |")
    print("|" + "|".join("---" for _ in header) + "|")
    for r in rows:
        print("| " + " | ".join(str(c) for c in r) + " |")
    print()


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: summary.py RESULTS.json")
    context, runs = load(sys.argv[1])
    goals = []

    print("### CRC-16 over 16 KB\n")
    boost = pick(runs, "BM_Crc16_Boost")
    rows = []
    for label, base in (("Protocol::crc16 (slicing-by-8)", "BM_Crc16_Protocol"), ("Boost.CRC crc_optimal", "BM_Crc16_Boost"),
                        ("bitwise, 8 shifts per byte", "BM_Crc16_Bitwise")):
        r = pick(runs, base)
        if not r or "error" in r:
            rows.append((label, "n/a", "n/a", "n/a"))
            continue
        speed = boost["cpu"] / r["cpu"] if boost and "error" not in boost else float("nan")
        rows.append((label, f"{r['cpu'] * 1e3:.1f}", f"{16384 / (r['cpu'] * 1e-3) / 1e6:.0f}", f"{speed:.2f}x"))
    table(["form", "CPU time (µs)", "MB/s", "speed vs Boost"], rows)
    paired = pick(runs, "BM_Crc16_Paired")
    if paired and "error" not in paired:
        ratio = paired["speed_vs_boost"]
        print(f"Timed in turn on the same buffer: Protocol::crc16 runs at {ratio:.3f}x Boost's speed.\n")
        goals.append(("Protocol::crc16 at least as fast as Boost.CRC (timed in turn)", f"{ratio:.3f}x",
                      verdict(ratio >= 1.0)))

    print("### MyThread::toHtml\n")
    rows = []
    previous = None
    sizes = args_of(runs, "BM_ToHtml")
    for size in sizes:
        r = pick(runs, "BM_ToHtml", size)
        per_kb = r["cpu"] * 1e3 / (size / 1024)
        growth = f"{r['cpu'] / previous[1]:.2f}x for {size / previous[0]:.1f}x bytes" if previous else ""
        rows.append((size, f"{r['cpu']:.3f}", f"{r['ms']:.3f}", f"{per_kb:.1f}", int(r.get("page_chars", 0)), growth))
        previous = (size, r["cpu"])
    table(["reply bytes", "CPU time (ms)", "wall (ms)", "µs per KB", "page chars", "growth"], rows)
    if 16383 in sizes:
        t = pick(runs, "BM_ToHtml", 16383)["cpu"]
        goals.append(("toHtml of a 16,383-byte reply <= 2 ms", f"{t:.3f} ms", verdict(t <= 2.0)))

    print("### QTextBrowser::setHtml, closed spans vs nested spans\n")
    print("Times are wall (thread CPU); ratios and growth use CPU time.\n")
    codes = sorted(set(args_of(runs, "BM_SetHtml_Closed")) | set(args_of(runs, "BM_SetHtml_Nested")))

    def display(base):
        found = {}
        for n in codes:
            r = pick(runs, base, n)
            if r and "error" not in r:
                found[n] = (r["ms"], r["cpu_ms"])
        return found

    closed = display("BM_SetHtml_Closed")
    nested = display("BM_SetHtml_Nested")
    estimated = set()
    # A nested count not run is extrapolated from the growth of the last doubling measured.
    for n in codes:
        if n not in nested and n // 2 in nested and n // 4 in nested:
            nested[n] = tuple(nested[n // 2][i] * nested[n // 2][i] / nested[n // 4][i] for i in (0, 1))
            estimated.add(n)

    def growth(series, n):
        return f"{series[n][1] / series[n // 2][1]:.2f}x" if n in series and n // 2 in series else ""

    rows = []
    for n in codes:
        mark = " (est.)" if n in estimated else ""
        c = closed.get(n)
        m = nested.get(n)
        rows.append((n, f"{c[0]:.1f} ({c[1]:.1f})" if c else "n/a", f"{m[0]:.0f} ({m[1]:.0f}){mark}" if m else "not run",
                     f"{m[1] / c[1]:.0f}x{mark}" if c and m else "", growth(closed, n),
                     growth(nested, n) + (mark if growth(nested, n) else "")))
    table(["codes", "closed (ms)", "nested (ms)", "nested / closed", "closed growth per doubling",
           "nested growth per doubling"], rows)

    def fitted(series):
        """Growth per doubling from a least-squares line through log(time) over log(codes), measured points only."""
        points = [(math.log2(n), math.log2(series[n][1])) for n in series if n not in estimated]
        if len(points) < 2:
            return None
        mx = sum(p[0] for p in points) / len(points)
        my = sum(p[1] for p in points) / len(points)
        slope = sum((x - mx) * (y - my) for x, y in points) / sum((x - mx) ** 2 for x, _ in points)
        return slope

    for label, series in (("closed", closed), ("nested", nested)):
        slope = fitted(series)
        if slope is not None:
            print(f"{label}: time grows as codes^{slope:.2f}, {2 ** slope:.2f}x per doubling (fit over "
                  f"{', '.join(str(n) for n in sorted(series) if n not in estimated)} codes)\n")
    if 16000 in closed:
        wall, cpu = closed[16000]
        goals.append(("setHtml of the closed page, 16,000 codes <= 500 ms", f"{wall:.0f} ms wall, {cpu:.0f} ms CPU",
                      verdict(wall <= 500)))
    top = max((n for n in codes if n in closed and n in nested), default=None)
    if top:
        ratio = nested[top][1] / closed[top][1]
        mark = " (nested extrapolated)" if top in estimated else ""
        goals.append((f"closed >= 50x faster than nested at {top} codes{mark}", f"{ratio:.0f}x",
                      verdict(ratio >= 50) + (" (est.)" if top in estimated else "")))

    ways = [("BM_WorstPage_NestedHtml", "setHtml, every code's spans left open"),
            ("BM_WorstPage_ClosedHtml", "setHtml, each code's spans closed (toHtml today)"),
            ("BM_WorstPage_Display", "PageDisplay, built from the runs"),
            ("BM_WorstPage_DisplaySame", "PageDisplay, the same text again")]
    found = [(title, pick(runs, base)) for base, title in ways]
    found = [(title, r) for title, r in found if r and "error" not in r]
    if found:
        print("### The largest page (8,189 codes, 16,383-byte reply) arriving in the window's browser\n")
        print("Until it is laid out and painted: the GUI thread's stall. Wall (thread CPU), median.\n")
        nested_cpu = found[0][1]["cpu_ms"] if found[0][0] == ways[0][1] else None
        closed = dict(found).get(ways[1][1])
        rows = []
        for title, r in found:
            ratio = f"{nested_cpu / r['cpu_ms']:.1f}x" if nested_cpu and r["cpu_ms"] > 0 else ""
            # Against setHtml of the closed page in the same run: a figure that a busy machine shifts less.
            share = f"{r['ms'] / closed['ms']:.3f}" if closed and closed["ms"] > 0 else ""
            rows.append((title, f"{r['ms']:.1f} ({r['cpu_ms']:.1f})", ratio, share))
        table(["way", "stall (ms)", "faster than nested", "stall / setHtml closed"], rows)
        display = dict(found).get(ways[2][1])
        if display:
            goals.append(("the largest page shown with a stall <= 150 ms", f"{display['ms']:.0f} ms",
                          verdict(display["ms"] <= 150)))
        same = dict(found).get(ways[3][1])
        if same:
            goals.append(("the same page again costs no layout (<= 1 ms)", f"{same['ms']:.3f} ms",
                          verdict(same["ms"] <= 1)))

    for base, title in (("BM_Exchange_Device", "quilvex-device"), ("BM_Exchange_Responder", "responder inside the benchmark")):
        delays = args_of(runs, base)
        if not delays:
            continue
        print(f"### Exchange over loopback: MyThread against the {title}\n")
        rows = []
        for d in delays:
            r = pick(runs, base, d)
            if "error" in r:
                rows.append((d, r["error"], "", "", "", ""))
                goals.append((f"exchange ({title}), delay {d} ms", r["error"], "MISSED"))
                continue
            floor = d + 100
            ok_pages = int(r.get("pages", 0)) == int(r["iterations"])
            median = r["median_ms"]
            rows.append((d, f"{median:.1f}", f"{r['ms']:.1f}", f"{r['worst_ms']:.1f}", floor, f"{median - floor:+.1f}",
                         f"{int(r.get('pages', 0))}/{int(r['iterations'])}"))
            goals.append((f"exchange ({title}), delay {d} ms: median <= {floor + 5} ms",
                          f"{median:.1f} ms (mean {r['ms']:.1f})", verdict(median <= floor + 5 and ok_pages)))
        table(["device delay D (ms)", "median (ms)", "mean (ms)", "worst (ms)", "floor D+100 (ms)",
               "median over floor (ms)", "pages / exchanges"], rows)

    print("### Destroying a worker that waits for a silent device\n")
    r = pick(runs, "BM_CloseWhileWaiting")
    if r and "error" not in r:
        table(["rounds", "mean (ms)", "worst (ms)", "rounds not waiting"],
              [(int(r["iterations"]), f"{r['ms']:.1f}", f"{r['worst_ms']:.1f}", int(r.get("not_waiting", 0)))])
        goals.append(("close during a silent wait <= 150 ms (worst round)", f"{r['worst_ms']:.1f} ms",
                      verdict(r["worst_ms"] <= 150 and int(r.get("not_waiting", 0)) == 0)))
    elif r:
        goals.append(("close during a silent wait <= 150 ms", r["error"], "MISSED"))

    print("### Goals\n")
    table(["goal", "figure", "verdict"], goals)


if __name__ == "__main__":
    main()
