#!/usr/bin/env bash
# Category rules: the first-match loop of the built-in rules over generated
# descriptions, this program against Python's re doing the same loop with the
# same patterns, in the same run (target: at least 10x faster); and loading the
# built-in table (target: under 2 ms). Both sides must give every description
# the same category.
#
#   bench/categories.sh [BUILD_DIR] [COUNT]      (defaults: build, 200000)
#
# Needs the categories_tool target (ninja -C build categories_tool) and
# Debian's /usr/bin/python3. Each side keeps the best of REPEAT runs (default 3),
# by CPU time.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build}
count=${2:-200000}
repeat=${REPEAT:-3}
tool="$build/bench/categories_tool"
[ -x "$tool" ] || { echo "missing $tool: ninja -C $build categories_tool" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

/usr/bin/python3 "$here/categories.py" descriptions "$count" "$work/descriptions.txt"
"$tool" rules > "$work/rules.tsv"

# best NAME COMMAND...: the run with the least CPU time, of $repeat.
best() {
    local name=$1 line best_line="" best_cpu=""
    shift
    for _ in $(seq "$repeat"); do
        line=$("$@")
        cpu=$(sed -E 's/.*cpu_seconds=([^ ]+).*/\1/' <<<"$line")
        if [ -z "$best_cpu" ] || awk -v a="$cpu" -v b="$best_cpu" 'BEGIN { exit !(a < b) }'; then
            best_cpu=$cpu
            best_line=$line
        fi
    done
    echo "$name $best_line"
}

ours=$(best ours "$tool" categorize "$work/descriptions.txt" "$work/ours.txt")
theirs=$(best python /usr/bin/python3 "$here/categories.py" categorize "$work/rules.tsv" "$work/descriptions.txt" \
    "$work/python.txt")
echo "$ours"
echo "$theirs"
if ! cmp -s "$work/ours.txt" "$work/python.txt"; then
    echo "DIFFERENT CATEGORIES:" >&2
    paste "$work/descriptions.txt" "$work/ours.txt" "$work/python.txt" | awk -F'\t' '$2 != $3' | head -20 >&2
    exit 1
fi
echo "same category for all $count descriptions"
field() { sed -E "s/.* $1=([^ ]+).*/\\1/" <<<"$2"; }
awk -v ow="$(field seconds "$ours")" -v oc="$(field cpu_seconds "$ours")" \
    -v pw="$(field seconds "$theirs")" -v pc="$(field cpu_seconds "$theirs")" -v n="$count" 'BEGIN {
    printf "first-match loop: ours %.3f s (%.2f us per description), python %.3f s (%.2f us)\n",
        ow, ow / n * 1e6, pw, pw / n * 1e6
    printf "ratio python / ours: cpu %.1fx, wall %.1fx (target >= 10x) %s\n", pc / oc, pw / ow,
        (pc / oc >= 10 ? "OK" : "BELOW TARGET")
}'
load=$("$tool" load 200)
echo "loading the built-in rules: $load (python re.compile of the same patterns: $(field compile_ms "$theirs") ms)"
awk -v m="$(field median_ms "$load")" 'BEGIN { printf "load median %.3f ms (target < 2 ms) %s\n", m, (m < 2 ? "OK" : "ABOVE TARGET") }'
