#!/usr/bin/env bash
# Runs fuzz targets one after another, sharing SECONDS between them, each starting from its seeds
# in tests/fuzz/corpus/<target without _fuzz>/ (read only) plus what earlier runs found.
#   scripts/fuzz.sh BUILD_DIR SECONDS TARGET...
# Each target's output goes to BUILD_DIR/fuzz-logs/<target>.log. A target that fails has its whole
# log printed, crash report included; the input that broke it is kept in BUILD_DIR/fuzz-crashes/.
set -euo pipefail
cd "$(dirname "$0")/.."

build=$1
seconds=$2
shift 2
share=$(( seconds / $# ))
(( share > 0 )) || share=1
mkdir -p "$build/fuzz-logs" "$build/fuzz-crashes"

failed=()
for target in "$@"; do
  seeds=tests/fuzz/corpus/${target%_fuzz}
  [ -d "$seeds" ] || { echo "fuzz: no seed corpus $seeds for $target" >&2; exit 1; }
  corpus=$build/fuzz-corpus/$target
  log=$build/fuzz-logs/$target.log
  mkdir -p "$corpus"
  if "$build/tests/fuzz/$target" -max_total_time="$share" -max_len=4096 -timeout=10 \
       -print_final_stats=1 -artifact_prefix="$build/fuzz-crashes/$target-" \
       "$corpus" "$seeds" >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    echo "fuzz: $target ok, ${runs:-?} inputs in ${share}s, corpus of $(find "$corpus" -type f | wc -l) files"
  else
    echo "fuzz: $target FAILED; its log ($log):"
    cat "$log"
    failed+=("$target")
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: failed: ${failed[*]}" >&2
  exit 1
fi
