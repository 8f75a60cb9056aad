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
/usr/bin/python3 bench/parse_vs_extract.py "$TALLOWMERE" "$EXTRACT" "$CORPUS" "$ROOT/parser_registry" "$OUT"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"

# Statements that only the generic fallback reads, whose Python does the most
# work a statement: the parse run stays within 1.05x of extraction alone.
echo "== parse run: statements only the fallback reads"
/usr/bin/python3 bench/make_fallback_corpus.py "$OUT/fallback_corpus" --per-family 20 >/dev/null
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
/usr/bin/python3 bench/parse_vs_extract.py "$TALLOWMERE" "$EXTRACT" "$OUT/fallback_corpus" "$ROOT/parser_registry" \
    "$OUT" --parse-target 1.05 --no-pinned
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
