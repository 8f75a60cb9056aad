#!/usr/bin/env bash
# Fails when a module includes a header of a module above it. The order runs
# base <- model <- adapters <- core <- review, authoring <- cli; review and
# authoring stand side by side and do not include each other.
set -euo pipefail
cd "$(dirname "$0")/../src"

allowed() {
  case "$1" in
    base) echo "base" ;;
    model) echo "base model" ;;
    adapters) echo "base model adapters" ;;
    core) echo "base model adapters core" ;;
    review) echo "base model adapters core review" ;;
    authoring) echo "base model adapters core authoring" ;;
    cli) echo "base model adapters core review authoring cli" ;;
    *) echo "" ;;
  esac
}

status=0
for dir in */; do
  module=${dir%/}
  ok=" $(allowed "$module") "
  if [ "$ok" = "  " ]; then
    echo "unknown module folder: src/$module" >&2
    status=1
    continue
  fi
  while IFS=: read -r file line text; do
    target=$(sed -E 's/.*#include "([^/"]+)\/.*/\1/' <<<"$text")
    if [[ "$ok" != *" $target "* ]]; then
      echo "src/$file:$line: $module may not include $target: $text" >&2
      status=1
    fi
  done < <(grep -rnE '^\s*#\s*include "[^"/]+/' "$module" || true)
  # Unqualified includes hide where a header lives.
  if grep -rnE '^\s*#\s*include "[^"/]+\.h"' "$module" >&2; then
    echo "includes must name their folder (\"base/pytext.h\")" >&2
    status=1
  fi
done
exit $status
