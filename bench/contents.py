#!/usr/bin/env python3
"""Time cmdtavel's search by contents against grep -rl and rg -l on one tree.

Each search runs once per tool untimed (cache warm-up, and peak memory and
CPU time under /usr/bin/time); every tool must print the same set of paths, or the
run stops with the differences. Then come N interleaved rounds, as in
compare.py. All tools follow the walk's rules: no symbolic link followed,
hidden names left out (hidden directories not entered), one file system,
every regular file read, binary ones too:

- cmdtavel -j 2 D '*' with the query 1;
- rg -l -j 2 --no-ignore --binary --one-file-system (no --hidden: rg leaves
  hidden names out by default; --binary searches binary files through
  instead of stopping at their first NUL byte);
- grep -rl --exclude='.*' --exclude-dir='.*' (grep is single-threaded and
  crosses mount points: give it a tree without any).

grep and rg run in the C locale, so that case folding is ASCII only, like
cmdtavel's.

Exit status: 0 when the goals are met, 1 when one is missed, 2 on a failure.
"""

import argparse
import dataclasses
import os
import shutil
import statistics
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import compare  # noqa: E402  (run_once, fail, quote, TIME)

DRIVE = "B"
THREADS = "2"
# Goals of cmdtavel's median time over each peer's, and of its peak memory.
TIME_GOALS = {"rg": 1.0, "grep": 0.5}
MEMORY_GOAL_MIB = 16.0


@dataclasses.dataclass(frozen=True)
class Search:
    key: str
    text: str
    regex: bool
    ignore_case: bool = False

    def title(self):
        kind = "regex" if self.regex else "text"
        return f"{self.key}: {kind} '{self.text}'" + (", ignoring case" if self.ignore_case else "")


SEARCHES = {
    "text": Search("text", "timeout", False),
    "caseless": Search("caseless", "Timeout", False, True),
    "regex": Search("regex", r"time ?outs? (after|of) [0-9]+", True),
}


def commands(search, root, cmdtavel):
    case = ["-i"] if search.ignore_case else []
    rg_kind = [] if search.regex else ["-F"]
    grep_kind = ["-E"] if search.regex else ["-F"]
    mine = [cmdtavel, "-j", THREADS, "-e", search.text]
    if search.regex:
        mine.insert(3, "-E")
    if search.ignore_case:
        mine.insert(3, "-y")
    return {
        "cmdtavel": [*mine, DRIVE, "*"],
        "rg": ["rg", "-l", "-j", THREADS, "--no-ignore", "--binary", "--one-file-system", *case, *rg_kind,
               "-e", search.text, root],
        "grep": ["grep", "-rl", "--exclude=.*", "--exclude-dir=.*", *case, *grep_kind, "-e", search.text, root],
    }


def path_set(output):
    return set(line for line in output.split(b"\n") if line)


def bench(search, root, cmdtavel, rounds, workdir, env):
    argvs = commands(search, root, cmdtavel)
    stdin_path = os.path.join(workdir, "query")
    with open(stdin_path, "w") as f:
        f.write("1\n")
    usage_path = os.path.join(workdir, "usage")
    outputs, peak, cpu = {}, {}, {}
    for tool, argv in argvs.items():
        run = compare.run_once([compare.TIME, "-f", "%M %U %S", "-o", usage_path, "--", *argv], stdin_path, env)
        if run.status not in (0, 1):  # grep and rg: 1 means nothing found
            compare.fail(f"{tool} exited with status {run.status}: {' '.join(argv)}")
        with open(usage_path) as f:
            kib, user, system = f.read().split()[-3:]
        outputs[tool], peak[tool], cpu[tool] = path_set(run.output), int(kib) / 1024, float(user) + float(system)
    check_same(search, outputs)
    times = {tool: [] for tool in argvs}
    tools = list(argvs)
    for r in range(rounds):
        shift = r % len(tools)
        for tool in tools[shift:] + tools[:shift]:
            times[tool].append(compare.run_once(argvs[tool], stdin_path, env).wall_ns / 1e6)
    return argvs, {tool: (statistics.median(ms), peak[tool], cpu[tool]) for tool, ms in times.items()}, \
        len(outputs["cmdtavel"])


def check_same(search, outputs):
    reference = outputs["grep"]
    failed = False
    for tool, paths in outputs.items():
        missing, extra = sorted(reference - paths), sorted(paths - reference)
        if missing or extra:
            failed = True
            print(f"MISMATCH in {search.key}: {tool} printed {len(paths)} paths, grep {len(reference)}")
            for label, some in (("missing", missing), ("extra", extra)):
                for path in some[:5]:
                    print(f"  {label}: {os.fsdecode(path)}")
    if failed:
        compare.fail(f"{search.key}: the tools disagree on the result set")


def report(search, argvs, results, count, rounds):
    print(f"\n{search.title()}  -> {count} paths, {rounds} rounds")
    for tool, argv in argvs.items():
        print(f"  {tool:9} {' '.join(compare.quote(a) for a in argv)}")
    print(f"  {'tool':9} {'median ms':>10} {'peak MiB':>9} {'CPU s':>6} {'/ rg':>6} {'/ grep':>7}")
    for tool, (median, peak, cpu) in results.items():
        print(f"  {tool:9} {median:10.1f} {peak:9.1f} {cpu:6.2f} {median / results['rg'][0]:6.2f} "
              f"{median / results['grep'][0]:7.2f}")


def goals(summaries):
    lines = []
    for key, results in summaries.items():
        mine = results["cmdtavel"][0]
        for peer, limit in TIME_GOALS.items():
            value = mine / results[peer][0]
            lines.append((f"{key}: cmdtavel / {peer} = {value:.2f} (goal <= {limit:.2f})", value <= limit))
    peak = max(results["cmdtavel"][1] for results in summaries.values())
    lines.append((f"cmdtavel peak memory = {peak:.1f} MiB (goal <= {MEMORY_GOAL_MIB:.0f} MiB)",
                  peak <= MEMORY_GOAL_MIB))
    print("\nGoals:")
    for text, met in lines:
        print(f"  {'met    ' if met else 'MISSED '} {text}")
    return all(met for _, met in lines)


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--root", default="/usr/share", help="tree of real text to search (default /usr/share)")
    p.add_argument("--rounds", type=int, default=3, help="timed rounds (default 3)")
    p.add_argument("--cmdtavel", default=compare.DEFAULT_CMDTAVEL, help="cmdtavel binary")
    p.add_argument("--only", help="comma-separated searches (default: all of " + ", ".join(SEARCHES) + ")")
    args = p.parse_args()
    only = args.only.split(",") if args.only else list(SEARCHES)
    if unknown := [key for key in only if key not in SEARCHES]:
        p.error(f"unknown search: {', '.join(unknown)}")
    missing = [tool for tool in ("rg", "grep", compare.TIME) if shutil.which(tool) is None]
    if missing:
        compare.fail(f"missing: {', '.join(missing)} -- apt-get install ripgrep grep time")
    if not os.access(args.cmdtavel, os.X_OK):
        compare.fail(f"cmdtavel not found at {args.cmdtavel} (build it or pass --cmdtavel)")
    root = os.path.realpath(args.root)
    env = dict(os.environ, SIFTERLY_DRIVES=f"{DRIVE}={root}", LC_ALL="C")
    env.pop("RIPGREP_CONFIG_PATH", None)
    print(f"tree {root}, {args.rounds} rounds, warm cache, {THREADS} threads for cmdtavel and rg")
    summaries = {}
    with tempfile.TemporaryDirectory(prefix="sifterly-bench-") as workdir:
        for key in only:
            argvs, summaries[key], count = bench(SEARCHES[key], root, os.path.realpath(args.cmdtavel),
                                                 args.rounds, workdir, env)
            report(SEARCHES[key], argvs, summaries[key], count, args.rounds)
    print("\n| search | cmdtavel / rg | cmdtavel / grep -rl | rg ms | grep ms | cmdtavel peak MiB "
          "| CPU s cmdtavel / rg / grep |")
    print("|---|---|---|---|---|---|---|")
    for key, r in summaries.items():
        print(f"| {key} | {r['cmdtavel'][0] / r['rg'][0]:.2f} | {r['cmdtavel'][0] / r['grep'][0]:.2f} | "
              f"{r['rg'][0]:.0f} | {r['grep'][0]:.0f} | {r['cmdtavel'][1]:.1f} | "
              f"{r['cmdtavel'][2]:.2f} / {r['rg'][2]:.2f} / {r['grep'][2]:.2f} |")
    if not goals(summaries):
        sys.exit(1)


if __name__ == "__main__":
    main()
