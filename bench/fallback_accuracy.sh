#!/usr/bin/env bash
# The generic fallback's accuracy on generated statements of layouts it has
# never seen (bench/fallback_accuracy.py), with each of the two generators;
# run by `make bench` with the build directory as $1.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
status=0
/usr/bin/python3 "$root/bench/fallback_accuracy.py" "${1:-$root/build}" || status=1
/usr/bin/python3 "$root/bench/fallback_accuracy.py" "${1:-$root/build}" \
    --generator "$root/bench/make_unseen_statements.py" || status=1
exit $status
