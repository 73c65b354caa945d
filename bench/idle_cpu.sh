#!/usr/bin/env bash
# bench/idle_cpu.sh [BUILD_DIR]: CPU time of the whole `ulvo-quillery gui` process (every thread)
# while nothing happens, on the main view (a note open, the sidebar, the preview) of generated
# vaults under Xvfb: the window is started and left SETTLE seconds from its mapping (which comes
# before its first frame: SETTLE covers the start and the index check after it), then the time
# the scheduler ran each of its threads (nanoseconds, /proc/PID/task/*/schedstat) is summed over
# SECONDS_IDLE seconds. Uses the vaults of bench/first_frame.sh (VAULTS=DIR keeps them between
# runs). Not run in CI.
#   NOTES="10000 100000"  vault sizes    SETTLE=25    SECONDS_IDLE=60
#   CONFLICT=1            then, in the same window, the same span with a conflict waiting: another
#                         program's text (not UTF-8) in the open note's file, so that "Note changed
#                         on disk — Ctrl+S to choose" waits for the user (the file is put back after)
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/common.sh
use_build idle_cpu "${1:-}"
sizes="${NOTES:-10000 100000}"
settle="${SETTLE:-25}"
span="${SECONDS_IDLE:-60}"
window_scratch idle_cpu xdotool
keep="${VAULTS:-$work/vaults}"
# The vaults are those of first_frame.sh: made there when missing.
first_frame_vaults "$keep" $sizes

cat > "$work/idle.sh" <<SH
set -euo pipefail
source "$PWD/bench/common.sh"
cd "$work"
for n in $sizes; do
  "$bin" gui --vault "$keep/\$n" >/dev/null 2>&1 &
  pid=\$!
  for _ in \$(seq 600); do xdotool search --onlyvisible --name '^Ulvo Quillery\$' >/dev/null 2>&1 && break; sleep 0.1; done
  sleep $settle
  sched_snapshot \$pid > a.txt; s0=\$(date +%s.%N); sleep $span; sched_snapshot \$pid > b.txt; s1=\$(date +%s.%N)
  printf '%7d notes: %s\\n' \$n "\$(sched_share a.txt b.txt \$(python3 -c "print(\$s1 - \$s0)"))"
  if [ "${CONFLICT:-0}" = 1 ]; then
    open_note="\$(open_note_file "$keep/\$n")"
    cp -p "\$open_note" kept.md
    printf 'caf\\xe9 cr\\xe8me\\n' > "\$open_note"
    sleep 3  # the watcher's quiet period and its look
    sched_snapshot \$pid > a.txt; s0=\$(date +%s.%N); sleep $span; sched_snapshot \$pid > b.txt; s1=\$(date +%s.%N)
    printf '%7d notes, a conflict waiting: %s\\n' \$n "\$(sched_share a.txt b.txt \$(python3 -c "print(\$s1 - \$s0)"))"
  fi
  kill \$pid; wait \$pid 2>/dev/null || true
  if [ "${CONFLICT:-0}" = 1 ]; then cp -p kept.md "\$open_note"; fi
done
SH
echo "== idle CPU of the whole process, main view; load before: $(cat /proc/loadavg)"
xvfb-run -a -s "-screen 0 1280x800x24" bash "$work/idle.sh"
echo "load after: $(cat /proc/loadavg)"
