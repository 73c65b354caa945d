#!/usr/bin/env bash
# bench/first_frame.sh [BUILD_DIR]: time to the first drawn frame of `ulvo-quillery gui` on
# generated vaults of 1k, 10k and 100k notes (5 wiki links a note, six folders, the window
# reopening a note), beside a bare Dear ImGui + GLFW window built from the same toolkit sources
# (bench_bare_window), both started as whole processes the same way under one Xvfb and timed
# from outside by bench_first_frame (exec to the first pixels the process draws into its window,
# and the CPU time of all its threads by then). The two alternate, A B A B ..., after a warm-up
# of each; the ratio is taken pair by pair. Not run in CI.
#   NOTES="1000 10000 100000"  vault sizes
#   ROUNDS=9                   counted pairs per size
#   VAULTS=DIR                 keep the generated vaults in DIR/NOTES (made once, reused later)
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/common.sh
use_build first_frame "${1:-}" bench/bench_bare_window bench/bench_first_frame
peer="$build/bench/bench_bare_window"
timer="$build/bench/bench_first_frame"
sizes="${NOTES:-1000 10000 100000}"
rounds="${ROUNDS:-9}"
window_scratch first_frame
keep="${VAULTS:-$work/vaults}"
mkdir -p "$keep"
keep="$(realpath "$keep")"

# make_vault N: a vault of N notes at $keep/N with its index built and a note to reopen.
make_vault() {
  local n="$1" v="$keep/$1"
  [ -f "$v/.complete" ] && return
  rm -rf "$v"
  "$bin" init "$v" >/dev/null
  python3 - "$v/notes" "$n" <<'PY'
import os, random, sys
folder, count = sys.argv[1], int(sys.argv[2])
rng = random.Random(42)
syl = ["ka", "lo", "mi", "ren", "sa", "to", "vel", "qu", "dor", "fin", "ga", "hul"]
words = [a + b + c for a in syl for b in syl for c in ["", "n", "s", "ra"]]
subfolders = ["", "Projects", "Projects/Active", "Archive/2024", "Daily", "Reference"]
for s in subfolders:
    os.makedirs(os.path.join(folder, s), exist_ok=True)
titles = ["Note %d %s" % (i, rng.choice(words)) for i in range(count)]
for i in range(count):
    nid = "n%023d" % i
    out = []
    for w in range(300):
        out.append(rng.choice(words))
        if w % 50 == 49:
            out.append("[[%s]]" % titles[rng.randrange(count)])
        out.append(".\n" if w % 12 == 11 else " ")
    metas = "metas:\n  status: %s\n" % rng.choice(words) if i % 3 == 0 else "metas: {}\n"
    path = os.path.join(folder, subfolders[i % len(subfolders)], nid + ".md")
    with open(path, "w") as f:
        f.write("---\nid: %s\ntitle: %s\ntags: [%s, %s]\n%s"
                "updated: 2025-%02d-%02dT%02d:00:00+00:00\n---\n%s"
                % (nid, titles[i], rng.choice(words), rng.choice(words), metas,
                   1 + i % 12, 1 + i % 28, i % 24, "".join(out)))
PY
  "$bin" index-rebuild --vault "$v" >/dev/null
  set_last_opened "$v" n00000000000000000000042
  touch "$v/.complete"
}

for n in $sizes; do make_vault "$n"; done

cat > "$work/pairs.sh" <<SH
set -euo pipefail
cd "$work"
for n in $sizes; do
  v="$keep/\$n"
  "$timer" "$peer" >/dev/null; "$timer" "$bin" gui --vault "\$v" >/dev/null  # warm-up
  for r in \$(seq $rounds); do
    echo "\$n peer \$("$timer" "$peer")"
    echo "\$n app \$("$timer" "$bin" gui --vault "\$v")"
  done
done
SH
echo "== first drawn frame, whole processes, $rounds pairs a size; load: $(cat /proc/loadavg)"
xvfb-run -a -s "-screen 0 1280x800x24" bash "$work/pairs.sh" > "$work/pairs.txt"
python3 - "$work/pairs.txt" <<'PY'
import statistics, sys
rows = {}
for line in open(sys.argv[1]):
    n, who, wall, cpu = line.split()
    rows.setdefault(int(n), {}).setdefault(who, []).append(
        (float(wall.split("=")[1]), float(cpu.split("=")[1])))
print("%7s  %22s  %22s  %18s" % ("notes", "app wall / cpu ms", "peer wall / cpu ms", "app/peer wall"))
for n in sorted(rows):
    app, peer = rows[n]["app"], rows[n]["peer"]
    med = lambda xs: statistics.median(xs)
    ratios = sorted(a[0] / p[0] for a, p in zip(app, peer))
    print("%7d  %10.0f / %9.0f  %10.0f / %9.0f  %6.2f (%.2f-%.2f)" % (
        n, med([a[0] for a in app]), med([a[1] for a in app]),
        med([p[0] for p in peer]), med([p[1] for p in peer]),
        med(ratios), ratios[0], ratios[-1]))
PY
