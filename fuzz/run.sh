#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for a share of the given seconds.
# Usage: fuzz/run.sh <builddir> <seconds>
# Exits non-zero when a target reports a finding; the input that caused it
# is left in <builddir>/fuzz-artifacts/.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=${1:?usage: fuzz/run.sh <builddir> <seconds>}
seconds=${2:-60}
targets=()
for t in "$build"/fuzz/fuzz_*; do
  [ -x "$t" ] && targets+=("$t")
done
if [ ${#targets[@]} -eq 0 ]; then
  echo "fuzz/run.sh: no fuzz targets in $build/fuzz" >&2
  exit 1
fi
share=$(( seconds / ${#targets[@]} ))
[ "$share" -lt 1 ] && share=1
mkdir -p "$build/fuzz-artifacts"
status=0
for t in "${targets[@]}"; do
  name=$(basename "$t")
  seeds="$here/corpus/${name#fuzz_}"
  corpus="$build/fuzz-corpus/$name"
  mkdir -p "$corpus"
  args=(-max_total_time="$share" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
        -artifact_prefix="$build/fuzz-artifacts/$name-")
  [ -f "$here/${name#fuzz_}.dict" ] && args+=(-dict="$here/${name#fuzz_}.dict")
  echo "== $name for ${share}s"
  dirs=("$corpus")
  [ -d "$seeds" ] && dirs+=("$seeds")
  if ! ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      "$t" "${args[@]}" "${dirs[@]}" 2>"$build/fuzz-artifacts/$name.log"; then
    echo "fuzz/run.sh: $name found a problem; see $build/fuzz-artifacts/$name.log" >&2
    tail -n 60 "$build/fuzz-artifacts/$name.log" >&2
    status=1
  else
    grep -E "^stat::(number_of_executed_units|new_units_added)" "$build/fuzz-artifacts/$name.log" || true
  fi
done
exit $status
