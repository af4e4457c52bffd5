#!/usr/bin/env python3
"""Time cmdtavel against find and bfs on deep trees: a chain, a comb and a
random deep tree, each of about 60,000 directories and no files, so that
the walk alone is measured (every tool prints nothing).

- chain: 60,000 directories, each inside the one before;
- comb: 20,000 levels of a chain `d`, each level also holding the side
  directories `s0` and `s1`, made before `d`;
- random: 60,000 directories, each inside one of the 50 made last, so that
  the tree is deep (thousands of levels) and branches all along.

Where the comb's way down is listed before its side directories (tmpfs
lists the newest entry first), every level waits for its side
directories until the walk comes back up from below it: that is the
case a walk with a bounded number of open directories must not make
quadratic. Run it on a tmpfs to get that order:

    mount -t tmpfs -o size=1g none /mnt/deep && python3 bench/deep_trees.py --dir /mnt/deep

Each round runs every tool once on each tree, one tool further along each
round; the table gives the median wall time and its ratio to find's and
to bfs's (below 1: faster). Exit status 0, or 2 when a tool fails.
"""

import argparse
import os
import random
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
DEFAULT_CMDTAVEL = os.path.join(REPO, "build", "release", "console", "cmdtavel")
DEFAULT_BFS = os.path.join(REPO, "..", "shared", "peers", "bfs-4.1.4")


def make_dirs(root, parents):
    """Makes root/<tree> where directory i (from 1) goes inside parents[i];
    names come from the parents list as (parent index, name) pairs. Works
    through directory handles, as the paths outgrow PATH_MAX."""
    os.makedirs(root)
    fds = {0: os.open(root, os.O_RDONLY | os.O_DIRECTORY)}
    remaining = {}
    for parent, _ in parents:
        remaining[parent] = remaining.get(parent, 0) + 1
    for index, (parent, name) in enumerate(parents, start=1):
        os.mkdir(name, dir_fd=fds[parent])
        remaining[parent] -= 1
        if remaining.get(index):
            fds[index] = os.open(name, os.O_RDONLY | os.O_DIRECTORY, dir_fd=fds[parent])
        if remaining[parent] == 0:
            os.close(fds.pop(parent))
    for fd in fds.values():
        os.close(fd)


def chain(levels):
    return [(i, "d") for i in range(levels)]


def comb(levels):
    parents, way = [], 0
    for _ in range(levels):
        parents += [(way, "s0"), (way, "s1"), (way, "d")]
        way = len(parents)
    return parents


def random_deep(count, recent, seed):
    rng = random.Random(seed)
    return [(rng.randrange(max(0, i - recent), i + 1), "d%d" % i) for i in range(count)]


TREES = [("chain", lambda: chain(60000)), ("comb", lambda: comb(20000)),
         ("random", lambda: random_deep(60000, 50, 7))]


def tools(cmdtavel, bfs):
    found = [("cmdtavel -j1", lambda t: ([cmdtavel, "-j", "1", "T", "*"], {"SIFTERLY_DRIVES": "T=" + t})),
             ("cmdtavel", lambda t: ([cmdtavel, "T", "*"], {"SIFTERLY_DRIVES": "T=" + t})),
             ("find", lambda t: (["find", t, "-xdev", "-type", "f"], {}))]
    if os.access(bfs, os.X_OK):
        found += [("bfs -j1", lambda t: ([bfs, "-j1", t, "-xdev", "-nohidden", "-type", "f"], {})),
                  ("bfs", lambda t: ([bfs, t, "-xdev", "-nohidden", "-type", "f"], {}))]
    else:
        print("bfs 4.1.4 not found at %s: left out" % bfs, file=sys.stderr)
    return found


def run_once(command, extra_env):
    env = dict(os.environ, **extra_env)
    start = time.perf_counter()
    done = subprocess.run(command, input=b"1\n", stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
    took = time.perf_counter() - start
    if done.returncode != 0 or done.stdout:
        sys.exit("%s failed (status %d, %d bytes out): %s" %
                 (" ".join(command), done.returncode, len(done.stdout), done.stderr.decode(errors="replace")))
    return took


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--dir", default="/tmp/sifterly-bench/deep", help="where the trees are made (kept)")
    parser.add_argument("--cmdtavel", default=DEFAULT_CMDTAVEL)
    parser.add_argument("--bfs", default=DEFAULT_BFS)
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    for name, make in TREES:
        root = os.path.join(args.dir, name)
        if not os.path.exists(root):
            print("making %s ..." % root, file=sys.stderr)
            make_dirs(root, make())
    print("comb's top lists: %s" % " ".join(os.listdir(os.path.join(args.dir, "comb"))))
    all_tools = tools(args.cmdtavel, args.bfs)
    times = {(tree, tool): [] for tree, _ in TREES for tool, _ in all_tools}
    for r in range(args.rounds):
        order = all_tools[r % len(all_tools):] + all_tools[:r % len(all_tools)]
        for tree, _ in TREES:
            for tool, command in order:
                times[(tree, tool)].append(run_once(*command(os.path.join(args.dir, tree))))
    print("\n| tree | tool | median s | / find | / bfs |")
    print("| --- | --- | ---: | ---: | ---: |")
    for tree, _ in TREES:
        median = {tool: statistics.median(times[(tree, tool)]) for tool, _ in all_tools}
        for tool, _ in all_tools:
            bfs = ("%.2f" % (median[tool] / median["bfs"])) if "bfs" in median else "-"
            print("| %s | %s | %.2f | %.2f | %s |" % (tree, tool, median[tool], median[tool] / median["find"], bfs))


if __name__ == "__main__":
    main()
