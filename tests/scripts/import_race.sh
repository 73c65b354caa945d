#!/usr/bin/env bash
# Runs two `import-obsidian` of one folder into one vault at the same moment, many times over.
# Every round must end with exactly one note per source file and an import map that knows each
# of them; a run that meets the other one's lock ends with the lock's error and status 1.
#
#   tests/scripts/import_race.sh <ulvo-quillery binary> [rounds] [source folder]
#
# Without a source folder, a vault-like folder of 150 linked notes is made. Odd rounds start from
# no vault at all (both runs create it), even ones re-import into the vault of the round before.
set -euo pipefail
source "$(dirname "$0")/import_common.sh"
bin="$(realpath "$1")"
rounds="${2:-20}"

scratch_root race
vault="$root/vault"

if [ -n "${3:-}" ]; then
  src="$(realpath "$3")"
else
  src="$root/src"
  linked_sources "$src" 150
fi
# What the import takes from the folder: its markdown files outside .obsidian.
sources="$(find "$src" -name '.obsidian' -prune -o -type f -name '*.md' -print | wc -l)"

fail() {
  echo "round $1: $2" >&2
  exit 1
}

refused=0
for ((round = 1; round <= rounds; round++)); do
  if ((round % 2)); then rm -rf "$vault"; fi
  "$bin" import-obsidian --src "$src" --vault "$vault" >"$root/out1" 2>"$root/err1" &
  one=$!
  "$bin" import-obsidian --src "$src" --vault "$vault" >"$root/out2" 2>"$root/err2" &
  two=$!
  status1=0
  status2=0
  wait "$one" || status1=$?
  wait "$two" || status2=$?
  for n in 1 2; do
    status="status$n"
    if [ "${!status}" -ne 0 ]; then
      [ "$(cat "$root/err$n")" = "Error: another import or repair is running in this vault" ] ||
        fail "$round" "run $n failed otherwise: $(cat "$root/err$n")"
      [ ! -s "$root/out$n" ] || fail "$round" "run $n was refused but printed: $(cat "$root/out$n")"
      refused=$((refused + 1))
    fi
  done
  [ "$status1" -eq 0 ] || [ "$status2" -eq 0 ] || fail "$round" "both runs were refused"
  [ "$(note_count)" -eq "$sources" ] || fail "$round" "$(note_count) notes for $sources sources"
  [ "$(map_count)" -eq "$sources" ] || fail "$round" "$(map_count) map entries for $sources sources"
done
echo "import_race: $rounds rounds of two imports at once, $sources sources, $refused run(s) refused by the lock: one note per source every time"
