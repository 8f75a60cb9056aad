#!/usr/bin/env bash
# Benchmarks, called by `make bench` with the build directory as $1.
#
# Parse run: `tallowmere parse` over the generated corpus against poppler's
# extraction alone over the same files in one thread (bench/extract_tool):
# with extraction ahead of the plug-ins on another core the parse takes less
# than extraction alone (target <= 0.80x); held to one core, it is what
# plug-ins, the engine and the ledger add (target <= 1.3x).
# Start-up: `tallowmere --help`, which must not start Python (target < 10 ms).
# Then every other benchmark: bench/*.sh scripts and *_bench executables.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$(cd "${1:-$ROOT/build}" && pwd)
cd "$ROOT"

TALLOWMERE="$BUILD/tallowmere"
EXTRACT="$BUILD/bench/extract_tool"
CORPUS="$ROOT/bench/corpus"
OUT=$(mktemp -d /tmp/tallowmere_bench.XXXXXX)
trap 'rm -rf "$OUT"' EXIT

for tool in "$TALLOWMERE" "$EXTRACT"; do
    [ -x "$tool" ] || { echo "missing $tool: build first (make build)" >&2; exit 1; }
done
command -v hyperfine >/dev/null || { echo "hyperfine is not installed (make deps)" >&2; exit 1; }

# The corpus is deterministic, so an existing one is reused.
if ! compgen -G "$CORPUS/*.pdf" >/dev/null; then
    echo "== generating the corpus into $CORPUS"
    /usr/bin/python3 bench/make_corpus.py "$CORPUS"
fi
shopt -s nullglob
PDFS=("$CORPUS"/*.pdf)
FILES=${#PDFS[@]}

echo "== parse run: $FILES statements"
# On a machine with two cores, anything else that keeps a core busy slows
# Python more than poppler and moves the ratios; the load says whether it did.
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
# Three commands alternate, round after round, and each round gives one ratio
# per parse command: on a shared machine the load drifts, and a ratio of
# neighbouring runs is steadier than a ratio of two separate series.
#   extract  extraction alone, one thread (bench/extract_tool)
#   parse    tallowmere parse: extraction runs ahead on one worker a core
#            while the main thread runs the plug-ins
#   pinned   the same parse held to one core (taskset -c 0): one worker, and
#            extraction and plug-ins taking turns on that core
# CPU time (user + system) is given beside wall time, and the peak resident
# memory of each (getrusage of the child).
/usr/bin/python3 - "$TALLOWMERE" "$EXTRACT" "$CORPUS" "$ROOT/parser_registry" "$OUT" <<'PY'
import os, shutil, statistics, subprocess, sys, time
tallowmere, extract, corpus, registry, out = sys.argv[1:]
parse = [tallowmere, "parse", corpus, "-o", os.path.join(out, "ledger.csv"), "--registry", registry]
commands = {
    "extract": [extract, "--quiet", corpus],
    "parse": parse,
}
if shutil.which("taskset"):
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

ratios("parse", 0.80)
if "pinned" in times:
    ratios("pinned", 1.30)
    # The lookahead holds a few statements' texts and a thread's buffers more.
    parse_rss = max(m for _, _, m in times["parse"])
    pinned_rss = max(m for _, _, m in times["pinned"])
    ratio = parse_rss / pinned_rss
    verdict = "OK" if ratio <= 1.2 else "ABOVE TARGET"
    print(f"peak memory parse / pinned: {ratio:.2f}x (target <= 1.20x) {verdict}")
PY
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"

echo "== start-up: tallowmere --help"
hyperfine -N --warmup 20 --runs 200 --export-json "$OUT/help.json" "$TALLOWMERE --help"
/usr/bin/python3 - "$OUT/help.json" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"][0]
ms = r["median"] * 1000
print(f"--help median {ms:.2f} ms (min {r['min'] * 1000:.2f}) (target < 10 ms) {'OK' if ms < 10 else 'ABOVE TARGET'}")
PY

for script in bench/*.sh; do
    [ "$script" = bench/run.sh ] && continue
    echo "== $script"
    bash "$script" "$BUILD"
done
for exe in "$BUILD"/bench/*_bench; do
    [ -x "$exe" ] || continue
    echo "== $(basename "$exe")"
    "$exe"
done
