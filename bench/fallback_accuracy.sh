#!/usr/bin/env bash
# The generic fallback's accuracy on generated statements of layouts it has
# never seen (bench/fallback_accuracy.py); run by `make bench` with the build
# directory as $1.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
exec /usr/bin/python3 "$root/bench/fallback_accuracy.py" "${1:-$root/build}"
