#!/usr/bin/env bash
# Another program writes the open note, in the real window driven by xdotool (on the test's Xvfb):
# with no unsaved edits the window takes the new text in, so the next typed key saves both; with
# unsaved edits the autosave stops, and Ctrl+S asks "Changed on disk" (screenshot taken);
# Escape cancels and leaves the other program's text on disk.
# Usage: disk_change_journey.sh BINARY SCRATCH   (HOME is set to SCRATCH/home)
set -u
. "$(dirname "$0")/journey_lib.sh"
journey_args "$@"
note="$vault/notes/target.md"
shots="${QUILLERY_SHOTS:-$scratch}"
fail() { echo "FAIL: $*"; import -window root "$scratch/fail.png" 2>/dev/null; [ -n "${app:-}" ] && kill "$app" 2>/dev/null; exit 1; }
# The screen's pixels, summed; the window draws no blinking caret, so at rest they do not change.
screen_sum() { import -window root rgb:- 2>/dev/null | md5sum; }
screen_is_not() { [ "$(screen_sum)" != "$1" ]; }
# The window's autosave runs two seconds after the last change; a negative check ("nothing was
# written") waits this long for a write that must not come.
autosave_window=4

mkdir -p "$scratch/work" "$HOME/.config/ulvo-quillery" "$shots"
"$bin" init "$vault" >/dev/null || fail "init"
printf -- '---\nid: target\ntitle: Target note\ntags: []\nmetas: {}\nupdated: 2025-01-01T00:00:00+00:00\n---\nThe target.\n' > "$note"
printf '{"vault_path": "%s", "minimize_to_tray": false, "global_hotkey": ""}' "$vault" \
  > "$HOME/.config/ulvo-quillery/settings.json"
cd "$scratch/work"
"$bin" index-rebuild --vault "$vault" >/dev/null 2>&1 || fail "index"
"$bin" gui --vault "$vault" --open-id target > "$scratch/gui.out" 2> "$scratch/gui.err" &
app=$!
wait_window || fail "no window appeared: $(cat "$scratch/gui.err")"
wait_until main_shown || fail "the window never drew its first frame"
wait_until file_has "$vault/.ulvo-quillery/meta.json" '"last_opened_note_id": "target"' || fail "the note was not opened"
# The window at rest: two equal screens a moment apart.
settled() { _a=$(screen_sum); sleep 0.5; [ "$(screen_sum)" = "$_a" ]; }
wait_until settled || fail "the window never came to rest"

# Another editor appends a line while the buffer is clean: the window takes it in (and shows it)
# before anything is typed.
before=$(screen_sum)
echo 'Line from another editor.' >> "$note"
wait_until screen_is_not "$before" || fail "the window did not show the other editor's line"
wait_until settled || fail "the window never came to rest"
type_text 'First'
wait_until file_has "$note" 'First' || fail "the autosave did not write the typed text: $(cat "$note")"
grep -q 'Line from another editor.' "$note" || fail "the other editor's line was lost: $(cat "$note")"
echo "took in the outside line"

# Unsaved edits when another program writes: nothing is overwritten. The outside write waits until
# the window shows the typing, so the buffer holds unsaved edits when it comes. On a busy machine
# showing the typing can take longer than the autosave's two seconds: when the file holds the
# typing already, the buffer is clean again and the round is typed anew.
mine=""
for attempt in 1 2 3 4 5 6; do
  wait_until settled || fail "the window never came to rest"
  before=$(screen_sum)
  type_text "Mine$attempt"
  wait_until screen_is_not "$before" || fail "the window did not show the typing"
  if ! grep -q "Mine$attempt" "$note"; then
    echo 'Second outside line.' >> "$note"
    mine="Mine$attempt"
    break
  fi
done
[ -n "$mine" ] || fail "every typing was saved before the outside write could come"
sleep "$autosave_window"
grep -q "$mine" "$note" && fail "the autosave overwrote the other program's text: $(cat "$note")"
grep -q 'Second outside line.' "$note" || fail "the other program's line is gone: $(cat "$note")"
echo "autosave stopped"
wait_until settled || fail "the window never came to rest"
before=$(screen_sum)
press ctrl+s
wait_until screen_is_not "$before" || fail "Ctrl+S showed nothing"
wait_until settled || fail "the window never came to rest"
import -window root "$shots/changed-on-disk.png" || fail "screenshot"
press Escape
sleep "$autosave_window"
grep -q "$mine" "$note" && fail "Cancel wrote the buffer: $(cat "$note")"
grep -q 'Second outside line.' "$note" || fail "Cancel lost the other program's line: $(cat "$note")"
kill -0 "$app" 2>/dev/null || fail "the window ended: $(cat "$scratch/gui.err")"
kill "$app"
wait "$app" 2>/dev/null
echo "JOURNEY OK"
