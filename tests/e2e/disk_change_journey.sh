#!/usr/bin/env bash
# Another program writes the open note, in the real window driven by xdotool (under xvfb-run):
# with no unsaved edits the window takes the new text in, so the next typed key saves both; with
# unsaved edits the autosave stops, and Ctrl+S asks "Changed on disk" (screenshot taken);
# Escape cancels and leaves the other program's text on disk.
# Usage: disk_change_journey.sh BINARY SCRATCH   (HOME is set to SCRATCH/home)
set -u
bin="$1"
scratch="$2"
export HOME="$scratch/home" LIBGL_ALWAYS_SOFTWARE=1
vault="$HOME/vault"
note="$vault/notes/target.md"
shots="${QUILLERY_SHOTS:-$scratch}"
fail() { echo "FAIL: $*"; import -window root "$scratch/fail.png" 2>/dev/null; [ -n "${app:-}" ] && kill "$app" 2>/dev/null; exit 1; }
wait_until() { local n="$1"; shift; for _ in $(seq "$n"); do "$@" && return 0; sleep 0.1; done; return 1; }

mkdir -p "$scratch/work" "$HOME/.config/ulvo-quillery" "$shots"
"$bin" init "$vault" >/dev/null || fail "init"
printf -- '---\nid: target\ntitle: Target note\ntags: []\nmetas: {}\nupdated: 2025-01-01T00:00:00+00:00\n---\nThe target.\n' > "$note"
printf '{"vault_path": "%s", "minimize_to_tray": false, "global_hotkey": ""}' "$vault" \
  > "$HOME/.config/ulvo-quillery/settings.json"
cd "$scratch/work"
"$bin" index-rebuild --vault "$vault" >/dev/null 2>&1 || fail "index"
"$bin" gui --vault "$vault" --open-id target > "$scratch/gui.out" 2> "$scratch/gui.err" &
app=$!
wid=""
for _ in $(seq 200); do
  wid=$(xdotool search --name '^Ulvo Quillery$' 2>/dev/null | head -1)
  [ -n "$wid" ] && break
  sleep 0.1
done
[ -n "$wid" ] || fail "no window appeared: $(cat "$scratch/gui.err")"
wait_until 300 grep -q '"last_opened_note_id": "target"' "$vault/.ulvo-quillery/meta.json" || fail "the note was not opened"
sleep 3

# Another editor appends a line while the buffer is clean: the window takes it in.
echo 'Line from another editor.' >> "$note"
sleep 2
xdotool type --delay 20 'Mine1'
wait_until 80 grep -q 'Mine1' "$note" || fail "the autosave did not write the typed text: $(cat "$note")"
grep -q 'Line from another editor.' "$note" || fail "the other editor's line was lost: $(cat "$note")"
echo "took in the outside line"

# Unsaved edits when another program writes: nothing is overwritten.
xdotool type --delay 20 'Mine2'
echo 'Second outside line.' >> "$note"
sleep 4
grep -q 'Mine2' "$note" && fail "the autosave overwrote the other program's text: $(cat "$note")"
grep -q 'Second outside line.' "$note" || fail "the other program's line is gone: $(cat "$note")"
echo "autosave stopped"
xdotool key --clearmodifiers ctrl+s
sleep 1.5
import -window root "$shots/changed-on-disk.png" || fail "screenshot"
xdotool key Escape
sleep 1
grep -q 'Mine2' "$note" && fail "Cancel wrote the buffer: $(cat "$note")"
grep -q 'Second outside line.' "$note" || fail "Cancel lost the other program's line: $(cat "$note")"
kill -0 "$app" 2>/dev/null || fail "the window ended: $(cat "$scratch/gui.err")"
kill "$app"
wait "$app" 2>/dev/null
echo "JOURNEY OK"
