#!/usr/bin/env python3
"""Time a search of the desktop program against cmdtavel's, side by side.

The same search (drive C: on the tree, one template list, one query) runs
in tavel_bench, which drives the desktop program's main dialog on the
offscreen platform, and in cmdtavel. First each runs once untimed (cache
warm-up); the two must find the same number of files. Then come N
interleaved rounds: each round runs both, the first of them alternating.

Figures:
- desktop search: DoIt! until the end of the search is handled and every
  entry is in the list, measured inside tavel_bench (its start-up is not
  counted); cmdtavel: spawn to exit, its output read in full through a pipe.
- window latency: how late the window thread ran calls posted to it every
  5 ms from another thread during the desktop search, pooled over the rounds.
- Select All: selecting every entry and showing the selected totals,
  repaint included.

With --index both answer from the drive's index (tavel_bench makes or
refreshes it first, untimed; cmdtavel runs with -i), and tavel_bench then
plays a scripted session on the list (bench/desktop/tavel_bench.cpp):
- first sorts: the first click on Name and on Folder after the search,
  which waits for the index's collation ranks (made once per index, ahead,
  from the moment its entries come);
- header sort: then a click on each column until the order is shown,
  ascending and descending, and back to walk order;
- window stalls: the window thread's delays over the session of sorting,
  scrolling and selecting (p99 and max);
- memory per row: the anonymous memory the list holds per entry at rest,
  in walk order (the goal) and once sorted, the collation ranks of the index
  made; and, for information, as the search ends, while the ranks are still
  being made on their thread (the mapped index is file-backed and not
  counted).
Keystroke-to-rows timings are --typing's.

With --typing it measures searching as you type instead (typing_bench):
the tree's index is built in a temporary cache, then for a rare name,
`*.txt` and a size and date query, each of ROUNDS keys (the last character
of the field) is timed to the first rows and to the complete rows in the
list, pause included; beside them `cmdtavel -i` runs the same search,
spawn to exit.

Exit status: 0 when the goals are met, 1 when a goal is missed, 2 when a
program fails or the counts differ.
"""

import argparse
import json
import math
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
BUILD = os.path.join(HERE, "..", "build", "release")
DEFAULT_TAVEL_BENCH = os.path.join(BUILD, "bench", "tavel_bench")
DEFAULT_CMDTAVEL = os.path.join(BUILD, "console", "cmdtavel")
DEFAULT_TYPING_BENCH = os.path.join(BUILD, "bench", "typing_bench")

GOAL_RATIO = 1.3        # desktop median / cmdtavel median
GOAL_LATENCY_MS = 50.0  # 99th percentile of the window thread's delays
GOAL_SELECT_ALL_MS = 200.0
GOAL_SORT_MS = 150.0          # --index: any column, either direction
GOAL_STALL_MS = 16.0          # --index: p99 of the session's delays
GOAL_BYTES_PER_ROW = 40.0     # --index: anonymous memory per entry


def parse_args():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--root", default="/tmp/sifterly-bench/tree",
                   help="tree to search, made by bench/gen_tree.py")
    p.add_argument("--rounds", type=int, default=7, help="timed rounds (default 7)")
    p.add_argument("--template", default="*", help="template list (default '*')")
    p.add_argument("--query", default="SIZE < 1000",
                   help="query (default 'SIZE < 1000': about 100,000 files of the default tree)")
    p.add_argument("--tavel-bench", default=DEFAULT_TAVEL_BENCH, help="tavel_bench binary")
    p.add_argument("--cmdtavel", default=DEFAULT_CMDTAVEL, help="cmdtavel binary")
    p.add_argument("--index", action="store_true",
                   help="answer from the drive's index and time the sort/scroll/select session")
    p.add_argument("--typing", action="store_true", help="measure searching as you type instead")
    p.add_argument("--typing-bench", default=DEFAULT_TYPING_BENCH, help="typing_bench binary")
    args = p.parse_args()
    if args.rounds < 1:
        p.error("--rounds must be at least 1")
    if not os.path.isdir(args.root):
        p.error(f"no tree at {args.root}: make it with bench/gen_tree.py")
    return args


def fail(message):
    print(f"FAILED: {message}", file=sys.stderr)
    sys.exit(2)


def run_desktop(args):
    """One tavel_bench run: its figures as a dict."""
    argv = [args.tavel_bench, args.root, args.template, args.query] + (["--index"] if args.index else [])
    proc = subprocess.run(argv, capture_output=True, env={**os.environ, "QT_QPA_PLATFORM": "offscreen"})
    if proc.returncode != 0:
        fail(f"tavel_bench exited with status {proc.returncode}: {proc.stderr.decode(errors='replace')}")
    return json.loads(proc.stdout)


def run_console(args):
    """One cmdtavel run: (wall ms, number of paths printed)."""
    env = {**os.environ, "SIFTERLY_DRIVES": f"C={args.root}"}
    started = time.perf_counter_ns()
    proc = subprocess.Popen([args.cmdtavel] + (["-i"] if args.index else []) + ["C", args.template],
                            stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, env=env)
    output, _ = proc.communicate(args.query.encode() + b"\n")
    wall_ms = (time.perf_counter_ns() - started) / 1e6
    if proc.returncode != 0:
        fail(f"cmdtavel exited with status {proc.returncode}")
    return wall_ms, output.count(b"\n")


def percentile(values, fraction):
    """Nearest-rank percentile."""
    ordered = sorted(values)
    return ordered[max(0, math.ceil(fraction * len(ordered)) - 1)]


def load_line():
    one, five, fifteen = os.getloadavg()
    return f"load average {one:.2f} {five:.2f} {fifteen:.2f} on {os.cpu_count()} cores"


def report_session(sessions):
    """The --index session's figures over the rounds; True when its goals are met."""
    rows = sessions[0]["entries"]
    print()
    print(f"session on {rows} entries from the index, median of {len(sessions)} rounds:")
    print(f"{'header sort ms':16}{'ascending':>11}{'descending':>12}{'walk order':>12}")
    for column in ("name", "folder"):
        print(f"first {column} sort (ranking the index): "
              f"{statistics.median(s['first_sort_ms'][column] for s in sessions):.1f} ms")
    worst = 0.0
    for column in ("name", "folder", "size", "modified", "created"):
        steps = [statistics.median(s["sort_ms"][column][i] for s in sessions) for i in range(3)]
        worst = max(worst, *steps)
        print(f"{column:16}{steps[0]:11.1f}{steps[1]:12.1f}{steps[2]:12.1f}")
    stalls = [d for s in sessions for d in s["session_delays_ms"]]
    stall_p99 = percentile(stalls, 0.99)
    searching_per_row = statistics.median(s["anon_bytes_added"] for s in sessions) / rows
    per_row = statistics.median(s["held_anon_bytes_added"] for s in sessions) / rows
    sorted_per_row = statistics.median(s["sorted_anon_bytes_added"] for s in sessions) / rows
    print(f"header sort, worst median: {worst:.1f} ms (goal <= {GOAL_SORT_MS:.0f})")
    print(f"window stalls over {len(stalls)} posted calls: p99 {stall_p99:.1f} ms (goal <= {GOAL_STALL_MS:.0f}), "
          f"max {max(stalls):.1f} ms")
    print(f"memory per entry held: {per_row:.1f} B in walk order (goal <= {GOAL_BYTES_PER_ROW:.0f}), "
          f"{sorted_per_row:.1f} B sorted; {searching_per_row:.1f} B as the search ends, the index still being ranked")
    return worst <= GOAL_SORT_MS and stall_p99 <= GOAL_STALL_MS and per_row <= GOAL_BYTES_PER_ROW
# ------------------------------------------------------------ search as you type

# (name, templates, query, the field whose last character is typed, goal for
# the p99 of key to complete rows in ms)
TYPING_SEARCHES = [
    ("rare name", "Invoice0003*", "1", "files", 50.0),
    ("*.txt", "*.txt", "SIZE > 0", "files", 150.0),
    ("size and date", "*", "SIZE > 10000 AND WDATE >= 06.01.24", "query", 50.0),
]


def run_indexed_console(cmdtavel, env, templates, query):
    """cmdtavel -i, spawn to exit: (wall ms, paths printed)."""
    started = time.perf_counter_ns()
    proc = subprocess.run([cmdtavel, "-i", "C", *templates.split()], input=query.encode() + b"\n",
                          capture_output=True, env=env)
    wall_ms = (time.perf_counter_ns() - started) / 1e6
    if proc.returncode != 0 or proc.stderr:
        fail(f"cmdtavel -i: status {proc.returncode}: {proc.stderr.decode(errors='replace')}")
    return wall_ms, proc.stdout.count(b"\n")


def typing_main(args):
    print(f"search as you type: drive C: = {args.root}, {args.rounds} keys per search")
    print(f"before: {load_line()}")
    met = True
    with tempfile.TemporaryDirectory() as cache:
        env = {**os.environ, "SIFTERLY_DRIVES": f"C={args.root}", "XDG_CACHE_HOME": cache,
               "QT_QPA_PLATFORM": "offscreen"}
        started = time.perf_counter()
        subprocess.run([args.cmdtavel, "--update-index", "C"], env=env, check=True, capture_output=True)
        print(f"index built in {time.perf_counter() - started:.1f} s")
        print()
        print(f"{'':16}{'rows':>9}{'first p50':>11}{'first p99':>11}{'done p50':>10}{'done p99':>10}"
              f"{'goal':>7}{'cmdtavel -i p50':>17}{'done p50 / -i':>15}")
        for name, templates, query, field, goal in TYPING_SEARCHES:
            proc = subprocess.run([args.typing_bench, args.root, str(args.rounds), templates, query, field],
                                  capture_output=True, env=env)
            if proc.returncode != 0:
                fail(f"typing_bench exited with status {proc.returncode}: {proc.stderr.decode(errors='replace')}")
            figures = json.loads(proc.stdout)
            if not figures["source_line"].startswith("C: from its index"):
                fail(f"{name}: not answered from the index: '{figures['source_line']}'")
            console = [run_indexed_console(args.cmdtavel, env, templates, query) for _ in range(args.rounds)]
            if console[0][1] != figures["entries"]:
                fail(f"{name}: tavel listed {figures['entries']} files, cmdtavel -i printed {console[0][1]}")
            first, done = figures["first_ms"], figures["complete_ms"]
            console_p50 = statistics.median(wall for wall, _ in console)
            done_p99 = percentile(done, 0.99)
            met = met and done_p99 <= goal
            print(f"{name:16}{figures['entries']:9}{statistics.median(first):11.1f}{percentile(first, 0.99):11.1f}"
                  f"{statistics.median(done):10.1f}{done_p99:10.1f}{goal:7.0f}{console_p50:17.1f}"
                  f"{statistics.median(done) / console_p50:15.2f}")
    print(f"after:  {load_line()}")
    print("Goals (key to complete rows, p99):", "met" if met else "MISSED")
    return 0 if met else 1


def main():
    args = parse_args()
    if args.typing:
        return typing_main(args)
    print(f"search: drive C: = {args.root}, template '{args.template}', query '{args.query}'")
    print(f"before: {load_line()}")

    desktop = run_desktop(args)
    _, console_count = run_console(args)
    if desktop["entries"] != console_count:
        fail(f"tavel listed {desktop['entries']} files, cmdtavel printed {console_count}")
    print(f"files found: {console_count}")

    desktop_ms, console_ms, delays_ms, select_ms, sessions = [], [], [], [], []
    for round_number in range(args.rounds):
        runners = ["desktop", "console"] if round_number % 2 == 0 else ["console", "desktop"]
        for runner in runners:
            if runner == "desktop":
                figures = run_desktop(args)
                desktop_ms.append(figures["search_ms"])
                delays_ms.extend(figures["delays_ms"])
                select_ms.append(figures["select_all_ms"])
                sessions.append(figures)
                last_desktop = figures
            else:
                console_ms.append(run_console(args)[0])

    ratio = statistics.median(desktop_ms) / statistics.median(console_ms)
    p99 = percentile(delays_ms, 0.99)
    select_median = statistics.median(select_ms)
    print(f"after:  {load_line()}")
    print()
    print(f"{'':28}{'median ms':>12}{'min ms':>10}{'max ms':>10}")
    for name, values in (("tavel search (in process)", desktop_ms), ("cmdtavel (spawn to exit)", console_ms),
                         ("tavel Select All", select_ms)):
        print(f"{name:28}{statistics.median(values):12.1f}{min(values):10.1f}{max(values):10.1f}")
    print()
    print(f"ratio tavel / cmdtavel: {ratio:.2f} (goal <= {GOAL_RATIO})")
    print(f"window thread latency over {len(delays_ms)} posted calls: "
          f"median {statistics.median(delays_ms):.1f} ms, p99 {p99:.1f} ms (goal <= {GOAL_LATENCY_MS:.0f}), "
          f"max {max(delays_ms):.1f} ms")
    print(f"Select All median {select_median:.1f} ms (goal < {GOAL_SELECT_ALL_MS:.0f})")
    print(f"totals line:   '{last_desktop['totals_line']}'")
    print(f"selected line: '{last_desktop['selected_line']}'")

    met = ratio <= GOAL_RATIO and p99 <= GOAL_LATENCY_MS and select_median < GOAL_SELECT_ALL_MS
    if args.index:
        met = report_session(sessions) and met
    print("Goals:", "met" if met else "MISSED")
    return 0 if met else 1


if __name__ == "__main__":
    sys.exit(main())
