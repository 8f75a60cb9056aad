#!/usr/bin/python3
"""A parse run against poppler's extraction alone over the same statements,
alternating round after round (bench/run.sh).

Usage: parse_vs_extract.py TALLOWMERE EXTRACT_TOOL CORPUS REGISTRY OUT_DIR
       [--parse-target X] [--pinned-target Y] [--no-pinned]
"""
import argparse
import os, shutil, statistics, subprocess, sys, time

cli = argparse.ArgumentParser()
for name in ("tallowmere", "extract", "corpus", "registry", "out"):
    cli.add_argument(name)
cli.add_argument("--parse-target", type=float, default=0.80)
cli.add_argument("--pinned-target", type=float, default=1.30)
cli.add_argument("--no-pinned", action="store_true")
args = cli.parse_args()
tallowmere, extract, corpus, registry, out = args.tallowmere, args.extract, args.corpus, args.registry, args.out
parse = [tallowmere, "parse", corpus, "-o", os.path.join(out, "ledger.csv"), "--registry", registry]
commands = {
    "extract": [extract, "--quiet", corpus],
    "parse": parse,
}
if args.no_pinned:
    pass
elif shutil.which("taskset"):
    commands["pinned"] = ["taskset", "-c", "0"] + parse
else:
    print("taskset is not installed: no pinned run")
# The front door sets glibc's allocator up before it starts the program
# (src/cli/front_door.cpp); the extraction alone runs with the same settings,
# so that the ratio shows only what parsing adds.
extract_env = dict(os.environ, GLIBC_TUNABLES="glibc.malloc.hugetlb=1:glibc.malloc.tcache_count=2000")

def run(name):
    argv = commands[name]
    start = time.perf_counter()
    env = extract_env if name == "extract" else None
    proc = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - start
    if status != 0:
        sys.exit(f"{name} failed with status {status}")
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss

rounds = int(os.environ.get("BENCH_ROUNDS", "7"))
for name in commands:
    run(name)  # warm the page cache and the interpreter's files
names = list(commands)
times = {name: [] for name in names}
for i in range(rounds):
    order = names[i % len(names):] + names[:i % len(names)]
    for name in order:
        times[name].append(run(name))
for name in names:
    walls = [w for w, _, _ in times[name]]
    cpus = [c for _, c, _ in times[name]]
    rss = max(m for _, _, m in times[name])
    print(f"{name:8} wall median {statistics.median(walls):.3f} s (min {min(walls):.3f}), "
          f"cpu median {statistics.median(cpus):.3f} s, peak memory {rss / 1024:.1f} MB")

def ratios(name, target):
    wall = statistics.median(p[0] / e[0] for p, e in zip(times[name], times["extract"]))
    cpu = statistics.median(p[1] / e[1] for p, e in zip(times[name], times["extract"]))
    best = min(p[0] for p in times[name]) / min(e[0] for e in times["extract"])
    verdict = "OK" if wall <= target else "ABOVE TARGET"
    print(f"ratio {name} / extraction alone: wall {wall:.2f}x (target <= {target:.2f}x) {verdict}, "
          f"cpu {cpu:.2f}x, best runs {best:.2f}x")

ratios("parse", args.parse_target)
if "pinned" in times:
    ratios("pinned", args.pinned_target)
    # The lookahead holds a few statements' texts and a thread's buffers more.
    parse_rss = max(m for _, _, m in times["parse"])
    pinned_rss = max(m for _, _, m in times["pinned"])
    ratio = parse_rss / pinned_rss
    verdict = "OK" if ratio <= 1.2 else "ABOVE TARGET"
    print(f"peak memory parse / pinned: {ratio:.2f}x (target <= 1.20x) {verdict}")
