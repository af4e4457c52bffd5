#!/usr/bin/env python3
"""Measure sifterly-indexd on a generated tree: how soon a change shows.

Starts the built service on its own copy of the bench tree (with its own
XDG_CACHE_HOME), then:
  one at a time  scripted changes (create, append, touch, rename, delete,
                 mkdir with a file, rename of a directory) in random
                 directories, each measured as
                   visible  change -> the drive marked behind (from then on
                            cmdtavel -i walks it, so the change is in every
                            answer);
                   fresh    change -> the index, or its journal, written
                            with it and marked current again (each change
                            waits for that);
  trickle        a log in the tree appended a line every 0.4 s for
                 --trickle-seconds (30): the service's CPU and writes, and
                 how much of the time a search would walk the drive;
  steady         changes at a steady rate (--rate, 1,000 a second) for a
                 while: the service's CPU over that time, and how soon it is
                 current once they stop;
  flood          as fast as this script makes them (20,000 a second is the
                 aim; a second copy of the script adds to it): the rate reached, how soon the service is current
                 after, and whether it said it fell behind or lost events;
  idle           10 s with no change: its context switches (wake-ups).
Memory: the service's anonymous memory (what it holds beyond the mapped
index and its code), the most seen in any phase. Writes: what the service
had written to storage in each phase (/proc/PID/io), the wear an SSD takes.

    bench/indexd_bench.py BUILD_DIR [--tree DIR] [--changes N] [--rate N] [--trickle-seconds S]
                          [--steady-seconds S] [--flood-seconds S]
"""

import argparse
import glob
import os
import random
import shutil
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
                mem[key] = int(value.split()[0]) / 1024
    return switches, cpu, mem


def written_mib(pid):
    """What the process has had written to storage, in MiB (its index files)."""
    with open("/proc/%d/io" % pid) as f:
        fields = dict(line.split(":") for line in f)
    return int(fields["write_bytes"]) / 2**20


def visible_files(d):
    names = []
    for name in os.listdir(d):
        path = os.path.join(d, name)
        if not name.startswith(".") and os.path.isfile(path) and not os.path.islink(path):
            names.append(path)
    return sorted(names)


def change(dirs, rng, n):
    """One change the walk shows, in a random directory."""
    d = rng.choice(dirs)
    kind = n % 7
    target = os.path.join(d, "bench-change-%d-%d.txt" % (os.getpid(), n))
    files = visible_files(d)
    if kind == 0 or not files:
        open(target, "w").write("x")
    elif kind == 1:
        open(files[0], "a").write("grown")
    elif kind == 2:
        os.utime(files[-1], (1e9 + n, 1e9 + n))
    elif kind == 3:
        # Back and forth, so that runs of the bench on one tree keep its names short.
        moved = files[0][:-len(".moved")] if files[0].endswith(".moved") else files[0] + ".moved"
        os.rename(files[0], moved)
    elif kind == 4:
        os.unlink(files[-1])
    elif kind == 5:
        sub = os.path.join(d, "bench-dir-%d-%d" % (os.getpid(), n))
        os.mkdir(sub)
        open(os.path.join(sub, "inside.txt"), "w").write("w")
    else:
        made = [x for x in os.listdir(d) if x.startswith("bench-dir-")]
        if made:
            os.rename(os.path.join(d, made[0]), os.path.join(rng.choice(dirs), made[0] + "-r%d" % n))
        else:
            open(target, "w").write("v")


def stream(dirs, rng, rate, seconds):
    """Creates, appends to and deletes files at `rate` a second (0: as fast
    as it can) for `seconds`; the changes made and the time taken."""
    made, count = [], 0
    start = time.monotonic()
    while True:
        now = time.monotonic() - start
        if now >= seconds:
            break
        if rate and count > now * rate:
            time.sleep(min(0.01, count / rate - now))
            continue
        for _ in range(50):
            step = count % 3
            if step == 0 or not made:
                path = os.path.join(rng.choice(dirs), "bench-stream-%d-%d.txt" % (os.getpid(), count))
                fd = os.open(path, os.O_WRONLY | os.O_CREAT, 0o644)
                os.close(fd)
                made.append(path)
            elif step == 1:
                fd = os.open(made[-1], os.O_WRONLY | os.O_APPEND)
                os.write(fd, b"s")
                os.close(fd)
            else:
                os.unlink(made.pop(0))
            count += 1
    elapsed = time.monotonic() - start
    for path in made:
        os.unlink(path)
    return count + len(made), elapsed


class Service:
    def __init__(self, binary, env, cache):
        self.log = open(os.path.join(cache, "indexd.log"), "w+")
        # As the systemd unit runs it.
        env = dict(env, GLIBC_TUNABLES="glibc.malloc.hugetlb=1")
        self.proc = subprocess.Popen([binary, "T"], env=env, stderr=self.log)
        self.anon = 0

    def stats(self):
        switches, cpu, mem = proc_stats(self.proc.pid)
        self.anon = max(self.anon, mem.get("RssAnon", 0))
        return switches, cpu, mem

    def said(self):
        self.log.seek(0)
        return self.log.read()

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        self.proc.wait()


def searches_walk(cache):
    """Whether a search now would walk the drive: marked, and not changed
    in a few directories alone (those a search reads as they are now)."""
    for path in glob.glob(os.path.join(cache, "sifterly", "*.mark")):
        with open(path, "rb") as f:
            lines = f.read().split(b"\n")
        return len(lines) > 3 and lines[1] != b"current" and not lines[3].startswith(b"in ")
    return False


def trickle(svc, cache, directory, seconds, period=0.4):
    """A log written a line at a time: each line a change after a pause.
    The mark is sampled meanwhile: how much of the time searches walk."""
    log = os.path.join(directory, "bench-trickle.log")
    _, cpu0, _ = svc.stats()
    wrote0 = written_mib(svc.proc.pid)
    start = time.monotonic()
    lines = samples = walking = 0
    while time.monotonic() - start < seconds:
        with open(log, "a") as f:
            f.write("line %d\n" % lines)
        lines += 1
        written = time.monotonic()
        while time.monotonic() - written < period:
            samples += 1
            walking += searches_walk(cache)
            time.sleep(0.005)
    elapsed = time.monotonic() - start
    _, cpu1, _ = svc.stats()
    wrote = written_mib(svc.proc.pid) - wrote0
    os.unlink(log)
    print("trickle: a line appended every %.1f s for %.0f s; service CPU %.1f%% of one core; "
          "%.1f MiB written (%.2f MiB a second); searches would walk %.0f%% of the time" % (
              period, elapsed, 100 * (cpu1 - cpu0) / elapsed, wrote, wrote / elapsed, 100 * walking / samples))


def percentile(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(round(p / 100 * (len(values) - 1))))]


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("build")
    p.add_argument("--tree", default="/tmp/sifterly-bench-indexd/tree")
    p.add_argument("--changes", type=int, default=100)
    p.add_argument("--rate", type=int, default=1000)
    p.add_argument("--trickle-seconds", type=float, default=30.0)
    p.add_argument("--steady-seconds", type=float, default=30.0)
    p.add_argument("--flood-seconds", type=float, default=5.0)
    args = p.parse_args()
    service = os.path.join(args.build, "indexd", "sifterly-indexd")
    cmdtavel = os.path.join(args.build, "console", "cmdtavel")
    if not os.path.isdir(args.tree):
        subprocess.run([sys.executable, os.path.join(HERE, "gen_tree.py"), args.tree], check=True)
    dirs = [r for r, ds, fs in os.walk(args.tree) if "/." not in r[len(args.tree):] and "/bench-" not in r]
    cache = tempfile.mkdtemp(prefix="sifterly-indexd-bench-")
    env = dict(os.environ, SIFTERLY_DRIVES="T=" + args.tree, XDG_CACHE_HOME=cache)
    ms = lambda s: "%.1f ms" % (s * 1000)
    current = lambda m: m == "current"

    start = time.monotonic()
    subprocess.run([cmdtavel, "T", "*"], input=b"SIZE >= 0\n", env=env, stdout=subprocess.DEVNULL, check=True)
    walk = time.monotonic() - start
    print("tree %s: %d directories; one cmdtavel walk (SIZE >= 0, '*'): %s" % (args.tree, len(dirs), ms(walk)))

    svc = Service(service, env, cache)
    started = time.monotonic()
    wait_mark(cache, current)
    print("start-up rescan to current: %s" % ms(time.monotonic() - started))
    index = glob.glob(os.path.join(cache, "sifterly", "*.index"))[0]
    print("index %.1f MiB" % (os.path.getsize(index) / 2**20))

    try:
        measure(args, svc, cache, dirs)
    finally:
        svc.stop()
        shutil.rmtree(cache, ignore_errors=True)


def measure(args, svc, cache, dirs):
    ms = lambda s: "%.1f ms" % (s * 1000)
    current = lambda m: m == "current"
    rng = random.Random(17)
    visible, fresh = [], []
    _, cpu0, _ = svc.stats()
    wrote0 = written_mib(svc.proc.pid)
    for n in range(args.changes):
        t0 = time.monotonic()
        change(dirs, rng, n)
        visible.append(wait_mark(cache, lambda m: m != "current") - t0)
        fresh.append(wait_mark(cache, current) - t0)
        if n % 100 == 0:
            svc.stats()
    _, cpu1, _ = svc.stats()
    print("%d changes one at a time: visible p50 %s p99 %s max %s; fresh index p50 %s p99 %s max %s; "
          "CPU %s and %.1f MiB written a change" % (
              args.changes, ms(percentile(visible, 50)), ms(percentile(visible, 99)), ms(max(visible)),
              ms(percentile(fresh, 50)), ms(percentile(fresh, 99)), ms(max(fresh)), ms((cpu1 - cpu0) / args.changes),
              (written_mib(svc.proc.pid) - wrote0) / args.changes))

    trickle(svc, cache, dirs[0], args.trickle_seconds)
    for name, rate, seconds in (("steady", args.rate, args.steady_seconds), ("flood", 0, args.flood_seconds)):
        _, cpu0, _ = svc.stats()
        wrote0 = written_mib(svc.proc.pid)
        count, elapsed = stream(dirs, rng, rate, seconds)
        svc.stats()
        ended = time.monotonic()
        settled = wait_mark(cache, current, bound=120.0) - ended
        _, cpu1, _ = svc.stats()
        print("%s: %d changes in %.1f s (%.0f a second); service CPU %.1f%% of one core while they came "
              "and it caught up; current %s after the last; %.0f MiB written" % (
                  name, count, elapsed, count / elapsed, 100 * (cpu1 - cpu0) / (elapsed + settled), ms(settled),
                  written_mib(svc.proc.pid) - wrote0))
    said = svc.said()
    print("said it fell behind: %s; lost events: %s" % (
        "yes" if "falling behind" in said else "no", "yes" if "events were lost" in said else "no"))

    switches0, cpu0, _ = svc.stats()
    time.sleep(10)
    switches1, cpu1, mem = svc.stats()
    print("idle 10 s: %d context switches, %.3f s CPU" % (switches1 - switches0, cpu1 - cpu0))
    print("memory: at most %.1f MiB anonymous; now %.1f MiB resident (%.1f MiB anonymous), peak %.1f MiB resident" % (
        svc.anon, mem.get("VmRSS", 0), mem.get("RssAnon", 0), mem.get("VmHWM", 0)))


if __name__ == "__main__":
    main()
