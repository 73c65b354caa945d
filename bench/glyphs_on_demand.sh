#!/usr/bin/env bash
# bench/glyphs_on_demand.sh [BUILD_DIR]: a note of 2,000 distinct CJK characters (and the same
# note in Latin letters) opened in split view in a real window under Xvfb: frames while the glyphs
# arrive, the steady frame after, resident memory. BUILD_DIR defaults to build/release. Not run in CI.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/common.sh
use_build glyphs_on_demand "${1:-}" bench/bench_glyphs_on_demand
bench="$build/bench/bench_glyphs_on_demand"
window_scratch glyphs_on_demand

python3 - "$vault/notes" <<'PY'
import random, sys
folder = sys.argv[1]
rng = random.Random(7)
cjk = [chr(0x4E00 + i * 7) for i in range(2000)]  # 2,000 distinct ideographs
rng.shuffle(cjk)
latin = "abcdefghijklmnopqrstuvwxyz"
def note(nid, title, lines):
    with open(f"{folder}/{nid}.md", "w") as f:
        f.write(f"---\nid: {nid}\ntitle: {title}\ntags: []\nmetas: {{}}\n"
                f"updated: 2026-01-01T00:00:00+00:00\n---\n" + "\n".join(lines) + "\n")
note("cjk-note", "CJK note", ["".join(cjk[i:i + 50]) for i in range(0, 2000, 50)])
note("latin-note", "Latin note", ["".join(rng.choice(latin) for _ in range(50)) for _ in range(40)])
PY
"$bin" index-rebuild --vault "$vault" >/dev/null
runs_apart 3 "$bench"
