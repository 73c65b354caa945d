#!/usr/bin/env bash
# bench/window_startup.sh [BUILD_DIR]: the window's start-up on a generated 10k-note vault under
# Xvfb: bench_window_startup (in process, start of the window to the first finished frame), then
# the resident memory of a real `ulvo-quillery gui` process two seconds after its start.
# BUILD_DIR defaults to build/release (scripts/build release). Not run in CI.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/common.sh
use_build window_startup "${1:-}" bench/bench_window_startup
bench="$build/bench/bench_window_startup"
notes="${NOTES:-10000}"
window_scratch window_startup

python3 - "$vault/notes" "$notes" <<'PY'
import random, sys
folder, count = sys.argv[1], int(sys.argv[2])
rng = random.Random(7)
words = ["alpha", "beta", "deploy", "runbook", "kernel", "vault", "index", "graph", "link", "sync"]
for i in range(count):
    nid = "n%023d" % i
    body = " ".join(rng.choice(words) for _ in range(rng.randint(40, 200)))
    link = f"[[Note {rng.randrange(count)}]]" if i % 3 == 0 else ""
    with open(f"{folder}/{nid}.md", "w") as f:
        f.write(f"---\nid: {nid}\ntitle: Note {i}\ntags: [t{i % 50}]\nmetas: {{}}\n"
                f"updated: 2026-01-01T00:00:{i % 60:02d}+00:00\n---\n{body} {link}\n")
# One 100 KB note for the steady frame in split view.
body = "\n".join(" ".join(rng.choice(words) for _ in range(12)) for _ in range(1400))
with open(f"{folder}/big-note.md", "w") as f:
    f.write("---\nid: big-note\ntitle: Big note\ntags: []\nmetas: {}\n"
            "updated: 2026-01-01T00:00:00+00:00\n---\n" + body + "\n")
PY
"$bin" index-rebuild --vault "$vault" >/dev/null
set_last_opened "$vault" n00000000000000000000042

echo "== start of the window to the first frame, $notes notes"
QUILLERY_BENCH_VAULT="$vault" xvfb-run -a -s "-screen 0 1280x800x24" "$bench" \
  --benchmark_repetitions=15 --benchmark_report_aggregates_only=true

echo "== one steady frame, $notes notes, a 100 KB note in split view"
QUILLERY_BENCH_VAULT="$vault" "$build/bench/bench_window_frame"

echo "== resident memory of ulvo-quillery gui, 2 s after start"
cat > "$work/rss.sh" <<SH
cd "$work"
"$bin" gui --vault "$vault" >/dev/null 2>&1 &
pid=\$!
sleep 2
grep VmRSS /proc/\$pid/status
kill \$pid
wait \$pid 2>/dev/null || true
SH
xvfb-run -a -s "-screen 0 1280x800x24" bash "$work/rss.sh"
