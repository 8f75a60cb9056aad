#!/usr/bin/env bash
# Runs the fuzzing harnesses of a TALLOWMERE_FUZZ build tree one after another,
# FUZZ_SECONDS (60) each, and prints how long each ran, how many inputs it
# tried and what it found. The seed corpus (fuzz/corpus/<name>/) is read, never
# written: what a run adds goes to <tree>/fuzz-corpus/<name>/, and the input of
# a crash, leak, hang or oversized allocation to <tree>/fuzz-artifacts/<name>/.
# FUZZ_HARNESSES picks some harnesses only. Exits 1 when any harness found one.
#
# Usage: scripts/fuzz.sh [build-fuzz]
set -uo pipefail

TREE=${1:-build-fuzz}
SECONDS_EACH=${FUZZ_SECONDS:-60}
SOURCE=$(cd "$(dirname "$0")/.." && pwd)

if [ -n "${FUZZ_HARNESSES:-}" ]; then
  read -r -a HARNESSES <<<"$FUZZ_HARNESSES"
else
  HARNESSES=()
  for file in "$SOURCE"/fuzz/*_fuzz.cpp; do
    name=$(basename "$file" _fuzz.cpp)
    HARNESSES+=("$name")
  done
fi

# The longest input each harness is given: workbooks and PDFs are files of a
# few kilobytes, patterns are short.
max_len() {
  case "$1" in
    xlsx_workbook|answer_sheet|pdf_text) echo 131072 ;;
    glob) echo 256 ;;
    rule_pattern) echo 1024 ;;
    *) echo 16384 ;;
  esac
}

export ASAN_OPTIONS="detect_leaks=1:allocator_may_return_null=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$SOURCE/tests/lsan.supp:print_suppressions=0"
export TZ=UTC LC_ALL=C.UTF-8
# The harnesses write each input to a scratch file; on a disk, replacing a
# file by renaming waits for its data, so memory is ten times quicker.
SCRATCH_BASE=/tmp
[ -d /dev/shm ] && [ -w /dev/shm ] && SCRATCH_BASE=/dev/shm
TMPDIR=$(mktemp -d "$SCRATCH_BASE/tallowmere-fuzz-run-XXXXXX")
export TMPDIR
trap 'rm -rf "$TMPDIR"' EXIT

summary=()
status=0
for name in "${HARNESSES[@]}"; do
  fuzzer="$TREE/fuzz/fuzz_$name"
  if [ ! -x "$fuzzer" ]; then
    echo "no fuzzer $fuzzer (build it with: make build-fuzz)" >&2
    exit 2
  fi
  corpus="$TREE/fuzz-corpus/$name"
  artifacts="$TREE/fuzz-artifacts/$name"
  log="$TREE/fuzz-logs/$name.log"
  mkdir -p "$corpus" "$artifacts" "$(dirname "$log")"

  echo "== $name: ${SECONDS_EACH}s"
  started=$(date +%s)
  # -rss_limit_mb bounds the process, -malloc_limit_mb any one allocation
  # (512 MB from an input of at most 128 KB is a fault), -timeout one input.
  "$fuzzer" -max_total_time="$SECONDS_EACH" -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=512 \
    -max_len="$(max_len "$name")" -print_final_stats=1 -artifact_prefix="$artifacts/" \
    "$corpus" "$SOURCE/fuzz/corpus/$name" >"$log" 2>&1
  code=$?
  elapsed=$(( $(date +%s) - started ))
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  if [ "$code" -eq 0 ]; then
    result="nothing found"
  else
    status=1
    found=$(ls -t "$artifacts" | head -n 1)
    result="FOUND: $(grep -m1 -E '^==[0-9]+==ERROR|runtime error|property failed|ERROR: libFuzzer' "$log") ($artifacts/$found)"
  fi
  summary+=("$(printf '%-14s %5ss %10s execs  %s' "$name" "$elapsed" "${execs:-?}" "$result")")
  echo "${summary[-1]}"
done

echo
echo "harness        time       execs  result"
printf '%s\n' "${summary[@]}"
exit $status
