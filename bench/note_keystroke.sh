#!/usr/bin/env bash
# bench/note_keystroke.sh [BUILD_DIR]: the window thread's CPU per key typed into a 2 KB and a
# 1 MB note in split view, in a real `ulvo-quillery gui` process under Xvfb (software GL), typed
# with xdotool. The thread's CPU while typing, less its idle rate over the same time, divided by
# the keys. BUILD_DIR defaults to build/release. Not run in CI.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/common.sh
repo="$PWD"
use_build note_keystroke "${1:-}"
keys="${KEYS:-150}"
window_scratch note_keystroke xdotool

python3 - "$vault/notes" <<'PY'
import sys
folder = sys.argv[1]
line = "a line of ordinary words about [[Note 3]] and a #tag, and some more words here\n"
for nid, size in (("small-note", 2 << 10), ("large-note", 1 << 20)):
    body = "# Heading\n\n"
    i = 0
    while len(body) < size:
        body += ("## Section %d\n" % i) if i % 40 == 39 else line
        i += 1
    with open(f"{folder}/{nid}.md", "w") as f:
        f.write(f"---\nid: {nid}\ntitle: {nid}\ntags: []\nmetas: {{}}\n"
                f"updated: 2026-01-01T00:00:00+00:00\n---\n{body}")
for i in range(200):
    with open(f"{folder}/n{i:05d}.md", "w") as f:
        f.write(f"---\nid: n{i:05d}\ntitle: Note {i}\ntags: []\nmetas: {{}}\n"
                f"updated: 2026-01-01T00:00:00+00:00\n---\nbody of note {i}\n")
PY
"$bin" index-rebuild --vault "$vault" >/dev/null

cat > "$work/run.sh" <<'SH'
set -euo pipefail
bin="$1"; vault="$2"; note="$3"; keys="$4"
source "$5/bench/common.sh"
set_last_opened "$vault" "$note"
"$bin" gui --vault "$vault" >/dev/null 2>&1 &
pid=$!
for _ in $(seq 600); do W=$(xdotool search --onlyvisible --name "^Ulvo Quillery\$" 2>/dev/null | head -1) && [ -n "$W" ] && break; sleep 0.1; done
sleep 3
ticks() { awk '{print $14 + $15}' "/proc/$pid/task/$pid/stat"; }
xdotool mousemove 300 420 click 1 sleep 0.5 key ctrl+End sleep 1
t0=$(ticks); s0=$(date +%s.%N); sleep 3; t1=$(ticks); s1=$(date +%s.%N)
xdotool type --delay 25 "$(python3 -c "print(('abcdefg ' * 100)[:$keys])")"
sleep 1
t2=$(ticks); s2=$(date +%s.%N)
sleep 4  # the autosave, outside the measured time
kill $pid; wait $pid 2>/dev/null || true
grep -q "abcdefg" "$vault"/notes/"$note".md || echo "$note: the keys did not reach the note" >&2
python3 -c "
hz=100; idle=($t1-$t0)/hz/($s1-$s0); busy=($t2-$t1)/hz; secs=$s2-$s1
print('$note: %.2f ms CPU per key (window thread; idle %.1f%% of a core taken off)' % ((busy-idle*secs)*1000/$keys, idle*100))"
SH
for note in small-note large-note; do
  (cd "$work" && xvfb-run -a -s "-screen 0 1280x800x24" bash "$work/run.sh" "$bin" "$vault" "$note" "$keys" "$repo")
done
