#!/usr/bin/env bash
# bench/huge_note.sh [BUILD_DIR]: a 50 MB note of 700,000 lines in split view, in a real
# `ulvo-quillery gui` process under Xvfb (software GL). The window starts on the note (its last
# opened one); against the same start on a 2 KB note: the time until the window is on screen, until
# its first frame (the note in it) is drawn (bench_first_frame, from outside, runs of their own:
# FIRST_FRAME_RUNS, default 3, median) and until the window thread has drawn the note and gone quiet, the thread's CPU until then, and the
# resident memory then (VmRSS) and at its highest (VmHWM). Then keys typed with xdotool: the
# window thread's CPU per key, less its idle rate over the same time, and the resident memory
# sampled while typing and 3, 6 and 9 s after the last key (the autosave and the indexing of the
# saved note run then). BUILD_DIR defaults to build/release. Not run in CI.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/common.sh
repo="$PWD"
use_build huge_note "${1:-}" bench/bench_first_frame
keys="${KEYS:-40}"
window_scratch huge_note xdotool

python3 - "$vault/notes" <<'PY'
import sys
folder = sys.argv[1]
words = "alpha beta deploy runbook kernel vault index graph link sync words ordinary".split()
def body_of(size, line_bytes):
    out, n, i, w = ["# Heading\n\n"], 11, 0, 0
    while n < size:
        if i % 40 == 39:
            l = "## Section %d\n" % i
        else:
            l = ""
            while len(l) < line_bytes - 20:
                l += words[w % len(words)]
                w += 1
                l += " [[Note 3]] " if w % 17 == 0 else " #tag " if w % 23 == 0 else " "
            l += "\n"
        out.append(l)
        n += len(l)
        i += 1
    return "".join(out)
for nid, size, line in (("small-note", 2 << 10, 100), ("huge-note", 50 << 20, 90)):
    with open(f"{folder}/{nid}.md", "w") as f:
        f.write(f"---\nid: {nid}\ntitle: {nid}\ntags: []\nmetas: {{}}\n"
                f"updated: 2026-01-01T00:00:00+00:00\n---\n" + body_of(size, line))
for i in range(200):
    with open(f"{folder}/n{i:05d}.md", "w") as f:
        f.write(f"---\nid: n{i:05d}\ntitle: Note {i}\ntags: []\nmetas: {{}}\n"
                f"updated: 2026-01-01T00:00:00+00:00\n---\nbody of note {i}\n")
PY
"$bin" index-rebuild --vault "$vault" >/dev/null
echo "huge-note: $(wc -c < "$vault/notes/huge-note.md") bytes, $(wc -l < "$vault/notes/huge-note.md") lines"

cat > "$work/run.sh" <<'SH'
set -euo pipefail
bin="$1"; vault="$2"; note="$3"; keys="$4"; work="$PWD"
source "$5/bench/common.sh"
set_last_opened "$vault" "$note"
now() { date +%s.%N; }
s0=$(now)
"$bin" gui --vault "$vault" >/dev/null 2>&1 &
pid=$!
ticks() { awk '{print $14 + $15}' "/proc/$pid/task/$pid/stat"; }
for _ in $(seq 1200); do W=$(xdotool search --onlyvisible --name "^Ulvo Quillery\$" 2>/dev/null | head -1) && [ -n "$W" ] && break; sleep 0.05; done
s_win=$(now)
# Quiet: the window thread's CPU time has not moved for a second (idle frames come 4 a second
# and cost well under a tick each).
last=$(ticks); s_last=$(now); still=0
while [ "$still" -lt 20 ]; do
  sleep 0.05
  t=$(ticks)
  if [ "$t" != "$last" ] && [ $((t - last)) -gt 1 ]; then s_last=$(now); still=0; else still=$((still + 1)); fi
  last=$t
done
busy_ticks=$(ticks)
rss=$(awk '/VmRSS/ {print $2}' /proc/$pid/status); hwm=$(awk '/VmHWM/ {print $2}' /proc/$pid/status)
python3 -c "print('$note: window on screen %.2f s, drawn and quiet %.2f s after start; window thread CPU %.2f s; RSS %.0f MiB, peak %.0f MiB' % ($s_win-$s0, $s_last-$s0, $busy_ticks/100, $rss/1024, $hwm/1024))"
# Keys at the end of a line in the middle of the body.
xdotool mousemove 300 420 click 1 sleep 0.5 key End sleep 1
t0=$(ticks); a0=$(now); sleep 3; t1=$(ticks); a1=$(now)
# Resident memory while typing, every half second, taken by a sampler beside xdotool.
rss_kib() { awk '/VmRSS/ {print $2}' "/proc/$pid/status" 2>/dev/null || echo 0; }
( while :; do rss_kib; sleep 0.5; done ) > "$work/typing_rss" &
sampler=$!
xdotool type --delay 100 "$(python3 -c "print(('abcdefg ' * 100)[:$keys])")"
kill $sampler; wait $sampler 2>/dev/null || true
a_typed=$(now)
sleep 1
t2=$(ticks); a2=$(now)
rss=$(awk '/VmRSS/ {print $2}' /proc/$pid/status); hwm=$(awk '/VmHWM/ {print $2}' /proc/$pid/status)
python3 -c "
hz=100; idle=($t1-$t0)/hz/($a1-$a0); busy=($t2-$t1)/hz; secs=$a2-$a1
print('$note: %.1f ms CPU per key (window thread; idle %.1f%% of a core taken off); after typing RSS %.0f MiB, peak %.0f MiB' % ((busy-idle*secs)*1000/$keys, idle*100, $rss/1024, $hwm/1024))"
# Then 3, 6 and 9 s after the last key, while the autosave and the indexing behind it run.
after=""
for at in 3 6 9; do
  sleep "$(python3 -c "print(max(0.0, $a_typed + $at - $(now)))")"
  after="$after $(rss_kib)"
done
hwm=$(awk '/VmHWM/ {print $2}' /proc/$pid/status)
kill $pid; wait $pid 2>/dev/null || true
python3 - "$work/typing_rss" "$after" "$hwm" <<PY
import sys
typing = [int(x) for x in open(sys.argv[1]).read().split() if int(x) > 0]
after = [int(x) for x in sys.argv[2].split()]
print('$note: RSS while typing (every 0.5 s) %s MiB, highest %.0f MiB; 3/6/9 s after typing %s MiB; peak %.0f MiB'
      % (' '.join('%.0f' % (k / 1024) for k in typing), max(typing) / 1024,
         '/'.join('%.0f' % (k / 1024) for k in after), int(sys.argv[3]) / 1024))
PY
SH
cat > "$work/first.sh" <<'SH'
set -euo pipefail
timer="$1"; bin="$2"; vault="$3"; note="$4"; runs="$5"
source "$6/bench/common.sh"
set_last_opened "$vault" "$note"
for _ in $(seq "$runs"); do "$timer" "$bin" gui --vault "$vault" 2>/dev/null | grep first_frame_ms; done |
  python3 -c "
import sys, statistics
rows = [dict(kv.split('=') for kv in line.split()) for line in sys.stdin]
w = [float(r['first_frame_ms']) for r in rows]; c = [float(r['cpu_ms']) for r in rows]
print('$note: first frame drawn %.2f s after start (median of %d: %s; CPU of all threads %.2f s)' % (
    statistics.median(w) / 1000, len(w), ' '.join('%.2f' % (x / 1000) for x in w), statistics.median(c) / 1000))"
SH
runs="${FIRST_FRAME_RUNS:-3}"
for note in small-note huge-note; do
  (cd "$work" && xvfb-run -a -s "-screen 0 1280x800x24" bash "$work/first.sh" "$build/bench/bench_first_frame" "$bin" "$vault" "$note" "$runs" "$repo")
done
for note in small-note huge-note; do
  (cd "$work" && xvfb-run -a -s "-screen 0 1280x800x24" bash "$work/run.sh" "$bin" "$vault" "$note" "$keys" "$repo")
done
