#!/usr/bin/env bash
# Kills `import-obsidian` at random moments and runs it again, many times over. Every round must
# end with exactly one note per source file, an import map that knows each of them, and no
# temporary file left in the notes folder.
#
#   tests/scripts/import_kill.sh <ulvo-quillery binary> [rounds] [sources]
#
# A killed import's temporary files are named as a batch's: the re-run, which holds the vault's
# import lock, removes them whatever their age.
set -euo pipefail
source "$(dirname "$0")/import_common.sh"
bin="$(realpath "$1")"
rounds="${2:-50}"
sources="${3:-120}"

scratch_root kill
src="$root/src"
vault="$root/vault"

# A source vault: notes in a few folders that link to each other, and template placeholders.
linked_sources "$src" "$sources" $'created: {{date}}\n'
printf 'not a note' >"$src/picture.png"

temp_count() { find "$vault/notes" -name '.*.tmp' | wc -l; }

run_import() { "$bin" import-obsidian --src "$src" --vault "$vault" >/dev/null 2>"$root/err"; }

# How long one whole import takes here: kills are spread over that time.
start=$(date +%s%N)
run_import
span_ms=$((($(date +%s%N) - start) / 1000000 + 20))

fail() {
  echo "round $1: $2" >&2
  exit 1
}

for ((round = 1; round <= rounds; round++)); do
  if ((round % 2)); then
    rm -rf "$vault" # a fresh import: every note is new
  else
    # A re-import with half the sources changed: those notes are rewritten.
    for ((i = round % 2; i < sources; i += 2)); do echo "edit $round" >>"$src/Area$((i % 4))/N$i.md"; done
  fi
  delay_ms=$((RANDOM % span_ms))
  "$bin" import-obsidian --src "$src" --vault "$vault" >/dev/null 2>&1 &
  pid=$!
  sleep "$(printf '%d.%03d' $((delay_ms / 1000)) $((delay_ms % 1000)))"
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true

  run_import || fail "$round" "the re-run failed: $(cat "$root/err")"
  [ "$(note_count)" -eq "$sources" ] || fail "$round" "$(note_count) notes for $sources sources (killed after ${delay_ms} ms)"
  [ "$(map_count)" -eq "$sources" ] || fail "$round" "$(map_count) map entries for $sources sources"
  [ "$(temp_count)" -eq 0 ] || fail "$round" "$(temp_count) temporary files left"
done
echo "import_kill: $rounds rounds, $sources sources, kills spread over ${span_ms} ms: one note per source every time"
