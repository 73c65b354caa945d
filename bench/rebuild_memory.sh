#!/usr/bin/env bash
# bench/rebuild_memory.sh [BUILD_DIR]: peak resident memory and wall time of `ulvo-quillery
# index-rebuild` on the benchmarks' generated vault (bench/vault_gen.hpp: 300 words and 5 wiki
# links a note) at 1,000, 10,000 and 100,000 notes (COUNTS overrides the list), as /usr/bin/time
# reports them, with the machine's load beside each. BUILD_DIR defaults to build/release
# (scripts/build release). Not run in CI.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/common.sh
use_build rebuild_memory "${1:-}" bench/bench_make_vault
need_tools rebuild_memory /usr/bin/time
counts="${COUNTS:-1000 10000 100000}"

scratch_vault "$bin"
printf '%8s  %12s  %8s  %s\n' notes "peak RSS MB" "wall s" "load (1/5/15 min)"
for n in $counts; do
  rm -rf "$vault"
  "$build/bench/bench_make_vault" "$vault" "$n"
  "$bin" index-rebuild --vault "$vault" >/dev/null  # the index made once; the rebuild below replaces it
  load="$(cut -d' ' -f1-3 /proc/loadavg)"
  report="$( { /usr/bin/time -v "$bin" index-rebuild --vault "$vault" >/dev/null; } 2>&1 )"
  rss_kb="$(sed -n 's/.*Maximum resident set size (kbytes): //p' <<<"$report")"
  wall="$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' <<<"$report")"
  printf '%8s  %12.1f  %8s  %s\n' "$n" "$(awk -v k="$rss_kb" 'BEGIN { print k / 1024 }')" "$wall" "$load"
done
