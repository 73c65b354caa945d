#!/usr/bin/env bash
# bench/cli_startup.sh [BINARY]: times whole ulvo-quillery processes with hyperfine.
#   1. `ulvo-quillery --help` (start-up cost of the command line alone)
#   2. `ulvo-quillery search` with a two-word query on a generated 10k-note vault, against the
#      sqlite3 shell running the same full-text query (snippet + bm25) on the same index file.
# BINARY defaults to the release build (scripts/build release). Not run in CI.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/common.sh
bin="$(realpath "${1:-build/release/app/ulvo-quillery}")"
notes="${NOTES:-10000}"
need_tools cli_startup hyperfine sqlite3 python3
[ -x "$bin" ] || { echo "cli_startup: no executable at $bin (run scripts/build release)" >&2; exit 1; }

scratch_vault "$bin"
python3 - "$vault/notes" "$notes" <<'PY'
import random, sys
folder, count = sys.argv[1], int(sys.argv[2])
rng = random.Random(7)
words = ["alpha", "beta", "gamma", "delta", "deploy", "runbook", "kernel", "vault", "index", "query",
         "note", "graph", "link", "tag", "meta", "search", "sync", "cache", "queue", "shard"]
filler = ["w%03d" % i for i in range(2000)]
for i in range(count):
    nid = "n%023d" % i
    body = []
    for _ in range(rng.randint(40, 200)):
        body.append(rng.choice(words) if rng.random() < 0.05 else rng.choice(filler))
    with open(f"{folder}/{nid}.md", "w") as f:
        f.write(f"---\nid: {nid}\ntitle: Note {i} {rng.choice(words)}\ntags: []\nmetas: {{}}\n"
                f"updated: 2026-01-01T00:00:{i % 60:02d}+00:00\n---\n{' '.join(body)}\n")
PY
"$bin" index-rebuild --vault "$vault" >/dev/null

sql="SELECT nf.id, nf.title, nf.path, nf.updated_at, snippet(notes_fts, 2, '**', '**', '…', 32) \
FROM notes_fts f JOIN note_files nf ON nf.id = f.note_id \
WHERE notes_fts MATCH '\"deploy\"* AND \"runbook\"*' AND nf.deleted_at IS NULL \
ORDER BY bm25(notes_fts) LIMIT 20"

hits="$("$bin" search 'deploy runbook' --vault "$vault" | grep -c '^n0')"
echo "search 'deploy runbook' finds $hits hits (20 at most)"

medians() {
  python3 - "$1" <<'PY'
import json, sys
for r in json.load(open(sys.argv[1]))["results"]:
    print(f"median {r['median'] * 1000:7.2f} ms  {r['command'][:60]}")
PY
}

echo "== start-up: --help"
hyperfine -N --warmup 20 --runs 300 --export-json "$work/help.json" "$bin --help"
echo "== search 'deploy runbook' on $notes notes vs the sqlite3 shell"
hyperfine -N --warmup 5 --runs 100 --export-json "$work/search.json" \
  "$bin search 'deploy runbook' --vault $vault" \
  "sqlite3 $vault/.ulvo-quillery/index.db \"$sql\""
echo "== medians"
medians "$work/help.json"
medians "$work/search.json"
