"""Model of the ordered parallel walk on a real tree's shape, for thread
counts the test machine does not have.

    python3 bench/walk_model.py ROOT [SCANNING_US_PER_FILE]

Reads ROOT's shape (directories in directory order, entries, regular
files), then plays the walk as events: T walkers and the scanning thread
take the first unread directory in walk order under one queue lock (one
take per directory, its hold time growing with the subdirectories put in
and the threads passed over), the scanning thread reads a directory itself
when nobody has it, helps while its next one is being read, and spends
SCANNING_US_PER_FILE (default 0.09 us: load the record, evaluate, print) on
every file. Costs per directory, entry and inspected file are calibrated on
the one-thread floor walker (warm cache, every file inspected as in q2).
The read-ahead budget is not modelled. Prints the time, the speed-up over
one thread doing all the work, and how busy the queue lock is.
"""
import os, sys, heapq
root = sys.argv[1]
# tree shape: children in directory order, entries, files (all inspected, as q2 '*')
kids, entries, files = [], [], []
def build(path):
    i = len(kids); kids.append([]); entries.append(0); files.append(0)
    try: it = list(os.scandir(path))
    except OSError: return i
    entries[i] = len(it)
    for e in it:
        if e.name.startswith('.'): continue
        if e.is_dir(follow_symlinks=False): kids[i].append(build(e.path))
        elif e.is_file(follow_symlinks=False): files[i] += 1
    return i
build(root)
N = len(kids); F = sum(files)
pre = []
st = [0]
while st:
    n = st.pop(); pre.append(n); st.extend(reversed(kids[n]))
A, B, C = 8.0, 0.15, 1.0           # us: per directory, per entry, per inspected file (statx, record)
D = float(sys.argv[2]) if len(sys.argv) > 2 else 0.09   # us: scanning thread per file (load record, evaluate, print)
H0, H1, H2 = 0.15, 0.01, 0.005    # us: queue lock hold: base, per subdirectory spliced, per thread passed over
def cost(n): return A + B * entries[n] + C * files[n]
def run(T):
    frontier = [0]          # unread + reading, walk order
    state = [0] * N; done_at = [None] * N
    lock_free = 0.0; lock_busy = 0.0; takes = 0
    events = [(0.0, w, None) for w in range(T)]   # walker free at time t, finishing node
    heapq.heapify(events); idle = []
    cons_t, k = 0.0, 0
    def locked(t, spliced):
        nonlocal lock_free, lock_busy, takes
        s = max(t, lock_free); h = H0 + H1 * spliced + H2 * T
        lock_free = s + h; lock_busy += h; takes += 1
        return s + h
    def take():
        for i, n in enumerate(frontier):
            if state[n] == 0:
                state[n] = 1; return n
        return None
    def splice(n):
        i = frontier.index(n); frontier[i:i+1] = kids[n]
    while k < len(pre):
        # advance walkers up to the consumer's time
        while events and events[0][0] <= cons_t:
            t, w, n = heapq.heappop(events)
            if n is not None:
                t = locked(t, len(kids[n])); splice(n); state[n] = 2; done_at[n] = t
                for iw in idle: heapq.heappush(events, (t, iw, None))
                idle.clear()
            m = take()
            if m is None: idle.append(w); continue
            heapq.heappush(events, (t + cost(m), w, m))
        n = pre[k]
        if state[n] == 0:                       # nobody has it: read it here
            state[n] = 1; cons_t = locked(cons_t + cost(n), len(kids[n])); splice(n); state[n] = 2; done_at[n] = cons_t
        elif state[n] == 1:                     # a walker has it: help, or wait
            m = take() if events and events[0][0] > cons_t else None
            if m is not None:
                cons_t = locked(cons_t + cost(m), len(kids[m])); splice(m); state[m] = 2; done_at[m] = cons_t
                for iw in idle: heapq.heappush(events, (cons_t, iw, None))
                idle.clear()
                continue
            if events: cons_t = max(cons_t, min(e[0] for e in events if e[2] == n) if any(e[2] == n for e in events) else cons_t)
            continue
        cons_t = max(cons_t, done_at[n]) + D * files[n]
        k += 1
    return cons_t, lock_busy, takes
one = sum(cost(n) for n in range(N)) + D * F
print(f"tree: {N} directories, {F} files; one thread (walk + scanning work): {one/1000:.1f} ms")
for T in (1, 2, 4, 8, 16, 32, 64):
    t, busy, takes = run(T)
    print(f"T={T:3d} walkers: {t/1000:7.1f} ms  speed-up {one/t:5.2f}  lock held {100*busy/t:4.1f}% of the time, {takes/N:.2f} takes per directory")
