#!/usr/bin/env python3
"""Time cmdtavel against find, bfs and fd on the same tree, side by side.

Each search is first run once per tool, untimed, to warm the cache; those
outputs must name the same set of paths as a plain Python walk of the tree
(the reference), or the run stops with the differences. Then come N
interleaved rounds: round r runs every tool once, starting one tool further
along the list than round r-1, so drift in machine load spreads evenly.

Every tool gets the same stdin (a file holding the query, which only
cmdtavel reads), the same environment and the same stdout sink (a pipe read
to the end by this script). Wall time runs from just before the spawn to
the child's exit.

Peak memory comes from the warm-up run, made under /usr/bin/time. A direct
child of this script would report Python's own high-water mark (Linux keeps
the larger of the old and new address space's peak across exec), while a
child of the small /usr/bin/time starts near 1 MiB, below any tool here.
The timed rounds spawn the tools directly, sparing them time's ~1 ms.

Exit status: 0 when the goals are met, 1 when a goal is missed, 2 when a
tool fails or the result sets differ.
"""

import argparse
import collections
import dataclasses
import datetime
import fnmatch
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_CMDTAVEL = os.path.join(HERE, "..", "build", "release", "console", "cmdtavel")
DRIVE = "B"
PEER_BINARIES = ["bfs", "fdfind", "find"]
PEER_PACKAGES = "apt-get install bfs fd-find findutils time"
TIME = "/usr/bin/time"
# Write times count from local midnight of this date (the 06.01.24 in q2).
SINCE = datetime.date(2024, 6, 1)


@dataclasses.dataclass(frozen=True)
class Search:
    key: str
    template: str
    query: str
    min_size: int  # smallest matching size: the query says SIZE > min_size - 1
    since: datetime.date | None = None  # earliest matching local write date

    def title(self):
        return f"{self.key}: template '{self.template}', query '{self.query}'"


SEARCHES = {
    "q1": Search("q1", "*.txt", "SIZE > 0", 1),
    "q2": Search("q2", "*", "SIZE > 10000 AND WDATE >= 06.01.24", 10001, SINCE),
}
# Goal: the largest allowed ratio of cmdtavel's median time to each peer's.
TIME_GOALS = {"q1": {"bfs": 0.7, "fd": 0.6, "find": 0.5},
              "q2": {"bfs": 1.0, "fd": 1.0, "find": 1.0}}
MEMORY_GOAL_MIB = 8.0


def parse_args():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--root", default="/tmp/sifterly-bench/tree",
                   help="tree to search; made with gen_tree.py (defaults) if missing")
    p.add_argument("--rounds", type=int, default=7, help="timed rounds (default 7)")
    p.add_argument("--cmdtavel", default=DEFAULT_CMDTAVEL, help="cmdtavel binary")
    p.add_argument("--only", choices=sorted(SEARCHES), help="run one search only")
    p.add_argument("--peers-only", action="store_true", help="leave cmdtavel out")
    args = p.parse_args()
    if args.rounds < 1:
        p.error("--rounds must be at least 1")
    return args


def fail(message):
    print(f"FAILED: {message}", file=sys.stderr)
    sys.exit(2)


# ------------------------------------------------------------------ commands

def midnight_ns(day):
    """Local midnight starting `day`, as the children's TZ sees it (they inherit ours)."""
    return int(time.mktime((day.year, day.month, day.day, 0, 0, 0, 0, 0, -1))) * 1_000_000_000


def newer_boundary(search, workdir):
    """Arguments meaning 'mtime >= local midnight' for each peer, to the nanosecond.

    Every peer's test is 'strictly newer than', so each is given the instant
    one nanosecond before midnight, in the form it can parse: find takes a
    fractional local time, fd an RFC 3339 UTC instant, and bfs (whose
    -newermt has whole seconds only) a reference file carrying that mtime.
    """
    if search.since is None:
        return {"find": [], "bfs": [], "fd": []}
    edge = midnight_ns(search.since) - 1
    secs, frac = divmod(edge, 1_000_000_000)
    local = time.strftime("%Y-%m-%d %H:%M:%S", time.localtime(secs))
    utc = time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(secs))
    ref = os.path.join(workdir, f"{search.key}.newer")
    open(ref, "w").close()
    os.utime(ref, ns=(edge, edge))
    return {"find": ["-newermt", f"{local}.{frac:09d}"],
            "bfs": ["-newer", ref],
            "fd": ["--changed-after", f"{utc}.{frac:09d}Z"]}


def tool_commands(search, root, cmdtavel, workdir):
    """argv of each tool for one search, cmdtavel first."""
    size = str(search.min_size - 1)
    newer = newer_boundary(search, workdir)
    name = [] if search.template == "*" else ["-iname", search.template]
    commands = {
        "bfs": ["bfs", root, "-xdev", "-nohidden", "-type", "f", *name,
                "-size", f"+{size}c", *newer["bfs"]],
        "fd": ["fdfind", "-I", "--one-file-system", "-t", "f", "-g", "-i",
               "-S", f"+{search.min_size}b", *newer["fd"], search.template, root],
        "find": ["find", root, "-xdev", "-name", ".*", "-prune", "-o", "-type", "f",
                 *name, "-size", f"+{size}c", *newer["find"], "-print"],
    }
    if cmdtavel:
        commands = {"cmdtavel": [cmdtavel, DRIVE, search.template], **commands}
    return commands


# ------------------------------------------------------------------ running

@dataclasses.dataclass
class Run:
    output: bytes
    wall_ns: int
    status: int


def run_once(argv, stdin_path, env, rss_path=None):
    """Run argv to completion, reading its stdout through a pipe.

    With rss_path, the run goes through /usr/bin/time, which writes the
    tool's peak memory there.
    """
    if rss_path:
        argv = [TIME, "-f", "%M", "-o", rss_path, "--", *argv]
    with open(stdin_path, "rb") as stdin:
        started = time.perf_counter_ns()
        proc = subprocess.Popen(argv, stdin=stdin, stdout=subprocess.PIPE, env=env)
        chunks = []
        while chunk := os.read(proc.stdout.fileno(), 1 << 20):
            chunks.append(chunk)
        status = proc.wait()
        wall = time.perf_counter_ns() - started
    proc.stdout.close()
    return Run(b"".join(chunks), wall, status)


def read_maxrss_mib(rss_path):
    with open(rss_path) as f:
        return int(f.read().split()[-1]) / 1024


def check_status(tool, argv, run):
    if run.status != 0:
        fail(f"{tool} exited with status {run.status}: {' '.join(argv)}")


def normalised_paths(output):
    """Path set of one tool's output: '//' collapsed, trailing '/' dropped."""
    lines = output.split(b"\n")
    if lines and lines[-1] == b"":
        lines.pop()
    return {re.sub(rb"/+", b"/", line).rstrip(b"/") for line in lines}


# ------------------------------------------------------------------ reference

def reference_paths(root, search):
    """What every tool should print: a plain walk applying the rules directly.

    No symlinks followed, hidden names skipped (and hidden directories not
    entered), no other file systems, regular files only, the template matched
    case-insensitively, size and local write date compared as the query says.
    """
    root_dev = os.stat(root).st_dev
    template = search.template.lower()
    found = set()
    pending = [root]
    while pending:
        with os.scandir(pending.pop()) as entries:
            for entry in entries:
                if entry.name.startswith("."):
                    continue
                st = entry.stat(follow_symlinks=False)
                if entry.is_dir(follow_symlinks=False):
                    if st.st_dev == root_dev:
                        pending.append(entry.path)
                elif entry.is_file(follow_symlinks=False) and matches(entry.name, st, template, search):
                    found.add(os.fsencode(entry.path))
    return found


def matches(name, st, template, search):
    if st.st_size < search.min_size:
        return False
    if search.since and datetime.date.fromtimestamp(st.st_mtime_ns // 1_000_000_000) < search.since:
        return False
    return fnmatch.fnmatchcase(name.lower(), template)


def describe(path):
    try:
        st = os.lstat(path)
    except OSError as e:
        return f"({e.strerror})"
    stamp = datetime.datetime.fromtimestamp(st.st_mtime_ns // 1_000_000_000)
    return f"(mode {st.st_mode:o}, size {st.st_size}, mtime {stamp} +{st.st_mtime_ns % 10**9}ns)"


def verify(search, root, outputs):
    """Compare each tool's path set with the reference; report and exit on a difference."""
    expected = reference_paths(root, search)
    failed = False
    for tool, output in outputs.items():
        got = normalised_paths(output)
        missing, extra = sorted(expected - got), sorted(got - expected)
        if missing or extra:
            failed = True
            print(f"MISMATCH in {search.key}: {tool} printed {len(got)} paths, "
                  f"reference has {len(expected)} ({len(missing)} missing, {len(extra)} extra)")
            for label, paths in (("missing", missing), ("extra", extra)):
                for path in paths[:5]:
                    print(f"  {label}: {os.fsdecode(path)} {describe(path)}")
    if failed:
        fail(f"{search.key}: the tools disagree on the result set")
    return len(expected)


# ------------------------------------------------------------------ report

Result = collections.namedtuple("Result", "median_ms min_ms peak_mib")


def bench_search(search, root, cmdtavel, rounds, workdir, env):
    """Warm up, verify and time one search; returns (commands, tool -> Result, path count)."""
    commands = tool_commands(search, root, cmdtavel, workdir)
    stdin_path = os.path.join(workdir, f"{search.key}.query")
    with open(stdin_path, "w") as f:
        f.write(search.query + "\n")
    outputs, peak_mib = warm_up(commands, stdin_path, env, workdir)
    count = verify(search, root, outputs)
    lines = {tool: output.count(b"\n") for tool, output in outputs.items()}
    times = timed_rounds(commands, stdin_path, env, rounds, lines)
    results = {tool: Result(statistics.median(ns) / 1e6, min(ns) / 1e6, peak_mib[tool])
               for tool, ns in times.items()}
    return commands, results, count


def warm_up(commands, stdin_path, env, workdir):
    """One untimed run per tool under /usr/bin/time: (tool -> output, tool -> peak MiB)."""
    outputs, peak_mib = {}, {}
    rss_path = os.path.join(workdir, "maxrss")
    for tool, argv in commands.items():
        run = run_once(argv, stdin_path, env, rss_path)
        check_status(tool, argv, run)
        outputs[tool] = run.output
        peak_mib[tool] = read_maxrss_mib(rss_path)
    return outputs, peak_mib


def timed_rounds(commands, stdin_path, env, rounds, lines):
    """tool -> wall times in ns; each round starts one tool further along."""
    tools = list(commands)
    times = {tool: [] for tool in tools}
    for r in range(rounds):
        shift = r % len(tools)
        for tool in tools[shift:] + tools[:shift]:
            run = run_once(commands[tool], stdin_path, env)
            check_status(tool, commands[tool], run)
            if run.output.count(b"\n") != lines[tool]:
                fail(f"{tool} printed a different number of lines in round {r + 1}")
            times[tool].append(run.wall_ns)
    return times


def print_table(search, commands, summary, count, rounds):
    print(f"\n{search.title()}  -> {count} paths, {rounds} rounds")
    for tool, argv in commands.items():
        print(f"  {tool:8} {' '.join(quote(a) for a in argv)}")
    base = summary["cmdtavel"].median_ms if "cmdtavel" in summary else None
    print(f"  {'tool':8} {'median ms':>10} {'min ms':>10} {'peak MiB':>9} {'ratio':>7}")
    for tool, result in summary.items():
        ratio = f"{result.median_ms / base:.2f}" if base else "-"
        print(f"  {tool:8} {result.median_ms:10.1f} {result.min_ms:10.1f} "
              f"{result.peak_mib:9.1f} {ratio:>7}")


def quote(arg):
    return arg if re.fullmatch(r"[\w./+:=-]+", arg) else "'" + arg.replace("'", "'\\''") + "'"


def goal_lines(key, summary):
    """(text, met) for each goal of one search: cmdtavel's median / peer's median."""
    mine = summary["cmdtavel"].median_ms
    lines = []
    for peer, limit in TIME_GOALS[key].items():
        ratio = mine / summary[peer].median_ms
        lines.append((f"{key}: cmdtavel / {peer} = {ratio:.2f} (goal <= {limit:.2f})", ratio <= limit))
    return lines


def print_goals(summaries):
    results = [line for key, summary in summaries.items() for line in goal_lines(key, summary)]
    peak = max(summary["cmdtavel"].peak_mib for summary in summaries.values())
    results.append((f"cmdtavel peak memory = {peak:.1f} MiB (goal <= {MEMORY_GOAL_MIB:.0f} MiB)",
                    peak <= MEMORY_GOAL_MIB))
    print("\nGoals:")
    for text, met in results:
        print(f"  {'met   ' if met else 'MISSED'} {text}")
    return all(met for _, met in results)


# ------------------------------------------------------------------ setup

def check_tools(cmdtavel):
    missing = [binary for binary in [*PEER_BINARIES, TIME] if shutil.which(binary) is None]
    if missing:
        fail(f"missing: {', '.join(missing)} -- install with: {PEER_PACKAGES}")
    if cmdtavel and not os.access(cmdtavel, os.X_OK):
        fail(f"cmdtavel not found at {cmdtavel} (build it, pass --cmdtavel, or use --peers-only)")


def prepare_root(root):
    """Absolute, symlink-free root; generated if missing. A hidden root name
    would make find prune the root itself."""
    root = os.path.realpath(root)
    if os.path.basename(root).startswith("."):
        fail(f"the tree's root must not be hidden: {root}")
    if not os.path.isdir(root):
        print(f"{root} is missing; generating it", flush=True)
        subprocess.run([sys.executable, os.path.join(HERE, "gen_tree.py"), root], check=True)
    return root


def main():
    args = parse_args()
    cmdtavel = None if args.peers_only else os.path.realpath(args.cmdtavel)
    check_tools(cmdtavel)
    root = prepare_root(args.root)
    env = dict(os.environ, SIFTERLY_DRIVES=f"{DRIVE}={root}")
    keys = [args.only] if args.only else list(SEARCHES)
    print(f"tree {root}, TZ {time.tzname[0]}, {args.rounds} rounds, warm cache")

    summaries = {}
    with tempfile.TemporaryDirectory(prefix="sifterly-bench-") as workdir:
        for key in keys:
            commands, summaries[key], count = bench_search(SEARCHES[key], root, cmdtavel,
                                                           args.rounds, workdir, env)
            print_table(SEARCHES[key], commands, summaries[key], count, args.rounds)
    if cmdtavel and not print_goals(summaries):
        sys.exit(1)


if __name__ == "__main__":
    main()
