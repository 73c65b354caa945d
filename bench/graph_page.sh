#!/usr/bin/env bash
# bench/graph_page.sh [BUILD_DIR [OTHER_BUILD_DIR]]: the link-graph page in a real `ulvo-quillery gui` process under
# Xvfb (software GL) on a generated vault of NOTES notes (default 10000) with about five links a
# note and few unlinked notes. Opens the page through the palette, waits until the process is
# quiet again, then prints the whole process's resident memory (now and its peak) and its CPU
# (the scheduler's nanoseconds of every thread) over IDLE seconds (default 60) with the page
# open, the pointer resting on the canvas and nothing moving. BUILD_DIR defaults to build/release (scripts/build release); with OTHER_BUILD_DIR the
# same is measured for that build on the same vault right after (e.g. a build of another commit).
# Not run in CI.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/common.sh
repo="$PWD"
use_build graph_page "${1:-}"
others=()
[ -n "${2:-}" ] && others=("$(realpath "$2")/app/ulvo-quillery")
notes="${NOTES:-10000}"
idle="${IDLE:-60}"
window_scratch graph_page xdotool

python3 - "$vault/notes" "$notes" <<'PY'
import random, sys
folder, count = sys.argv[1], int(sys.argv[2])
rng = random.Random(11)
words = ["alpha", "beta", "deploy", "runbook", "kernel", "vault", "index", "graph", "link", "sync"]
for i in range(count):
    nid = "n%07d" % i
    # About five links a note; one note in fifty links nowhere.
    links = [] if i % 50 == 7 else [f"[[Note {rng.randrange(count)}]]" for _ in range(5)]
    body = " ".join(rng.choice(words) for _ in range(30)) + " " + " ".join(links)
    with open(f"{folder}/{nid}.md", "w") as f:
        f.write(f"---\nid: {nid}\ntitle: Note {i}\ntags: [t{i % 40}]\nmetas: {{}}\n"
                f"updated: 2026-01-01T00:00:00+00:00\n---\n{body}\n")
PY
"$bin" index-rebuild --vault "$vault" >/dev/null

cat > "$work/run.sh" <<'SH'
set -euo pipefail
bin="$1"; vault="$2"; idle="$3"
source "$4/bench/common.sh"
"$bin" gui --vault "$vault" >/dev/null 2>&1 &
pid=$!
for _ in $(seq 600); do W=$(xdotool search --onlyvisible --name "^Ulvo Quillery\$" 2>/dev/null | head -1) && [ -n "$W" ] && break; sleep 0.1; done
ticks() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
kb() { awk -v f="$1:" '$1 == f {print $2}' "/proc/$pid/status"; }
# Quiet: less than 5% of a core over two seconds in a row.
settle() {
  local quiet=0 t0 t1
  for _ in $(seq 300); do
    t0=$(ticks); sleep 1; t1=$(ticks)
    if [ $((t1 - t0)) -lt 5 ]; then quiet=$((quiet + 1)); else quiet=0; fi
    [ $quiet -ge 2 ] && return 0
  done
  echo "graph_page: the process never became quiet" >&2
}
settle
echo "before the page: RSS $(( $(kb VmRSS) / 1024 )) MB"
s0=$(date +%s.%N)
xdotool mousemove 640 420 key ctrl+k sleep 0.5 type "Toggle link graph"
sleep 0.5
xdotool key Return
settle
s1=$(date +%s.%N)
echo "page open and quiet after $(python3 -c "print('%.1f' % ($s1 - $s0))") s: RSS $(( $(kb VmRSS) / 1024 )) MB, peak $(( $(kb VmHWM) / 1024 )) MB"
sched_snapshot $pid > a.txt; s0=$(date +%s.%N); sleep "$idle"; sched_snapshot $pid > b.txt; s1=$(date +%s.%N)
echo "at rest with the page open: $(sched_share a.txt b.txt "$(python3 -c "print($s1 - $s0)")")"
echo "then: RSS $(( $(kb VmRSS) / 1024 )) MB"
kill $pid; wait $pid 2>/dev/null || true
SH
for b in "$bin" "${others[@]}"; do
  echo "== graph page, $notes notes, $b (load $(cut -d' ' -f1-3 /proc/loadavg))"
  (cd "$work" && xvfb-run -a -s "-screen 0 1280x800x24" bash "$work/run.sh" "$b" "$vault" "$idle" "$repo")
  echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
done
