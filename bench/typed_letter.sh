#!/usr/bin/env bash
# bench/typed_letter.sh [BUILD_DIR]: a letter typed into the sidebar filter of a whole
# `ulvo-quillery gui` process under Xvfb (software GL), timed from outside: from the key (sent
# through the X server's XTEST) to the first drawing of the window (the letter echoed) and to the
# drawing after which the sidebar's list stays as it is (the filter's hits shown), with the CPU
# time of all the process's threads until then (bench_letter_shown; the X server's DAMAGE events
# and the list's pixels read back at each). Each round types another letter (k, m, l, r, ...: each
# a prefix that matches most of the vault, and never the one before, whose hits the window keeps),
# then erases it and waits for the whole list. Uses the vaults of
# bench/first_frame.sh (VAULTS=DIR keeps them between runs). Not run in CI.
#   NOTES="100000"  vault sizes    ROUNDS=9    SETTLE=25 (seconds from the window's mapping)
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/common.sh
use_build typed_letter "${1:-}" bench/bench_letter_shown
tool="$build/bench/bench_letter_shown"
sizes="${NOTES:-100000}"
rounds="${ROUNDS:-9}"
settle="${SETTLE:-25}"
window_scratch typed_letter xdotool
keep="${VAULTS:-$work/vaults}"
# The vaults are those of first_frame.sh: made there when missing.
first_frame_vaults "$keep" $sizes

# The window opens 1100 x 720 at the screen's corner: the sidebar's filter field lies at (115, 113),
# the note list below it, in the rectangle 0 135 250 550 (x y width height).
cat > "$work/letter.sh" <<SH
set -euo pipefail
cd "$work"
for n in $sizes; do
  "$bin" gui --vault "$keep/\$n" >/dev/null 2>&1 &
  pid=\$!
  W=
  for _ in \$(seq 600); do W=\$(xdotool search --onlyvisible --name '^Ulvo Quillery\$' 2>/dev/null | head -1) && [ -n "\$W" ] && break; sleep 0.1; done
  sleep $settle
  xdotool mousemove --window "\$W" 115 113 click 1
  sleep 1
  "$tool" "\$W" 0 135 250 550 $rounds | sed "s/^/\$n /"
  kill \$pid; wait \$pid 2>/dev/null || true
done
SH
echo "== a letter typed into the sidebar filter, whole process, $rounds rounds a size; load before: $(cat /proc/loadavg)"
xvfb-run -a -s "-screen 0 1280x800x24" bash "$work/letter.sh" > "$work/letter.txt"
echo "load after: $(cat /proc/loadavg)"
cat "$work/letter.txt"
python3 - "$work/letter.txt" <<'PY'
import statistics, sys
rows = {}
for line in open(sys.argv[1]):
    n, *fields = line.split()
    rows.setdefault(int(n), []).append({k: float(v) for k, v in (f.split("=") for f in fields) if k != "letter"})
print("medians (least-most) over the rounds")
print("%7s  %16s  %16s  %18s  %12s" % ("notes", "letter drawn ms", "list shown ms", "CPU until then ms", "list changes"))
for n, rs in sorted(rows.items()):
    cell = lambda k: "%5.0f (%.0f-%.0f)" % (statistics.median(r[k] for r in rs), min(r[k] for r in rs), max(r[k] for r in rs))
    print("%7d  %16s  %16s  %18s  %12s" % (n, cell("letter_ms"), cell("shown_ms"), cell("cpu_ms"), cell("changes")))
PY
