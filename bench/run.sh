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
hyperfine --warmup 1 --runs 7 --export-json "$OUT/parse.json" \
    -n "tallowmere parse" "'$TALLOWMERE' parse '$CORPUS' -o '$OUT/ledger.csv' --registry '$ROOT/parser_registry' >/dev/null 2>&1" \
    -n "extract_tool" "'$EXTRACT' --quiet '$CORPUS' >/dev/null"
/usr/bin/python3 - "$OUT/parse.json" <<'PY'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
parse, extract = results["tallowmere parse"], results["extract_tool"]
# Medians: on a shared machine a single slow run should not decide.
ratio = parse["median"] / extract["median"]
print(f"parse median {parse['median']:.3f} s (min {parse['min']:.3f}), extraction alone median "
      f"{extract['median']:.3f} s (min {extract['min']:.3f}): ratio {ratio:.2f}x (target <= 1.3x) "
      f"{'OK' if ratio <= 1.3 else 'ABOVE TARGET'}")
PY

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
