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
/usr/bin/python3 - "$TALLOWMERE" "$TOOL" "$PORT" "$CORPUS" "$ROOT/parser_registry" "$WORK" <<'PY'
import statistics, subprocess, sys, time
tallowmere, tool, port, corpus, registry, work = sys.argv[1:]

def parse():
    start = time.perf_counter()
    subprocess.run([tallowmere, "parse", corpus, "-o", f"{work}/ledger.csv", "--registry", registry],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - start

def upload():
    out = subprocess.run([tool, "upload", port, corpus], check=True, capture_output=True, text=True).stdout
    return float(out.strip().splitlines()[-1])

parse(), upload()  # warm the page cache and the plug-ins' caches
rounds = 3
ratios, parses, uploads = [], [], []
for i in range(rounds):
    p, u = (parse(), upload()) if i % 2 == 0 else tuple(reversed((upload(), parse())))
    parses.append(p)
    uploads.append(u)
    ratios.append(u / p)
ratio = statistics.median(ratios)
print(f"tallowmere parse: median {statistics.median(parses):.2f} s; upload job: median {statistics.median(uploads):.2f} s")
print(f"ratio upload / parse: {ratio:.2f}x (target <= 1.25x) {'OK' if ratio <= 1.25 else 'ABOVE TARGET'}")
PY
