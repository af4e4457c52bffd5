#!/usr/bin/env python3
"""Measure sifterly-indexd on a generated tree: how soon a change shows.

Starts the built service on its own copy of the bench tree (with its own
XDG_CACHE_HOME), makes scripted changes one at a time (create, append,
touch, rename, delete, mkdir with a file) in random directories, and for
each measures:
  visible  change -> the drive marked behind (from then on cmdtavel -i
           walks it, so the change is in every answer);
  fresh    change -> the index written anew and marked current again.
Then it leaves the service idle for 10 s and counts its context switches
(wake-ups), and reports its CPU time and memory, beside the time of one
cmdtavel walk of the tree (what one refresh costs).

    bench/indexd_bench.py BUILD_DIR [--tree DIR] [--changes N]
"""

import argparse
import glob
import os
import random
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def mark_of(cache):
    for path in glob.glob(os.path.join(cache, "sifterly", "*.mark")):
        with open(path) as f:
            lines = f.read().split("\n")
        return lines[1] if len(lines) > 1 else ""
    return ""


def wait_mark(cache, wanted, bound=60.0):
    end = time.monotonic() + bound
    while time.monotonic() < end:
        if wanted(mark_of(cache)):
            return time.monotonic()
        time.sleep(0.0005)
    raise SystemExit("the service did not settle: mark %r" % mark_of(cache))


def proc_stats(pid):
    switches = 0
    for status in glob.glob("/proc/%d/task/*/status" % pid):
        with open(status) as f:
            for line in f:
                if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                    switches += int(line.split()[1])
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    ticks = os.sysconf("SC_CLK_TCK")
    cpu = (int(fields[11]) + int(fields[12])) / ticks
    mem = {}
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(("VmRSS", "VmHWM", "RssAnon")):
                key, value = line.split(":")
                mem[key] = int(value.split()[0]) // 1024
    return switches, cpu, mem


def change(tree, dirs, rng, n):
    d = rng.choice(dirs)
    kind = n % 6
    target = os.path.join(d, "bench-change-%d.txt" % n)
    if kind == 0:
        open(target, "w").write("x")
    elif kind == 1:
        files = [f for f in os.listdir(d) if f.endswith(".txt") and os.path.isfile(os.path.join(d, f))]
        open(os.path.join(d, files[0]) if files else target, "a").write("grown")
    elif kind == 2:
        os.utime(d if not os.listdir(d) else os.path.join(d, os.listdir(d)[0]), (1e9, 1e9), follow_symlinks=False)
    elif kind == 3:
        open(target, "w").write("y")
        os.rename(target, target + ".moved")
    elif kind == 4:
        made = [f for f in os.listdir(d) if f.startswith("bench-change-")]
        if made:
            os.unlink(os.path.join(d, made[0]))
        else:
            open(target, "w").write("z")
    else:
        sub = os.path.join(d, "bench-dir-%d" % n)
        os.mkdir(sub)
        open(os.path.join(sub, "inside.txt"), "w").write("w")


def percentile(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(round(p / 100 * (len(values) - 1))))]


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("build")
    p.add_argument("--tree", default="/tmp/sifterly-bench-indexd/tree")
    p.add_argument("--changes", type=int, default=200)
    args = p.parse_args()
    service = os.path.join(args.build, "indexd", "sifterly-indexd")
    cmdtavel = os.path.join(args.build, "console", "cmdtavel")
    if not os.path.isdir(args.tree):
        subprocess.run([sys.executable, os.path.join(HERE, "gen_tree.py"), args.tree], check=True)
    dirs = [r for r, ds, fs in os.walk(args.tree) if "/." not in r[len(args.tree):]]
    cache = tempfile.mkdtemp(prefix="sifterly-indexd-bench-")
    env = dict(os.environ, SIFTERLY_DRIVES="T=" + args.tree, XDG_CACHE_HOME=cache)

    start = time.monotonic()
    subprocess.run([cmdtavel, "T", "*"], input=b"SIZE >= 0\n", env=env, stdout=subprocess.DEVNULL, check=True)
    walk = time.monotonic() - start

    proc = subprocess.Popen([service, "T"], env=env)
    started = time.monotonic()
    wait_mark(cache, lambda m: m == "current")
    first = time.monotonic() - started
    rng = random.Random(17)
    visible, fresh = [], []
    for n in range(args.changes):
        t0 = time.monotonic()
        change(args.tree, dirs, rng, n)
        visible.append(wait_mark(cache, lambda m: m != "current") - t0)
        fresh.append(wait_mark(cache, lambda m: m == "current") - t0)
    switches0, cpu0, _ = proc_stats(proc.pid)
    time.sleep(10)
    switches1, cpu1, mem = proc_stats(proc.pid)
    proc.send_signal(signal.SIGTERM)
    proc.wait()

    ms = lambda s: "%.1f ms" % (s * 1000)
    print("tree %s: %d directories; one cmdtavel walk (SIZE >= 0, '*'): %s" % (args.tree, len(dirs), ms(walk)))
    print("start-up rescan to current: %s" % ms(first))
    print("%d changes: visible p50 %s p99 %s max %s; fresh index p50 %s p99 %s max %s" % (
        args.changes, ms(percentile(visible, 50)), ms(percentile(visible, 99)), ms(max(visible)),
        ms(percentile(fresh, 50)), ms(percentile(fresh, 99)), ms(max(fresh))))
    print("idle 10 s: %d context switches, %.3f s CPU" % (switches1 - switches0, cpu1 - cpu0))
    print("CPU over the run %.2f s; memory now %d MiB resident (%d MiB anonymous), peak %d MiB" % (
        cpu1, mem.get("VmRSS", 0), mem.get("RssAnon", 0), mem.get("VmHWM", 0)))


if __name__ == "__main__":
    main()
