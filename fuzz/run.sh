#!/usr/bin/env bash
# Runs every built fuzz target for the given seconds, starting from its seeds (fuzz/seeds/<target>/, or
# fuzz/seeds/<target without _fuzz>/, when present). New inputs go to a scratch corpus that is thrown away; a crash leaves its input in
# build/fuzz/crashes/ and fails the run.
# Usage: fuzz/run.sh SECONDS [jobs]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:?seconds per target}"
jobs="${2:-1}"
bin="$root/build/fuzz/fuzz"
crashes="$root/build/fuzz/crashes"
mkdir -p "$crashes"

targets=()
for t in "$bin"/*; do
  [[ -f "$t" && -x "$t" ]] && targets+=("$t")
done
if [[ ${#targets[@]} -eq 0 ]]; then
  echo "no fuzz targets in $bin (run fuzz/build.sh first)" >&2
  exit 1
fi

run_one() {
  local target="$1" name corpus seeds log
  name="$(basename "$target")"
  corpus="$(mktemp -d)"
  seeds="$root/fuzz/seeds/$name"
  [[ -d "$seeds" ]] || seeds="$root/fuzz/seeds/${name%_fuzz}"
  log="$root/build/fuzz/$name.log"
  local args=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
              -artifact_prefix="$crashes/$name-" "$corpus")
  [[ -d "$seeds" ]] && args+=("$seeds")
  if "$target" "${args[@]}" >"$log" 2>&1; then
    echo "fuzz $name: $(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$') runs, nothing found"
    rm -rf "$corpus"
  else
    rm -rf "$corpus"
    echo "fuzz $name: FAILED (log: $log)" >&2
    tail -n 40 "$log" >&2
    return 1
  fi
}
export -f run_one
export root seconds crashes

printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one "$@"' _ {}
