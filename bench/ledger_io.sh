#!/usr/bin/env bash
# Ledger file speed: this program's writers and readers against Python's csv
# module and openpyxl doing the same work on the same rows, on the same machine
# in the same run. Each measurement is the best of REPEAT runs (default 3);
# ratios are given for CPU time (robust when other processes share the cores)
# and for wall time.
#
#   bench/ledger_io.sh [BUILD_DIR] [ROWS]      (defaults: build, 100000)
#
# Needs the ledger_io_tool target built (ninja -C build ledger_io_tool) and
# Debian's /usr/bin/python3 with python3-openpyxl. The reads of both sides read
# the files this program wrote.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build}
rows=${2:-100000}
repeat=${REPEAT:-3}
tool="$build/bench/ledger_io_tool"
python=(/usr/bin/python3 "$here/ledger_io.py")
[ -x "$tool" ] || { echo "missing $tool: ninja -C $build ledger_io_tool" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# parse: "seconds=S cpu_seconds=C peak_rss_mb=M ..." -> "S C M"
parse() { sed -E 's/seconds=([^ ]+) cpu_seconds=([^ ]+) peak_rss_mb=([^ ]+).*/\1 \2 \3/'; }
# better A B: the one with less CPU time.
better() { awk -v a="$1" -v b="$2" 'BEGIN { split(a, x); split(b, y); print (b == "" || x[2] < y[2]) ? a : b }'; }

results="$work/results"
: > "$results"
# measure NAME TARGET OURS... -- PYTHON...: the two sides run in turns, so that
# both see the same machine, and each keeps its best run.
measure() {
    local name=$1 target=$2; shift 2
    local ours=() theirs=() best_ours="" best_theirs=""
    while [ "$1" != "--" ]; do ours+=("$1"); shift; done
    shift
    theirs=("$@")
    for _ in $(seq "$repeat"); do
        best_ours=$(better "$("${ours[@]}" | parse)" "$best_ours")
        best_theirs=$(better "$("${theirs[@]}" | parse)" "$best_theirs")
    done
    echo "$name $target $best_ours $best_theirs" >> "$results"
}

measure "csv-write" 10 "$tool" write-csv "$rows" "$work/ours.csv" -- "${python[@]}" write-csv "$rows" "$work/py.csv"
measure "csv-read" 10 "$tool" read-csv "$work/ours.csv" -- "${python[@]}" read-csv "$work/ours.csv"
measure "xlsx-write" 8 "$tool" write-xlsx "$rows" "$work/ours.xlsx" -- "${python[@]}" write-xlsx "$rows" "$work/py.xlsx"
measure "xlsx-write(write_only)" 8 "$tool" write-xlsx "$rows" "$work/ours.xlsx" -- \
    "${python[@]}" write-xlsx-write-only "$rows" "$work/py_wo.xlsx"
measure "xlsx-read" 20 "$tool" read-xlsx "$work/ours.xlsx" -- "${python[@]}" read-xlsx "$work/ours.xlsx"

echo "Ledger files, $rows rows, best of $repeat runs ($(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg))"
awk '
BEGIN {
    printf "%-24s %10s %10s %10s %10s %9s %9s %7s %11s %11s\n", "operation", "ours wall", "ours cpu", "py wall",
           "py cpu", "x (cpu)", "x (wall)", "target", "ours MB", "py MB"
}
{
    printf "%-24s %9.3fs %9.3fs %9.3fs %9.3fs %8.1fx %8.1fx %6dx %10.1f %10.1f\n", $1, $3, $4, $6, $7, $7 / $4,
           $6 / $3, $2, $5, $8
}' "$results"
echo "(MB: peak resident memory of the whole process; for the reads, of reading $rows rows)"
