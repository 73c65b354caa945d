#!/usr/bin/env bash
# A user's first minutes in the real window, driven by xdotool on the X server this runs under
# (a private Xvfb): start on a vault, Ctrl+N, type, wait for the autosave and find the text in the note
# file; Ctrl+S saves, held and as a zero-length tap; a second launch with --open-id opens
# that note in the running window; the title bar's close button ends the process when
# minimize-to-tray is off.
# Usage: window_journey.sh BINARY SCRATCH   (HOME is set to SCRATCH/home)
set -u
. "$(dirname "$0")/journey_lib.sh"
journey_args "$@"
work="$scratch/work"
fail() { echo "FAIL: $*"; xwd -root -silent > "$scratch/fail.xwd" 2>/dev/null;  [ -n "${APP:-}" ] && kill "$APP" 2>/dev/null; exit 1; }

mkdir -p "$work" "$HOME/.config/ulvo-quillery"
"$bin" init "$vault" >/dev/null || fail "init"
printf -- '---\nid: target\ntitle: Target note\ntags: []\nmetas: {}\nupdated: 2025-01-01T00:00:00+00:00\n---\nThe target.\n' \
  > "$vault/notes/target.md"
printf '{"vault_path": "%s", "minimize_to_tray": false, "global_hotkey": ""}' "$vault" \
  > "$HOME/.config/ulvo-quillery/settings.json"
cd "$work"

"$bin" index-rebuild --vault "$vault" >/dev/null 2>&1 || fail "index"
"$bin" gui --vault "$vault" > "$scratch/gui.out" 2> "$scratch/gui.err" &
APP=$!
wait_window || fail "no window appeared: $(cat "$scratch/gui.err")"
wid=$W
# The window has opened the vault once it recorded it in the settings' library, and drawn it once
# its first frame shows.
wait_until grep -q '"vaults": \[$' "$HOME/.config/ulvo-quillery/settings.json" || fail "the window never opened the vault"
wait_until main_shown || fail "the main window was never drawn"

new_note() { ls "$vault/notes" | grep -v '^target.md$' | head -1; }
has_new_note() { test -n "$(new_note)"; }
press ctrl+n
wait_until has_new_note || fail "Ctrl+N made no note file"
note="$vault/notes/$(new_note)"
echo "created $(basename "$note")"
# The new note's editor takes the keys from the next frame on; what is typed before that is kept.
type_text '# Journey'
press Return
type_text 'typed by xdotool'
# The autosave comes 2 s after the first change.
wait_until file_has "$note" 'typed by xdotool' || fail "the autosave did not write the typed text: $(cat "$note")"
grep -q '^# Journey$' "$note" || fail "the heading line was not kept: $(cat "$note")"
echo "autosaved"

# A save always writes the file (its "updated" stamp), so with nothing else pending a new file
# (inode and modification time) shows that the save key acted.
stamp() { stat -c '%i %y' "$note"; }
changed_since() { [ "$(stamp)" != "$1" ]; }

# A zero-length tap of Ctrl+S, the first Ctrl+S sent, on a note with nothing left to autosave
# (xdotool lets go of Ctrl before S, often in the same instant as S goes down).
before=$(stamp)
tap ctrl+s
wait_until changed_since "$before" || fail "a tapped Ctrl+S did not save"
echo "saved with a tapped ctrl+s"

# Ctrl+S held as a person holds it: the change is saved (by the key or by the autosave, whichever
# the machine's pace lets come first), and on a clean note the key saves again.
type_text ' and saved'
press ctrl+s
wait_until file_has "$note" 'typed by xdotool and saved' || fail "Ctrl+S did not save: $(cat "$note")"
before=$(stamp)
press ctrl+s
wait_until changed_since "$before" || fail "a held Ctrl+S did not save"
echo "saved with ctrl+s"

# A second launch hands its note over to the running window and ends.
timeout "$WAIT_LIMIT" "$bin" gui --vault "$vault" --open-id target > "$scratch/second.out" 2>&1 || fail "second launch: $(cat "$scratch/second.out")"
wait_until grep -q '"last_opened_note_id": "target"' "$vault/.ulvo-quillery/meta.json" ||
  fail "the running window did not open the note: $(cat "$vault/.ulvo-quillery/meta.json")"
grep -q 'The target.' "$vault/notes/target.md" || fail "the opened note's file changed: $(cat "$vault/notes/target.md")"
app_running || fail "the first window ended"
echo "second launch opened the note"

# The close button: the rightmost of the title bar's buttons.
eval "$(xdotool getwindowgeometry --shell "$wid")"
W=$wid
click $((WIDTH - 8 - 23)) 20
wait_until app_ended || fail "the close button did not end the process"
wait "$APP"
status=$?
[ "$status" = 0 ] || fail "the window ended with status $status: $(cat "$scratch/gui.err")"
echo "closed with the close button"
echo "JOURNEY OK"
