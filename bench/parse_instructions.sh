#!/usr/bin/env bash
# The parse run against extraction alone in instructions (callgrind), on every
# tenth statement of the corpus: on a shared machine whose speed comes in
# bursts, wall-time ratios of two series can differ by several percent, while
# instruction counts repeat exactly. Instructions do not show what cache
# misses cost (Python pays more for them than poppler), so this ratio is
# lower than the wall-time one; it tells whether a change made the run do
# less work.
#
#   bench/parse_instructions.sh [BUILD_DIR]      (default: build)
#
# Needs valgrind; both programs run with the allocator settings the front
# door gives the program (src/cli/front_door.cpp).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
command -v valgrind >/dev/null || { echo "valgrind is not installed: skipped"; exit 0; }
compgen -G "$root/bench/corpus/*.pdf" >/dev/null || { echo "no corpus (bench/run.sh makes it): skipped"; exit 0; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/sample"
ls "$root"/bench/corpus/*.pdf | awk 'NR % 10 == 1' | xargs -I{} cp {} "$work/sample/"
export GLIBC_TUNABLES=glibc.malloc.hugetlb=1:glibc.malloc.tcache_count=2000

instructions() {
    valgrind --tool=callgrind --callgrind-out-file="$work/out" "$@" >/dev/null 2>&1
    callgrind_annotate "$work/out" | awk '/PROGRAM TOTALS/ { gsub(",", "", $1); print $1 }'
}
parse=$(instructions "$build/tallowmere-run" parse "$work/sample" -o "$work/ledger.csv" --registry "$root/parser_registry")
extract=$(instructions "$build/bench/extract_tool" --quiet "$work/sample")
files=$(ls "$work/sample" | wc -l)
awk -v p="$parse" -v e="$extract" -v n="$files" 'BEGIN {
    printf "%d statements: parse %.1f M instructions, extraction alone %.1f M, ratio %.3fx\n", n, p / 1e6, e / 1e6, p / e
}'
