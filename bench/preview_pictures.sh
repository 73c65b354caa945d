#!/usr/bin/env bash
# bench/preview_pictures.sh [BUILD_DIR]: a note with six PNGs of 7300 x 5470 pixels (just under the
# 40-megapixel limit) opened in split view in a real window under Xvfb: the window thread's frames
# while the pictures decode, and resident memory. BUILD_DIR defaults to build/release. Not run in CI.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/common.sh
use_build preview_pictures "${1:-}" bench/bench_preview_pictures
bench="$build/bench/bench_preview_pictures"
window_scratch preview_pictures

mkdir -p "$vault/img"
python3 - "$vault" <<'PY'
import struct, sys, zlib
vault = sys.argv[1]
w, h = 7300, 5470
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
for k in range(1, 7):
    # Diagonal bands of colour, a different slant per picture: rows are slices of one long run.
    run = bytes((i * k // 3) & 0xFF for i in range(3 * w + 3 * 1024))
    raw = b"".join(b"\0" + run[(3 * y * k) % 3072:(3 * y * k) % 3072 + 3 * w] for y in range(h))
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b"")
    with open(f"{vault}/img/p{k}.png", "wb") as f:
        f.write(png)
body = "# Six large pictures\n\n" + "\n".join(f"![Picture {k}](img/p{k}.png)" for k in range(1, 7)) + "\n"
with open(f"{vault}/notes/pictures-note.md", "w") as f:
    f.write("---\nid: pictures-note\ntitle: Pictures\ntags: []\nmetas: {}\n"
            "updated: 2026-01-01T00:00:00+00:00\n---\n" + body)
PY
ls -l "$vault/img"
"$bin" index-rebuild --vault "$vault" >/dev/null
runs_apart 3 "$bench"
