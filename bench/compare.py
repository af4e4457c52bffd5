#!/usr/bin/env python3
"""Time cmdtavel against the floor walkers, bfs, fd and find on one tree.

Each search is first run once per tool, untimed (cache warm-up and peak
memory); those outputs must name the same set of paths as a plain Python
walk of the tree (the reference), or the run stops with the differences.
Then come N interleaved rounds: round r runs every tool once, starting one
tool further along the list than round r-1, so drift in machine load
spreads evenly. With --cold the page cache is dropped before every run.

Every tool gets the same stdin (a file holding the query, which only
cmdtavel reads), the same environment and the same stdout sink (a pipe read
to the end by this script). Wall time runs from just before the spawn to
the child's exit.

Peak memory comes from the warm-up run, made under /usr/bin/time. A direct
child of this script would report Python's own high-water mark (Linux keeps
the larger of the old and new address space's peak across exec), while a
child of the small /usr/bin/time starts near 1 MiB, below any tool here.
The timed rounds spawn the tools directly, sparing them time's ~1 ms.

With an index-taking cmdtavel, "cmdtavel -i" answers each search from an
index of the tree built beforehand into a private cache directory, and
plocate answers the name searches from its own database of the same tree;
at the end the index build, its refresh and plocate's updatedb are timed
the same way, and the index's size per file is given.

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
REPO = os.path.dirname(HERE)
DEFAULT_CMDTAVEL = os.path.join(REPO, "build", "release", "console", "cmdtavel")
DEFAULT_BUILD = os.path.join(REPO, "build", "release", "bench")
DEFAULT_FLOOR_SRC = os.path.join(REPO, "..", "shared", "bench-floor")
DEFAULT_NEW_BFS = os.path.join(REPO, "..", "shared", "peers", "bfs-4.1.4")
DRIVE = "B"
PEER_BINARIES = ["bfs", "fdfind", "find"]
PEER_PACKAGES = "apt-get install bfs fd-find findutils time"
TIME = "/usr/bin/time"
DROP_CACHES = "/proc/sys/vm/drop_caches"
# Write times count from local midnight of this date (the 06.01.24 in q2).
SINCE = datetime.date(2024, 6, 1)
# --tree: where each standard tree lives and the gen_tree.py arguments that make it.
INDEX = "cmdtavel -i"
TREES = {"200k": ("/tmp/sifterly-bench/tree", []),
         "1m": ("/tmp/sifterly-bench/tree1m", ["--files", "1000000", "--dirs", "15000"])}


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
    # No name matches: the walk alone, nothing inspected, nothing printed.
    "q0": Search("q0", "*.nomatch", "SIZE > 0", 1),
    "q1": Search("q1", "*.txt", "SIZE > 0", 1),
    "q2": Search("q2", "*", "SIZE > 10000 AND WDATE >= 06.01.24", 10001, SINCE),
    # A rare name (hundreds of hits): what an index is for.
    "q3": Search("q3", "Invoice0003*", "1", 0),
}
# plocate answers by name only, in its own terms: a glob over the whole
# path, or a piece of the file name. Its q3 set holds names with the piece
# anywhere, hidden ones too, so it is timed but not checked there.
PLOCATE_SEARCHES = {"q0": lambda t: ["-i", t], "q3": lambda t: ["-b", "-i", t.rstrip("*")]}
UNCHECKED = {("q3", "plocate")}
# The peers whose fastest sets the "fastest peer" ratio and goal.
FINDERS = ["bfs 4.1.4", "bfs", "fd", "find"]
# The floor walkers take whole epoch seconds for the date, so they count a
# file written in the last second before midnight as well (see README).
WHOLE_SECOND_TOOLS = {"floor", "par -j2"}
# Goals of cmdtavel's median time, by cache mode: (search keys, other tool, largest ratio).
TIME_GOALS = {"warm": [(("q0", "q1", "q2"), "floor", 0.65), (("q0", "q1", "q2"), "fastest peer", 0.7)],
              "cold": [(("q1", "q2"), "par -j2", 0.9), (("q1", "q2"), "fd", 0.7)]}
MEMORY_GOAL_MIB = 16.0
# Goals of "cmdtavel -i": its median over the walk's ("cmdtavel") by search,
# and for the rare name an absolute bound and one over plocate.
INDEX_GOALS = {"q0": 0.05, "q1": 0.15, "q2": 0.05}
RARE_NAME_GOAL_MS = 15.0
RARE_NAME_PLOCATE_GOAL = 0.3
BUILD_GOAL = 1.2      # a build from scratch over the q2 walk
REFRESH_GOAL = 1.0    # a refresh of the unchanged tree over the q2 walk
INDEX_BYTES_GOAL = 32.0


@dataclasses.dataclass
class Tools:
    """The binaries taking part; None leaves one out."""
    cmdtavel: str | None
    jobs: list  # a cmdtavel row with -j N for each
    baseline: str | None  # an older cmdtavel, for "-j 1 no slower than today's"
    floor: str | None
    par: str | None
    new_bfs: str | None
    index: bool = False  # cmdtavel takes -i and --update-index
    plocate_db: str | None = None


def parse_args():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--tree", choices=sorted(TREES), default="200k",
                   help="standard tree to search, generated if missing (default 200k)")
    p.add_argument("--root", help="tree to search instead; gen_tree.py defaults if missing")
    p.add_argument("--rounds", type=int, default=7, help="timed rounds (default 7)")
    p.add_argument("--cold", action="store_true",
                   help="drop the page cache before every run (needs root)")
    p.add_argument("--cmdtavel", default=DEFAULT_CMDTAVEL, help="cmdtavel binary")
    p.add_argument("--jobs", default="1,2",
                   help="comma-separated -j values, one cmdtavel row each (default 1,2; '' for none)")
    p.add_argument("--baseline", help="an older cmdtavel binary, timed as 'baseline'")
    p.add_argument("--floor-src", default=DEFAULT_FLOOR_SRC, help="directory of floor.c and par.c")
    p.add_argument("--new-bfs", default=DEFAULT_NEW_BFS, help="the bfs 4.1.4 binary")
    p.add_argument("--build-dir", default=DEFAULT_BUILD, help="where floor and par are built")
    p.add_argument("--only", help="comma-separated searches to run (default: all of "
                   + ", ".join(SEARCHES) + ")")
    p.add_argument("--peers-only", action="store_true", help="leave cmdtavel out")
    p.add_argument("--no-index", action="store_true", help="leave out cmdtavel -i, plocate and the builds")
    args = p.parse_args()
    if args.rounds < 1:
        p.error("--rounds must be at least 1")
    args.only = args.only.split(",") if args.only else list(SEARCHES)
    if unknown := [key for key in args.only if key not in SEARCHES]:
        p.error(f"unknown search: {', '.join(unknown)}")
    try:
        args.jobs = [int(j) for j in args.jobs.split(",") if j]
    except ValueError:
        p.error("--jobs takes numbers such as 1,2")
    if any(j < 1 for j in args.jobs):
        p.error("--jobs values must be at least 1")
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
    The floor walkers take whole epoch seconds only: they get the second
    before midnight (see WHOLE_SECOND_TOOLS).
    """
    if search.since is None:
        return {"find": [], "bfs": [], "fd": [], "floor": []}
    edge = midnight_ns(search.since) - 1
    secs, frac = divmod(edge, 1_000_000_000)
    local = time.strftime("%Y-%m-%d %H:%M:%S", time.localtime(secs))
    utc = time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(secs))
    ref = os.path.join(workdir, f"{search.key}.newer")
    open(ref, "w").close()
    os.utime(ref, ns=(edge, edge))
    return {"find": ["-newermt", f"{local}.{frac:09d}"],
            "bfs": ["-newer", ref],
            "fd": ["--changed-after", f"{utc}.{frac:09d}Z"],
            "floor": ["-m", str(secs)]}


def tool_commands(search, root, tools, workdir):
    """argv of each tool for one search, in table order."""
    size = str(search.min_size - 1)
    size_test = ["-size", f"+{size}c"] if search.min_size > 0 else []
    newer = newer_boundary(search, workdir)
    name = [] if search.template == "*" else ["-iname", search.template]
    bfs_args = [root, "-xdev", "-nohidden", "-type", "f", *name, *size_test, *newer["bfs"]]
    floor_args = ["-s", size, *newer["floor"], search.template, root]
    commands = {}
    if tools.floor:
        commands["floor"] = [tools.floor, *floor_args]
    if tools.par:
        commands["par -j2"] = [tools.par, "-j", "2", *floor_args]
    if tools.cmdtavel:
        commands["cmdtavel"] = [tools.cmdtavel, DRIVE, search.template]
        for jobs in tools.jobs:
            commands[f"cmdtavel -j{jobs}"] = [tools.cmdtavel, "-j", str(jobs), DRIVE, search.template]
        if tools.index:
            commands[INDEX] = [tools.cmdtavel, "-i", DRIVE, search.template]
    if tools.plocate_db and search.key in PLOCATE_SEARCHES:
        commands["plocate"] = ["plocate", "-d", tools.plocate_db, *PLOCATE_SEARCHES[search.key](search.template)]
    if tools.baseline:
        commands["baseline"] = [tools.baseline, DRIVE, search.template]
    if tools.new_bfs:
        commands["bfs 4.1.4"] = [tools.new_bfs, *bfs_args]
    commands["bfs"] = ["bfs", *bfs_args]
    commands["fd"] = ["fdfind", "-I", "--one-file-system", "-t", "f", "-g", "-i",
                      "-S", f"+{search.min_size}b", *newer["fd"], search.template, root]
    commands["find"] = ["find", root, "-xdev", "-name", ".*", "-prune", "-o", "-type", "f",
                        *name, *size_test, *newer["find"], "-print"]
    return commands


# ------------------------------------------------------------------ running

@dataclasses.dataclass
class Run:
    output: bytes
    wall_ns: int
    status: int


def drop_page_cache():
    """Empties the page cache, dentries and inodes, so the next run reads the disk."""
    os.sync()
    with open(DROP_CACHES, "w") as f:
        f.write("3\n")


def check_can_drop_page_cache():
    if os.geteuid() != 0:
        fail(f"--cold needs root: only root can write {DROP_CACHES} to drop the page cache")
    try:
        drop_page_cache()
    except OSError as e:
        fail(f"--cold: cannot drop the page cache ({DROP_CACHES}: {e.strerror}); "
             "a container may forbid it")


def run_once(argv, stdin_path, env, rss_path=None, cold=False):
    """Run argv to completion, reading its stdout through a pipe.

    With rss_path, the run goes through /usr/bin/time, which writes the
    tool's peak memory there. With cold, the page cache is dropped first,
    outside the timing.
    """
    if rss_path:
        argv = [TIME, "-f", "%M", "-o", rss_path, "--", *argv]
    if cold:
        drop_page_cache()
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
    if tool == "plocate" and run.status == 1 and not run.output:
        return  # its status when nothing matched
    if run.status != 0:
        fail(f"{tool} exited with status {run.status}: {' '.join(argv)}")


def normalised_paths(output):
    """Path set of one tool's output: '//' collapsed, trailing '/' dropped."""
    lines = output.split(b"\n")
    if lines and lines[-1] == b"":
        lines.pop()
    return {re.sub(rb"/+", b"/", line).rstrip(b"/") for line in lines}


# ------------------------------------------------------------------ reference

def reference_paths(root, search, whole_seconds=False):
    """What every tool should print: a plain walk applying the rules directly.

    No symlinks followed, hidden names skipped (and hidden directories not
    entered), no other file systems, regular files only, the template matched
    case-insensitively, size and local write date compared as the query says.
    With whole_seconds, the date test is the floor walkers' (see
    WHOLE_SECOND_TOOLS).
    """
    root_dev = os.stat(root).st_dev
    template = search.template.lower()
    newest_excluded = None
    if search.since:
        newest_excluded = midnight_ns(search.since) - (1_000_000_000 if whole_seconds else 1)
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
                elif entry.is_file(follow_symlinks=False) and matches(entry.name, st, template,
                                                                      search, newest_excluded):
                    found.add(os.fsencode(entry.path))
    return found


def matches(name, st, template, search, newest_excluded):
    if st.st_size < search.min_size:
        return False
    if newest_excluded is not None and st.st_mtime_ns <= newest_excluded:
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
    references = {False: reference_paths(root, search)}
    if search.since and WHOLE_SECOND_TOOLS & outputs.keys():
        references[True] = reference_paths(root, search, whole_seconds=True)
    failed = False
    for tool, output in outputs.items():
        if (search.key, tool) in UNCHECKED:
            continue
        expected = references[tool in WHOLE_SECOND_TOOLS and search.since is not None]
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
    return len(references[False])


# ------------------------------------------------------------------ report

Result = collections.namedtuple("Result", "median_ms min_ms peak_mib")


def bench_search(search, root, tools, rounds, cold, workdir, env):
    """Warm up, verify and time one search; returns (commands, tool -> Result, path count)."""
    commands = tool_commands(search, root, tools, workdir)
    stdin_path = os.path.join(workdir, f"{search.key}.query")
    with open(stdin_path, "w") as f:
        f.write(search.query + "\n")
    outputs, peak_mib = warm_up(commands, stdin_path, env, cold, workdir)
    count = verify(search, root, outputs)
    lines = {tool: output.count(b"\n") for tool, output in outputs.items()}
    times = timed_rounds(commands, stdin_path, env, rounds, cold, lines)
    results = {tool: Result(statistics.median(ns) / 1e6, min(ns) / 1e6, peak_mib[tool])
               for tool, ns in times.items()}
    return commands, results, count


def warm_up(commands, stdin_path, env, cold, workdir):
    """One untimed run per tool under /usr/bin/time: (tool -> output, tool -> peak MiB)."""
    outputs, peak_mib = {}, {}
    rss_path = os.path.join(workdir, "maxrss")
    for tool, argv in commands.items():
        run = run_once(argv, stdin_path, env, rss_path, cold)
        check_status(tool, argv, run)
        outputs[tool] = run.output
        peak_mib[tool] = read_maxrss_mib(rss_path)
    return outputs, peak_mib


def timed_rounds(commands, stdin_path, env, rounds, cold, lines):
    """tool -> wall times in ns; each round starts one tool further along."""
    tools = list(commands)
    times = {tool: [] for tool in tools}
    for r in range(rounds):
        shift = r % len(tools)
        for tool in tools[shift:] + tools[:shift]:
            run = run_once(commands[tool], stdin_path, env, cold=cold)
            check_status(tool, commands[tool], run)
            if run.output.count(b"\n") != lines[tool]:
                fail(f"{tool} printed a different number of lines in round {r + 1}")
            times[tool].append(run.wall_ns)
    return times


def print_table(search, commands, summary, count, rounds):
    print(f"\n{search.title()}  -> {count} paths, {rounds} rounds")
    for tool, argv in commands.items():
        print(f"  {tool:12} {' '.join(quote(a) for a in argv)}")
    print(f"  {'tool':12} {'median ms':>10} {'min ms':>10} {'peak MiB':>9} {'/ floor':>8} {'/ fastest':>9}")
    floor, fastest = reference_medians(summary)
    for tool, result in summary.items():
        print(f"  {tool:12} {result.median_ms:10.1f} {result.min_ms:10.1f} {result.peak_mib:9.1f} "
              f"{ratio(result.median_ms, floor):>8} {ratio(result.median_ms, fastest):>9}")


def quote(arg):
    return arg if re.fullmatch(r"[\w./+:=-]+", arg) else "'" + arg.replace("'", "'\\''") + "'"


def fastest_peer(summary):
    """The finder (of FINDERS) with the smallest median, or None."""
    finders = [tool for tool in FINDERS if tool in summary]
    return min(finders, key=lambda tool: summary[tool].median_ms) if finders else None


def reference_medians(summary):
    """(floor's median, the fastest finder's median); None where missing."""
    floor = summary["floor"].median_ms if "floor" in summary else None
    fastest = fastest_peer(summary)
    return floor, summary[fastest].median_ms if fastest else None


def ratio(ms, base_ms):
    return f"{ms / base_ms:.2f}" if base_ms else "-"


def print_ratio_tables(summaries, mode):
    """Markdown tables of every tool's median as a ratio to the floor and to the fastest finder."""
    tools = list(dict.fromkeys(tool for summary in summaries.values() for tool in summary))
    for title, base_index in (("floor (1 thread)", 0), ("fastest of " + ", ".join(FINDERS), 1)):
        print(f"\nMedian wall time / {title}, {mode} cache:\n")
        print("| search | " + " | ".join(tools) + " |")
        print("|---" * (len(tools) + 1) + "|")
        for key, summary in summaries.items():
            base = reference_medians(summary)[base_index]
            cells = [cell(summary, tool, base) for tool in tools]
            suffix = f" (fastest: {fastest_peer(summary)})" if base_index == 1 else ""
            print(f"| {key}{suffix} | " + " | ".join(cells) + " |")


def cell(summary, tool, base):
    if tool not in summary:
        return "-"
    text = ratio(summary[tool].median_ms, base)
    if base and summary[tool].median_ms == base:
        text += f" ({base:.0f} ms)"
    return text


def goal_lines(key, summary, mode):
    """(text, met) for each time goal of one search: cmdtavel's median / the other's."""
    mine = summary["cmdtavel"].median_ms
    lines = []
    for keys, other, limit in TIME_GOALS[mode]:
        if key not in keys:
            continue
        name = fastest_peer(summary) if other == "fastest peer" else other
        if name not in summary:
            lines.append((f"{key}: cmdtavel / {other}: {other} not run", None))
            continue
        value = mine / summary[name].median_ms
        lines.append((f"{key}: cmdtavel / {name} = {value:.2f} (goal <= {limit:.2f})", value <= limit))
    if INDEX in summary:
        lines += index_goal_lines(key, summary)
    if "cmdtavel -j1" in summary and "baseline" in summary:
        value = summary["cmdtavel -j1"].median_ms / summary["baseline"].median_ms
        lines.append((f"{key}: cmdtavel -j1 / baseline = {value:.2f} (goal <= 1.00)", value <= 1.0))
    return lines


def index_goal_lines(key, summary):
    """(text, met) for the index row of one search."""
    mine = summary[INDEX].median_ms
    if key in INDEX_GOALS:
        value = mine / summary["cmdtavel"].median_ms
        return [(f"{key}: {INDEX} / cmdtavel = {value:.3f} (goal <= {INDEX_GOALS[key]:.2f})",
                 value <= INDEX_GOALS[key])]
    if key != "q3":
        return []
    lines = [(f"{key}: {INDEX} = {mine:.1f} ms (goal <= {RARE_NAME_GOAL_MS:.0f} ms)", mine <= RARE_NAME_GOAL_MS)]
    if "plocate" in summary:
        value = mine / summary["plocate"].median_ms
        lines.append((f"{key}: {INDEX} / plocate = {value:.2f} (goal <= {RARE_NAME_PLOCATE_GOAL:.2f})",
                      value <= RARE_NAME_PLOCATE_GOAL))
    return lines


def print_goals(summaries, mode, build_lines=()):
    results = [line for key, summary in summaries.items() for line in goal_lines(key, summary, mode)]
    results += build_lines
    # The index row's resident memory is mostly its mapped file: shown, not held to the walk's goal.
    peaks = {tool: max(s[tool].peak_mib for s in summaries.values() if tool in s)
             for tool in next(iter(summaries.values())) if tool.startswith("cmdtavel") and tool != INDEX}
    for tool, peak in peaks.items():
        results.append((f"{tool} peak memory = {peak:.1f} MiB (goal <= {MEMORY_GOAL_MIB:.0f} MiB)",
                        peak <= MEMORY_GOAL_MIB))
    print("\nGoals:")
    for text, met in results:
        print(f"  {'skipped' if met is None else 'met    ' if met else 'MISSED '} {text}")
    return all(met is not False for _, met in results)


# ------------------------------------------------------------------ setup

def check_tools(args):
    missing = [binary for binary in [*PEER_BINARIES, TIME] if shutil.which(binary) is None]
    if missing:
        fail(f"missing: {', '.join(missing)} -- install with: {PEER_PACKAGES}")
    for label, binary in (("cmdtavel", args.cmdtavel), ("baseline", args.baseline)):
        if binary and not os.access(binary, os.X_OK):
            fail(f"{label} not found at {binary} (build it, pass --{label}, or use --peers-only)")


def note(text):
    print(f"note: {text}", file=sys.stderr, flush=True)


def build_floor_walkers(src, build_dir):
    """floor and par built from their sources (when newer); (None, None) without the sources."""
    if not all(os.path.isfile(os.path.join(src, f"{name}.c")) for name in ("floor", "par")):
        note(f"no floor.c and par.c in {src}: the floor walkers are left out (--floor-src)")
        return None, None
    os.makedirs(build_dir, exist_ok=True)
    binaries = []
    for name, flags in (("floor", []), ("par", ["-pthread"])):
        source, binary = os.path.join(src, f"{name}.c"), os.path.join(build_dir, name)
        if not os.path.exists(binary) or os.path.getmtime(binary) < os.path.getmtime(source):
            subprocess.run(["gcc", "-O2", *flags, "-o", binary, source], check=True)
        binaries.append(binary)
    return tuple(binaries)


def cmdtavel_knows_jobs(cmdtavel, workdir):
    """Whether cmdtavel takes -j, tried on an empty drive."""
    empty = os.path.join(workdir, "empty")
    os.makedirs(empty, exist_ok=True)
    probe = subprocess.run([cmdtavel, "-j", "1", DRIVE, "*"], input=b"1\n", capture_output=True,
                           env=dict(os.environ, SIFTERLY_DRIVES=f"{DRIVE}={empty}"))
    return probe.returncode == 0


def cmdtavel_knows_index(cmdtavel, workdir, env):
    """Whether cmdtavel takes --update-index, tried on an empty drive."""
    empty = os.path.join(workdir, "empty")
    os.makedirs(empty, exist_ok=True)
    probe = subprocess.run([cmdtavel, "--update-index", DRIVE], capture_output=True,
                           env=dict(env, SIFTERLY_DRIVES=f"{DRIVE}={empty}"))
    return probe.returncode == 0


def plocate_command(root, db):
    """updatedb for the tree alone, nothing pruned (the tree may lie in /tmp)."""
    return ["updatedb", "-U", root, "-o", db, "-l", "0", "--prunepaths", "", "--prunefs", "",
            "--prunenames", "", "--prune-bind-mounts", "no"]


def prepare_indexes(tools, root, env, workdir):
    """Builds cmdtavel's index and plocate's database of the tree, untimed."""
    if tools.index:
        subprocess.run([tools.cmdtavel, "--update-index", DRIVE], env=env, check=True, stdout=subprocess.DEVNULL)
    if shutil.which("plocate") and shutil.which("updatedb"):
        tools.plocate_db = os.path.join(workdir, "plocate.db")
        subprocess.run(plocate_command(root, tools.plocate_db), check=True)
    else:
        note("no plocate: its rows are left out (apt-get install plocate)")


def bench_builds(tools, root, env, workdir, rounds, cold):
    """tool -> Result for building from scratch and refreshing, and the index's bytes per file."""
    empty_input = os.path.join(workdir, "no-input")
    open(empty_input, "w").close()
    cache = os.path.join(env["XDG_CACHE_HOME"], "sifterly")
    commands = {}
    if tools.index:
        update = [tools.cmdtavel, "--update-index", DRIVE]
        commands["index build"] = (update, lambda: [os.remove(os.path.join(cache, f))
                                                    for f in os.listdir(cache) if f.endswith(".index")])
        commands["index refresh"] = (update, lambda: None)
    if tools.plocate_db:
        commands["plocate updatedb"] = (plocate_command(root, tools.plocate_db),
                                        lambda: os.remove(tools.plocate_db))
    results = {}
    rss_path = os.path.join(workdir, "maxrss")
    for name, (argv, before) in commands.items():
        before()
        check_status(name, argv, run_once(argv, empty_input, env, rss_path, cold))
        peak = read_maxrss_mib(rss_path)
        times = []
        for _ in range(rounds):
            before()
            run = run_once(argv, empty_input, env, cold=cold)
            check_status(name, argv, run)
            times.append(run.wall_ns)
        results[name] = Result(statistics.median(times) / 1e6, min(times) / 1e6, peak)
    sizes = {}
    if tools.index:
        index_file = next(os.path.join(cache, f) for f in os.listdir(cache) if f.endswith(".index"))
        sizes["index"] = os.path.getsize(index_file)
    if tools.plocate_db:
        sizes["plocate"] = os.path.getsize(tools.plocate_db)
    return results, sizes


def print_builds(results, sizes, files, q2_walk_ms):
    """The build table; (text, met) goal lines."""
    print(f"\nBuilding (the tree's {files} visible regular files)")
    print(f"  {'tool':18} {'median ms':>10} {'min ms':>10} {'peak MiB':>9} {'/ q2 walk':>10}")
    for name, result in results.items():
        print(f"  {name:18} {result.median_ms:10.1f} {result.min_ms:10.1f} {result.peak_mib:9.1f} "
              f"{ratio(result.median_ms, q2_walk_ms):>10}")
    for name, size in sizes.items():
        print(f"  {name} file: {size} bytes, {size / files:.1f} bytes per visible file")
    lines = []
    if q2_walk_ms and "index build" in results:
        for name, goal in (("index build", BUILD_GOAL), ("index refresh", REFRESH_GOAL)):
            value = results[name].median_ms / q2_walk_ms
            lines.append((f"{name} / q2 walk = {value:.2f} (goal <= {goal:.2f})", value <= goal))
    if "index" in sizes:
        per_file = sizes["index"] / files
        lines.append((f"index size = {per_file:.1f} bytes per file (goal <= {INDEX_BYTES_GOAL:.0f})",
                      per_file <= INDEX_BYTES_GOAL))
    return lines


def choose_tools(args, workdir):
    cmdtavel = None if args.peers_only else os.path.realpath(args.cmdtavel)
    jobs = args.jobs if cmdtavel else []
    if jobs and not cmdtavel_knows_jobs(cmdtavel, workdir):
        note("this cmdtavel does not take -j: its -j rows are left out")
        jobs = []
    new_bfs = os.path.realpath(args.new_bfs)
    if not os.access(new_bfs, os.X_OK):
        note(f"no bfs 4.1.4 at {new_bfs}: left out (--new-bfs)")
        new_bfs = None
    floor, par = build_floor_walkers(args.floor_src, args.build_dir)
    baseline = None if args.peers_only or not args.baseline else os.path.realpath(args.baseline)
    index = bool(cmdtavel) and not args.no_index and cmdtavel_knows_index(cmdtavel, workdir, os.environ)
    if cmdtavel and not args.no_index and not index:
        note("this cmdtavel keeps no index: its -i rows are left out")
    return Tools(cmdtavel, jobs, baseline, floor, par, new_bfs, index)


def prepare_root(root, gen_args):
    """Absolute, symlink-free root; generated if missing. A hidden root name
    would make find prune the root itself."""
    root = os.path.realpath(root)
    if os.path.basename(root).startswith("."):
        fail(f"the tree's root must not be hidden: {root}")
    if not os.path.isdir(root):
        print(f"{root} is missing; generating it", flush=True)
        subprocess.run([sys.executable, os.path.join(HERE, "gen_tree.py"), root, *gen_args], check=True)
    return root


def main():
    args = parse_args()
    check_tools(args)
    if args.cold:
        check_can_drop_page_cache()
    default_root, gen_args = TREES[args.tree]
    root = prepare_root(args.root or default_root, [] if args.root else gen_args)
    mode = "cold" if args.cold else "warm"
    print(f"tree {root}, TZ {time.tzname[0]}, {args.rounds} rounds, {mode} cache, "
          f"load average {' '.join(f'{x:.1f}' for x in os.getloadavg())}")

    summaries = {}
    build_lines = []
    with tempfile.TemporaryDirectory(prefix="sifterly-bench-") as workdir:
        env = dict(os.environ, SIFTERLY_DRIVES=f"{DRIVE}={root}", XDG_CACHE_HOME=os.path.join(workdir, "cache"))
        tools = choose_tools(args, workdir)
        if not args.no_index:
            prepare_indexes(tools, root, env, workdir)
        for key in args.only:
            commands, summaries[key], count = bench_search(SEARCHES[key], root, tools, args.rounds,
                                                           args.cold, workdir, env)
            print_table(SEARCHES[key], commands, summaries[key], count, args.rounds)
        if not args.no_index and (tools.index or tools.plocate_db):
            results, sizes = bench_builds(tools, root, env, workdir, args.rounds, args.cold)
            files = len(reference_paths(root, Search("all", "*", "1", 0)))
            q2 = summaries.get("q2", {}).get("cmdtavel")
            build_lines = print_builds(results, sizes, files, q2.median_ms if q2 else None)
    print_ratio_tables(summaries, mode)
    print(f"\nload average at the end {' '.join(f'{x:.1f}' for x in os.getloadavg())}")
    if tools.cmdtavel and not print_goals(summaries, mode, build_lines):
        sys.exit(1)


if __name__ == "__main__":
    main()
