#!/usr/bin/env bash
# The review console under load, with `tallowmere review` as a real process and
# bench/review_server_tool as its client (kept-alive connections):
# - GET /api/session with 100,000 rows in 500 files (target: under 150 ms);
# - POST /api/rows/update on a 1,000-row session from two connections
#   (target: at least 2,000 answers a second);
# - one upload of the corpus's statements against `tallowmere parse` of the
#   same files (target: the upload job within 1.25x of the parse run).
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$(cd "${1:-$ROOT/build}" && pwd)
cd "$ROOT"
TALLOWMERE="$BUILD/tallowmere"
TOOL="$BUILD/bench/review_server_tool"
CORPUS="$ROOT/bench/corpus"
for tool in "$TALLOWMERE" "$TOOL"; do
    [ -x "$tool" ] || { echo "missing $tool: build first (make build)" >&2; exit 1; }
done
if ! compgen -G "$CORPUS/*.pdf" >/dev/null; then
    echo "== generating the corpus into $CORPUS"
    /usr/bin/python3 bench/make_corpus.py "$CORPUS"
fi

WORK=$(mktemp -d /tmp/tallowmere_review_bench.XXXXXX)
SERVER_PID=""
cleanup() {
    [ -n "$SERVER_PID" ] && kill -INT "$SERVER_PID" 2>/dev/null && wait "$SERVER_PID" 2>/dev/null || true
    rm -rf "$WORK"
}
trap cleanup EXIT

# The console, with a home and a temporary directory of its own.
mkfifo "$WORK/out"
HOME="$WORK" TMPDIR="$WORK" "$TALLOWMERE" review --no-open --registry "$ROOT/parser_registry" >"$WORK/out" 2>"$WORK/err" &
SERVER_PID=$!
exec 3<"$WORK/out"
read -r first <&3
read -r _ <&3
read -r _ <&3
PORT=${first##*:}
PORT=${PORT%/}
echo "review console on port $PORT; load average $(cut -d' ' -f1-3 /proc/loadavg)"

"$TOOL" session "$PORT" 500 200 15
"$TOOL" updates "$PORT" 5 200 2 5

FILES=$(compgen -G "$CORPUS/*.pdf" | wc -l)
echo "== upload of $FILES statements against tallowmere parse"
# Wall time, and CPU time (user + system): of the parse process, and of the
# console's process while it takes the upload. On a busy machine the wall
# times wait for a core; the CPU times suffer less.
/usr/bin/python3 - "$TALLOWMERE" "$TOOL" "$PORT" "$CORPUS" "$ROOT/parser_registry" "$WORK" "$SERVER_PID" <<'PY'
import os, statistics, subprocess, sys, time
tallowmere, tool, port, corpus, registry, work, server = sys.argv[1:]
tick = os.sysconf("SC_CLK_TCK")

def server_cpu():
    fields = open(f"/proc/{server}/stat").read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / tick

def parse():
    start = time.perf_counter()
    proc = subprocess.Popen([tallowmere, "parse", corpus, "-o", f"{work}/ledger.csv", "--registry", registry],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(proc.pid, 0)
    if status != 0:
        sys.exit("parse failed")
    return time.perf_counter() - start, usage.ru_utime + usage.ru_stime

def upload():
    before = server_cpu()
    out = subprocess.run([tool, "upload", port, corpus], check=True, capture_output=True, text=True).stdout
    return float(out.strip().splitlines()[-1]), server_cpu() - before

parse(), upload()  # warm the page cache and the plug-ins' caches
rounds = int(os.environ.get("BENCH_ROUNDS", "5"))
runs = {"parse": [], "upload": []}
for i in range(rounds):
    order = ["parse", "upload"] if i % 2 == 0 else ["upload", "parse"]
    for name in order:
        runs[name].append(parse() if name == "parse" else upload())
for name in runs:
    walls = [w for w, _ in runs[name]]
    cpus = [c for _, c in runs[name]]
    print(f"{name:7} wall median {statistics.median(walls):.2f} s (min {min(walls):.2f}), cpu median {statistics.median(cpus):.2f} s")
wall = statistics.median(u[0] / p[0] for u, p in zip(runs["upload"], runs["parse"]))
cpu = statistics.median(u[1] / p[1] for u, p in zip(runs["upload"], runs["parse"]))
print(f"ratio upload job / parse: wall {wall:.2f}x, cpu {cpu:.2f}x (target <= 1.25x) {'OK' if wall <= 1.25 else 'ABOVE TARGET'}")
PY
