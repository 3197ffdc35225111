#!/usr/bin/env python3
"""quilvex-cli as a whole process against the stand-in device: a page from a cold start, a scan of silent
addresses, and how soon Ctrl+C ends an exchange. Prints Markdown tables with the goals.

    bench/cli_bench.py BUILD_DIR [--runs N] [--no-scan]
"""
import argparse
import os
import random
import signal
import statistics
import subprocess
import sys
import time

SLICE_MS = 100  # the link's wait slice; a reply ends after one silent slice


def start_device(build, *faults):
    device = subprocess.Popen(
        [os.path.join(build, "device", "quilvex-device"), "--listen", "127.0.0.1:0", "--quiet", *faults],
        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    line = device.stdout.readline().strip()
    if not line.startswith("listening on "):
        device.kill()
        sys.exit(f"quilvex-device did not start: {line!r}")
    return device, line[len("listening on "):]


def stop(device):
    device.kill()
    device.wait()


def timed(cmd):
    start = time.perf_counter()
    result = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return (time.perf_counter() - start) * 1000, result.returncode


def cold_pages(cli, build, runs):
    print("### One page from a cold quilvex-cli process\n")
    delays = (0, 50, 200)
    devices = [start_device(build, "--delay", str(d)) for d in delays]
    # "start" is the process alone (--version): starting and ending it, with no exchange. Every round runs all
    # four in shuffled order, so a neighbour's burst on a shared machine lands on all of them alike.
    cmds = {"start": [cli, "--version"]}
    for delay, (_, endpoint) in zip(delays, devices):
        cmds[delay] = [cli, "-c", f"dev={endpoint};adr=127"]
    times = {key: [] for key in cmds}
    pages = {key: 0 for key in cmds}
    try:
        for cmd in cmds.values():
            timed(cmd)  # the first run loads the libraries into the page cache
        for _ in range(runs):
            keys = list(cmds)
            random.shuffle(keys)
            for key in keys:
                ms, status = timed(cmds[key])
                times[key].append(ms)
                pages[key] += status == 0
    finally:
        for device, _ in devices:
            stop(device)

    start = statistics.median(times["start"])
    print(f"Start and exit alone (`quilvex-cli --version`): median {start:.1f} ms, worst {max(times['start']):.1f} ms.\n")
    print("| device delay D (ms) | median (ms) | mean (ms) | worst (ms) | goal D+130 (ms) | median over D+100 (ms) "
          "| less start alone (ms) | pages / runs | verdict |")
    print("|---|---|---|---|---|---|---|---|---|")
    for delay in delays:
        median = statistics.median(times[delay])
        goal = delay + SLICE_MS + 30
        over = median - delay - SLICE_MS
        verdict = "met" if median <= goal and pages[delay] == runs else "MISSED"
        print(f"| {delay} | {median:.1f} | {statistics.mean(times[delay]):.1f} | {max(times[delay]):.1f} | {goal} | "
              f"+{over:.1f} | +{over - start:.1f} | {pages[delay]}/{runs} | {verdict} |")
    print()


def interrupt(cli, build, rounds):
    print("### Ctrl+C during a silent wait\n")
    device, endpoint = start_device(build, "--silent")
    times, statuses = [], set()
    try:
        for _ in range(rounds):
            proc = subprocess.Popen([cli, "-c", f"dev={endpoint};adr=127"], stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)
            # Well into the wait for the first byte, at a different point of a slice each round.
            time.sleep(random.uniform(0.3, 0.4))
            start = time.perf_counter()
            proc.send_signal(signal.SIGINT)
            statuses.add(proc.wait())
            times.append((time.perf_counter() - start) * 1000)
    finally:
        stop(device)
    worst = max(times)
    print("| rounds | mean (ms) | worst (ms) | exit statuses | goal: worst <= one slice + 50 ms | verdict |")
    print("|---|---|---|---|---|---|")
    print(f"| {rounds} | {statistics.mean(times):.1f} | {worst:.1f} | {', '.join(map(str, sorted(statuses)))} | "
          f"{SLICE_MS + 50} | {'met' if worst <= SLICE_MS + 50 and statuses == {130} else 'MISSED'} |")
    print()


def scan(cli, build):
    print("### scan 1-247 of silent addresses, --timeout 300\n")
    device, endpoint = start_device(build, "--silent")
    try:
        ms, status = timed([cli, "-c", f"dev={endpoint}", "--timeout", "300", "scan", "1-247"])
    finally:
        stop(device)
    goal = 247 * 400 * 1.05
    print("| addresses | total (s) | per address (ms) | exit status | goal (s) | verdict |")
    print("|---|---|---|---|---|---|")
    print(f"| 247 | {ms / 1000:.2f} | {ms / 247:.1f} | {status} | {goal / 1000:.2f} | "
          f"{'met' if ms <= goal and status == 1 else 'MISSED'} |")
    print()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build")
    parser.add_argument("--runs", type=int, default=20)
    parser.add_argument("--no-scan", action="store_true", help="leave out the scan (it takes about 100 s)")
    args = parser.parse_args()
    cli = os.path.join(args.build, "cli", "quilvex-cli")
    cold_pages(cli, args.build, args.runs)
    interrupt(cli, args.build, 12)
    if not args.no_scan:
        scan(cli, args.build)


if __name__ == "__main__":
    main()
