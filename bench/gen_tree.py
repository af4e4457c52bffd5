#!/usr/bin/env python3
"""Generate a deterministic directory tree for the search benchmark.

The tree mixes what a real home directory holds and what trips finders up:
mixed-case names and extensions, hidden files and directories (with visible
subdirectories and *.txt files inside), symlinks to files and directories,
dangling and looping links, FIFOs and sockets named like matching files,
directories named *.txt, hard links, empty files, sizes from 0 to ~1 MB and
write/access times spread over 2015..2026 with nanosecond fractions.

Big sizes are made with ftruncate, so the files are sparse and a 200,000-file
tree takes little more disk than its inodes. Probe files sit exactly on the
edges the benchmark queries test (sizes 0/1/10000/10001, write times around
local midnight of 1 June 2024), so an off-by-one in any tool shows up.

The same seed and arguments give the same tree (names, sizes, times).
"""

import argparse
import math
import os
import random
import socket
import stat
import sys
import time

DEFAULT_SEED = 20240601
TIME_FROM = int(time.mktime((2015, 1, 1, 0, 0, 0, 0, 0, -1)))
TIME_TO = int(time.mktime((2026, 12, 1, 0, 0, 0, 0, 0, -1)))
MAX_SIZE = 1_050_000
# Share of small files that get real bytes instead of a sparse hole.
REAL_CONTENT_SHARE = 0.05
REAL_CONTENT_LIMIT = 4096
HIDDEN_FILE_SHARE = 0.02
EMPTY_FILE_SHARE = 0.05

FILE_STEMS = ["Report", "notes", "IMG_", "main", "README", "data", "todo",
              "config", "Invoice", "draft", "backup", "log", "résumé",
              "Übersicht", "with space ", "a[1]", "b{x}", "CHANGELOG"]
# (extension, weight): *.txt in several cases, near misses and no extension.
EXTENSIONS = [(".txt", 20), (".TXT", 5), (".Txt", 2), (".c", 10), (".h", 8),
              (".jpg", 10), (".JPG", 5), (".log", 8), (".md", 6), ("", 8),
              (".txt.bak", 2), (".tar.gz", 2), (".text", 1), (".tx", 1)]
DIR_STEMS = ["src", "Docs", "photos", "build", "lib", "Projects", "tmp",
             "old", "Music", "archive", "include", "Downloads"]
HIDDEN_DIR_STEMS = [".git", ".cache", ".config", ".Trash", ".local"]


def parse_args():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("target", help="directory to create (must not exist or be empty)")
    p.add_argument("--files", type=int, default=200_000, help="regular files (default 200000)")
    p.add_argument("--dirs", type=int, default=3_000, help="directories (default 3000)")
    p.add_argument("--max-depth", type=int, default=8, help="deepest directory level (default 8)")
    p.add_argument("--seed", type=int, default=DEFAULT_SEED, help=f"random seed (default {DEFAULT_SEED})")
    args = p.parse_args()
    if args.files < 100 or args.dirs < 10 or args.max_depth < 1:
        p.error("need --files >= 100, --dirs >= 10, --max-depth >= 1")
    return args


class Stats:
    def __init__(self):
        self.counts = {}
        self.apparent_bytes = 0

    def add(self, kind, n=1):
        self.counts[kind] = self.counts.get(kind, 0) + n


def random_ns(rng, lo=TIME_FROM, hi=TIME_TO):
    return rng.randrange(lo, hi) * 1_000_000_000 + rng.randrange(1_000_000_000)


def random_times(rng):
    """(atime, mtime) in ns; the access time is never before the write time."""
    mtime = random_ns(rng)
    atime = min(mtime + rng.randrange(400 * 86_400) * 1_000_000_000,
                TIME_TO * 1_000_000_000)
    return atime, mtime


def random_size(rng):
    if rng.random() < EMPTY_FILE_SHARE:
        return 0
    # Log-uniform: as many files of 10..100 bytes as of 100..1000 KB.
    return int(math.exp(rng.uniform(0.0, math.log(MAX_SIZE))))


def plan_dirs(rng, n_dirs, max_depth):
    """Visible directories as (relative path, depth); the root is ''.

    Each new directory hangs below a random earlier one, which gives the
    bushy-near-the-top shape of real trees.
    """
    dirs = [("", 0)]
    parents = [0]
    for i in range(1, n_dirs):
        parent, depth = dirs[rng.choice(parents)]
        name = f"{rng.choice(DIR_STEMS)}_{i}"
        if rng.random() < 0.1:
            name = name.upper()
        dirs.append((os.path.join(parent, name), depth + 1))
        if depth + 1 < max_depth:
            parents.append(i)
    return dirs


def file_name(rng, index, ext_names, ext_weights):
    stem = rng.choice(FILE_STEMS)
    name = f"{stem}{index:04d}{rng.choices(ext_names, cum_weights=ext_weights)[0]}"
    if rng.random() < 0.05:
        name = name.upper()
    if rng.random() < HIDDEN_FILE_SHARE:
        name = "." + name
    return name


def write_file(dir_fd, name, size, times, rng, stats):
    fd = os.open(name, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644, dir_fd=dir_fd)
    try:
        if 0 < size <= REAL_CONTENT_LIMIT and rng.random() < REAL_CONTENT_SHARE:
            os.write(fd, (b"sifterly bench line\n" * (size // 20 + 1))[:size])
        else:
            os.ftruncate(fd, size)
        os.utime(fd, ns=times)
    finally:
        os.close(fd)
    stats.add("hidden files" if name.startswith(".") else "visible regular files")
    stats.apparent_bytes += size


def fill_dirs(root, dirs, n_files, rng, stats):
    """Spread n_files over dirs, working one directory at a time via its fd."""
    per_dir = [0] * len(dirs)
    for _ in range(n_files):
        per_dir[rng.randrange(len(dirs))] += 1
    ext_names = [e for e, _ in EXTENSIONS]
    ext_weights = list(_cumulative(w for _, w in EXTENSIONS))
    for (rel, _), count in zip(dirs, per_dir):
        path = os.path.join(root, rel)
        os.makedirs(path, exist_ok=True)
        dir_fd = os.open(path, os.O_RDONLY | os.O_DIRECTORY)
        try:
            for k in range(count):
                name = file_name(rng, k, ext_names, ext_weights)
                write_file(dir_fd, name, random_size(rng), random_times(rng), rng, stats)
        finally:
            os.close(dir_fd)


def _cumulative(weights):
    total = 0
    for w in weights:
        total += w
        yield total


def make_hidden_dirs(root, dirs, count, rng, stats):
    """Hidden directories, each with files and a visible subdirectory inside.

    Nothing below them may be reported, *.txt files included.
    """
    for i in range(count):
        parent = rng.choice(dirs)[0]
        hidden = os.path.join(root, parent, f"{rng.choice(HIDDEN_DIR_STEMS)}_{i}")
        inner = os.path.join(hidden, "inner")
        os.makedirs(inner)
        stats.add("hidden directories")
        for where in (hidden, inner):
            for name in ("secret.txt", "Notes.TXT", "data.c", "plain"):
                fd = os.open(os.path.join(where, name), os.O_WRONLY | os.O_CREAT, 0o644)
                os.ftruncate(fd, rng.randrange(1, MAX_SIZE))
                os.utime(fd, ns=random_times(rng))
                os.close(fd)
                stats.add("files inside hidden directories")


def make_special_entries(root, dirs, count, rng, stats):
    """Non-regular entries whose names match the benchmark templates."""
    files = link_targets(root, dirs)
    for i in range(count):
        d = os.path.join(root, rng.choice(dirs)[0])
        target_dir = rng.choice(dirs)[0]
        os.symlink(os.path.join(root, rng.choice(files)), os.path.join(d, f"link{i}.txt"))
        os.symlink(f"missing{i}.txt", os.path.join(d, f"dangling{i}.TXT"))
        os.symlink(os.path.join(root, target_dir) if target_dir else root,
                   os.path.join(d, f"linkdir{i}"))
        os.symlink("..", os.path.join(d, f"loop{i}"))
        os.mkfifo(os.path.join(d, f"fifo{i}.txt"))
        os.mkdir(os.path.join(d, f"folder{i}.txt"))
        os.link(os.path.join(root, rng.choice(files)), os.path.join(d, f"hardlink{i}.txt"))
        stats.add("symlinks (file, dangling, dir, loop)", 4)
        stats.add("fifos", 1)
        stats.add("directories named *.txt", 1)
        stats.add("hard links named *.txt", 1)
        stats.add("sockets", make_socket(os.path.join(d, f"sock{i}.txt")))


def link_targets(root, dirs, wanted=100):
    """Some visible regular files, sorted so the choice does not depend on readdir order."""
    found = []
    for rel, _ in dirs:
        found += sorted(os.path.join(rel, e.name) for e in os.scandir(os.path.join(root, rel))
                        if e.is_file(follow_symlinks=False) and not e.name.startswith("."))
        if len(found) >= wanted:
            break
    return found


def make_socket(path):
    """A bound-then-closed Unix socket leaves its node behind.

    Bound by its short name from inside its directory, since a socket
    address holds at most 108 bytes.
    """
    s = socket.socket(socket.AF_UNIX)
    cwd = os.getcwd()
    try:
        os.chdir(os.path.dirname(path))
        s.bind(os.path.basename(path))
        return 1
    except OSError:
        return 0
    finally:
        os.chdir(cwd)
        s.close()


def make_probes(root, dirs, rng, stats):
    """Files on the exact edges of 'SIZE > 0', 'SIZE > 10000' and WDATE >= 1 June 2024."""
    midnight = int(time.mktime((2024, 6, 1, 0, 0, 0, 0, 0, -1))) * 1_000_000_000
    recent = midnight + 100 * 86_400 * 1_000_000_000
    probes = [(f"probe_size{size}.txt", size, recent) for size in (0, 1, 10000, 10001)]
    offsets = {"minus1s": -1_000_000_000, "minus500ms": -500_000_000, "minus1ns": -1,
               "exact": 0, "plus1ns": 1, "plus1s": 1_000_000_000}
    probes += [(f"probe_mtime_{label}.TXT", 20000, midnight + off) for label, off in offsets.items()]
    for name, size, mtime in probes:
        dir_fd = os.open(os.path.join(root, rng.choice(dirs)[0]), os.O_RDONLY | os.O_DIRECTORY)
        write_file(dir_fd, name, size, (mtime, mtime), rng, stats)
        os.close(dir_fd)
        stats.add("edge probes (counted above too)")


def set_dir_times(root, rng):
    """Spread directory times too; done last because adding entries bumps them."""
    for dirpath, dirnames, _ in os.walk(root):
        dirnames.sort()  # rng draws must not follow readdir order
        for name in dirnames:
            os.utime(os.path.join(dirpath, name), ns=random_times(rng), follow_symlinks=False)


def disk_usage(root):
    total = 0
    for dirpath, dirnames, filenames in os.walk(root):
        for name in dirnames + filenames:
            st = os.lstat(os.path.join(dirpath, name))
            if not stat.S_ISLNK(st.st_mode):
                total += st.st_blocks * 512
    return total


def check_target(target):
    if os.path.basename(os.path.normpath(target)).startswith("."):
        sys.exit(f"gen_tree: the tree's root must not be hidden: {target}")
    if os.path.exists(target) and os.listdir(target):
        sys.exit(f"gen_tree: {target} exists and is not empty")


def main():
    args = parse_args()
    root = os.path.abspath(args.target)
    check_target(root)
    rng = random.Random(args.seed)
    stats = Stats()
    started = time.monotonic()

    n_hidden = max(3, args.dirs // 100)
    n_special = max(4, args.files // 5000)
    dirs = plan_dirs(rng, args.dirs - 2 * n_hidden, args.max_depth)
    stats.add("visible directories", len(dirs))
    fill_dirs(root, dirs, args.files - 8 * n_hidden, rng, stats)
    make_hidden_dirs(root, dirs, n_hidden, rng, stats)
    make_special_entries(root, dirs, n_special, rng, stats)
    make_probes(root, dirs, rng, stats)
    set_dir_times(root, rng)

    print(f"tree: {root} (seed {args.seed}, max depth {args.max_depth})")
    for kind, n in stats.counts.items():
        print(f"  {kind:40} {n:>10,}")
    print(f"  {'apparent size of files':40} {stats.apparent_bytes / 2**20:>10,.1f} MiB")
    print(f"  {'disk used':40} {disk_usage(root) / 2**20:>10,.1f} MiB")
    print(f"  {'generated in':40} {time.monotonic() - started:>10.1f} s")


if __name__ == "__main__":
    main()
