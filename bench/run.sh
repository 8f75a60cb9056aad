#!/usr/bin/env bash
# Benchmarks, called by `make bench` with the build directory as $1.
#
# Parse run: `tallowmere parse` over the generated corpus against poppler's
# extraction alone over the same files in one process (bench/extract_tool);
# the ratio is what plug-ins, the engine and the ledger add (target <= 1.3x).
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
# Python more than poppler and moves the ratio; the load says whether it did.
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
# The two commands alternate, round after round, and each round gives one
# ratio: on a shared machine the load drifts, and a ratio of neighbouring
# runs is steadier than a ratio of two separate series. CPU time (user +
# system) is given beside wall time; it suffers less from waiting for a core.
/usr/bin/python3 - "$TALLOWMERE" "$EXTRACT" "$CORPUS" "$ROOT/parser_registry" "$OUT" <<'PY'
import os, statistics, subprocess, sys, time
tallowmere, extract, corpus, registry, out = sys.argv[1:]
commands = {
    "parse": [tallowmere, "parse", corpus, "-o", os.path.join(out, "ledger.csv"), "--registry", registry],
    "extract": [extract, "--quiet", corpus],
}
# The front door sets glibc's allocator up before it starts the program
# (src/cli/front_door.cpp); the extraction alone runs with the same settings,
# so that the ratio shows only what parsing adds.
extract_env = dict(os.environ, GLIBC_TUNABLES="glibc.malloc.hugetlb=1:glibc.malloc.tcache_count=2000")

def run(argv):
    start = time.perf_counter()
    env = extract_env if argv[0] == extract else None
    proc = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - start
    if status != 0:
        sys.exit(f"{argv[0]} failed with status {status}")
    return wall, usage.ru_utime + usage.ru_stime

rounds = int(os.environ.get("BENCH_ROUNDS", "7"))
run(commands["parse"]), run(commands["extract"])  # warm the page cache and the interpreter's files
times = {name: [] for name in commands}
for i in range(rounds):
    order = ["parse", "extract"] if i % 2 == 0 else ["extract", "parse"]
    for name in order:
        times[name].append(run(commands[name]))
for name in commands:
    walls = [w for w, _ in times[name]]
    cpus = [c for _, c in times[name]]
    print(f"{name:8} wall median {statistics.median(walls):.3f} s (min {min(walls):.3f}), "
          f"cpu median {statistics.median(cpus):.3f} s")
wall_ratio = statistics.median(p[0] / e[0] for p, e in zip(times["parse"], times["extract"]))
cpu_ratio = statistics.median(p[1] / e[1] for p, e in zip(times["parse"], times["extract"]))
best_ratio = min(p[0] for p in times["parse"]) / min(e[0] for e in times["extract"])
verdict = "OK" if wall_ratio <= 1.3 else "ABOVE TARGET"
print(f"ratio parse / extraction alone: wall {wall_ratio:.2f}x, cpu {cpu_ratio:.2f}x (target <= 1.3x) {verdict}")
# The best run of each: on a host whose load comes in bursts, the runs that
# no burst reached tell the programs' own cost.
print(f"ratio of the best runs: {best_ratio:.2f}x")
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
