#!/usr/bin/env bash
# A user's first minutes in the real window, driven by xdotool on the X server this runs under
# (xvfb-run): start on a vault, Ctrl+N, type, wait for the autosave and find the text in the note
# file; Ctrl+S saves at once; a second launch with --open-id opens that note in the running window;
# the title bar's close button ends the process when minimize-to-tray is off.
# Usage: window_journey.sh BINARY SCRATCH   (HOME is set to SCRATCH/home)
set -u
bin="$1"
scratch="$2"
export HOME="$scratch/home" LIBGL_ALWAYS_SOFTWARE=1
vault="$HOME/vault"
work="$scratch/work"
fail() { echo "FAIL: $*"; xwd -root -silent > "$scratch/fail.xwd" 2>/dev/null;  [ -n "${app:-}" ] && kill "$app" 2>/dev/null; exit 1; }
# Waits up to $1 tenths of a second for the command after it to succeed.
wait_until() { local n="$1"; shift; for _ in $(seq "$n"); do "$@" && return 0; sleep 0.1; done; return 1; }

mkdir -p "$work" "$HOME/.config/ulvo-quillery"
"$bin" init "$vault" >/dev/null || fail "init"
printf -- '---\nid: target\ntitle: Target note\ntags: []\nmetas: {}\nupdated: 2025-01-01T00:00:00+00:00\n---\nThe target.\n' \
  > "$vault/notes/target.md"
printf '{"vault_path": "%s", "minimize_to_tray": false, "global_hotkey": ""}' "$vault" \
  > "$HOME/.config/ulvo-quillery/settings.json"
cd "$work"

"$bin" index-rebuild --vault "$vault" >/dev/null 2>&1 || fail "index"
"$bin" gui --vault "$vault" > "$scratch/gui.out" 2> "$scratch/gui.err" &
app=$!
wid=""
for _ in $(seq 1200); do
  wid=$(xdotool search --name '^Ulvo Quillery$' 2>/dev/null | head -1)
  [ -n "$wid" ] && break
  sleep 0.1
done
[ -n "$wid" ] || fail "no window appeared: $(cat "$scratch/gui.err")"
# The window has opened the vault once it recorded it in the settings' library; then its first
# frames need a moment more on a loaded machine.
wait_until 1200 grep -q '"vaults": \[$' "$HOME/.config/ulvo-quillery/settings.json" || fail "the window never opened the vault"
sleep 3

new_note() { ls "$vault/notes" | grep -v '^target.md$' | head -1; }
has_new_note() { test -n "$(new_note)"; }
xdotool key --clearmodifiers ctrl+n
wait_until 600 has_new_note || fail "Ctrl+N made no note file"
note="$vault/notes/$(new_note)"
echo "created $(basename "$note")"
sleep 0.5
xdotool type --delay 20 '# Journey'
xdotool key Return
xdotool type --delay 20 'typed by xdotool'
# The autosave comes 2 s after the first change.
wait_until 600 grep -q 'typed by xdotool' "$note" || fail "the autosave did not write the typed text: $(cat "$note")"
echo "autosaved"

xdotool type --delay 20 ' and saved'
xdotool key --clearmodifiers ctrl+s
wait_until 15 grep -q 'typed by xdotool and saved' "$note" || fail "Ctrl+S did not save at once"
echo "saved with ctrl+s"

# A second launch hands its note over to the running window and ends.
timeout 120 "$bin" gui --vault "$vault" --open-id target > "$scratch/second.out" 2>&1 || fail "second launch: $(cat "$scratch/second.out")"
wait_until 600 grep -q '"last_opened_note_id": "target"' "$vault/.ulvo-quillery/meta.json" ||
  fail "the running window did not open the note: $(cat "$vault/.ulvo-quillery/meta.json")"
grep -q 'The target.' "$vault/notes/target.md" || fail "the opened note's file changed: $(cat "$vault/notes/target.md")"
kill -0 "$app" 2>/dev/null || fail "the first window ended"
echo "second launch opened the note"

# The close button: the rightmost of the title bar's buttons.
eval "$(xdotool getwindowgeometry --shell "$wid")"
xdotool mousemove --window "$wid" $((WIDTH - 8 - 23)) 20
sleep 0.3
xdotool click 1
for _ in $(seq 600); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
kill -0 "$app" 2>/dev/null && fail "the close button did not end the process"
wait "$app"
status=$?
[ "$status" = 0 ] || fail "the window ended with status $status: $(cat "$scratch/gui.err")"
echo "closed with the close button"
echo "JOURNEY OK"
