#!/usr/bin/env python3
"""Peak memory of loading a large "queries" or "actions" file.

Writes store files of about SIZE MB with entries of a typical length and
with very short fields, loads each with storeload_bench under
/usr/bin/time -v, and prints the peak resident memory against the file's
size. The goal: a few times the file's size at most.

    python3 bench/store_memory.py                 # 100 MB files in /tmp
    python3 bench/store_memory.py --size 20 --bench build/release/bench/storeload_bench
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile

SHAPES = {
    # name: (store, one entry)
    "queries, typical": ("queries", b"Photos of 2024\n*.jpg *.jpeg *.png\nSIZE > 100000 AND WDATE >= 01.01.24\n28\n"),
    "queries, short fields": ("queries", b"q\n*\nS\n1\n"),
    "actions, typical": ("actions", b"Open in editor\n/usr/bin/gedit\n--new-window %l\n"),
    "actions, short fields": ("actions", b"a\n/x\n%f\n"),
}


def write_file(path, entry, size):
    count = max(1, size // len(entry))
    with open(path, "wb") as out:
        chunk = entry * 10000
        for _ in range(count // 10000):
            out.write(chunk)
        out.write(entry * (count % 10000))
    return os.path.getsize(path)


def peak_rss_kb(bench, store, path):
    run = subprocess.run(["/usr/bin/time", "-v", bench, store, path], capture_output=True, text=True)
    if run.returncode != 0:
        sys.exit(f"{bench} failed: {run.stderr}")
    match = re.search(r"Maximum resident set size \(kbytes\): (\d+)", run.stderr)
    return int(match.group(1)), int(run.stdout.strip())


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--size", type=int, default=100, help="file size in MB (default 100)")
    parser.add_argument("--bench", default="build/release/bench/storeload_bench")
    args = parser.parse_args()
    baseline, _ = peak_rss_kb(args.bench, "queries", "/nonexistent/queries")
    print(f"program without a store: {baseline / 1024:.1f} MB")
    with tempfile.TemporaryDirectory() as scratch:
        for name, (store, entry) in SHAPES.items():
            path = os.path.join(scratch, store)
            size = write_file(path, entry, args.size * 1000 * 1000)
            peak, entries = peak_rss_kb(args.bench, store, path)
            print(f"{name:24} {size / 1e6:7.1f} MB file, {entries:9} entries: peak {peak / 1024:7.1f} MB "
                  f"= {(peak - baseline) * 1024 / size:4.2f} x the file above the program's own")
            os.remove(path)


if __name__ == "__main__":
    main()
