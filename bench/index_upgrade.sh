#!/usr/bin/env bash
# bench/index_upgrade.sh [BUILD_DIR]: the one-time upgrade of an index an earlier version wrote (its
# full-text table without the prefix indexes) on the benchmarks' generated vault (bench/vault_gen.hpp)
# of NOTES notes (default 100000). The index is made by `index-rebuild`, its full-text table written
# again in the earlier form by sqlite3 and the file compacted; then the first command that opens it
# (`search`, which upgrades the table and gives the freed pages back) is timed by /usr/bin/time (wall,
# CPU, peak memory), and the file's size is given before, after, and as the fresh rebuild made it.
# BUILD_DIR defaults to build/release (scripts/build release). Not run in CI.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/common.sh
use_build index_upgrade "${1:-}" bench/bench_make_vault
need_tools index_upgrade /usr/bin/time sqlite3
notes="${NOTES:-100000}"

scratch_vault "$bin"
rm -rf "$vault"
"$build/bench/bench_make_vault" "$vault" "$notes"
"$bin" index-rebuild --vault "$vault" >/dev/null
db="$vault/.ulvo-quillery/index.db"
fresh="$(stat -c %s "$db")"
sqlite3 "$db" >/dev/null <<'SQL'
CREATE VIRTUAL TABLE notes_fts_earlier USING fts5(note_id UNINDEXED, title, body, tokenize='unicode61');
INSERT INTO notes_fts_earlier (rowid, note_id, title, body) SELECT rowid, note_id, title, body FROM notes_fts;
DROP TABLE notes_fts;
ALTER TABLE notes_fts_earlier RENAME TO notes_fts;
PRAGMA user_version = 0;
VACUUM;
PRAGMA wal_checkpoint(TRUNCATE);
SQL
earlier="$(stat -c %s "$db")"
load="$(cut -d' ' -f1-3 /proc/loadavg)"
report="$( { /usr/bin/time -v "$bin" search "the" --vault "$vault" >/dev/null; } 2>&1 )"
after="$(stat -c %s "$db")"
[ "$(sqlite3 "$db" 'PRAGMA user_version')" = 1 ] || { echo "index_upgrade: the index was not upgraded" >&2; exit 1; }
field() { sed -n "s/.*$1: //p" <<<"$report"; }
mb() { awk -v b="$1" 'BEGIN { printf "%.1f", b / 1048576 }'; }
echo "notes: $notes   load (1/5/15 min) at the start: $load"
echo "first open (upgrade and compaction): wall $(field 'Elapsed (wall clock) time (h:mm:ss or m:ss)')," \
  "user $(field 'User time (seconds)') s, system $(field 'System time (seconds)') s," \
  "peak RSS $(awk -v k="$(field 'Maximum resident set size (kbytes)')" 'BEGIN { printf "%.1f", k / 1024 }') MB"
echo "index file: fresh $(mb "$fresh") MB, earlier form $(mb "$earlier") MB, after the upgrade $(mb "$after") MB"
