#!/usr/bin/env bash
# The window's modifier keys follow the X server. The global hotkey's key grab takes the releases
# of the keys let go while it is down (in either order), and a focus change takes a release made in
# another window; after each, a plain letter typed into the note lands in its file and runs no
# shortcut (Ctrl+K would open the palette, Ctrl+N make a note, Ctrl+S save). Letters go both held
# as a person holds them and as zero-length taps.
# Usage: hotkey_journey.sh BINARY SCRATCH   (HOME is set to SCRATCH/home)
set -u
. "$(dirname "$0")/journey_lib.sh"
journey_args "$@"
note="$vault/notes/target.md"
fail() {
  echo "FAIL: $*"
  import -window root "$scratch/fail.png" 2>/dev/null
  [ -n "${OTHER:-}" ] && kill "$OTHER" 2>/dev/null
  [ -n "${APP:-}" ] && kill "$APP" 2>/dev/null
  exit 1
}

mkdir -p "$scratch/work" "$HOME/.config/ulvo-quillery"
"$bin" init "$vault" >/dev/null || fail "init"
printf -- '---\nid: target\ntitle: Target note\ntags: []\nmetas: {}\nupdated: 2025-01-01T00:00:00+00:00\n---\nThe target.\n' \
  > "$note"
printf '{"vault_path": "%s", "minimize_to_tray": false, "global_hotkey": "Ctrl+Shift+A"}' "$vault" \
  > "$HOME/.config/ulvo-quillery/settings.json"
"$bin" index-rebuild --vault "$vault" >/dev/null 2>&1 || fail "index"
cd "$scratch/work"

"$bin" gui --vault "$vault" --open-id target > "$scratch/gui.out" 2> "$scratch/gui.err" &
APP=$!
wait_window || fail "no window appeared: $(cat "$scratch/gui.err")"
wid=$W
wait_until main_shown || fail "the main window was never drawn"
wait_until grep -q '"last_opened_note_id": "target"' "$vault/.ulvo-quillery/meta.json" || fail "the note never opened"
eval "$(xdotool getwindowgeometry --shell "$wid")"
xdotool mousemove --window "$wid" $((WIDTH / 2)) $((HEIGHT - 80))

# The palette's own title bar (centred, 72 points under the window's top): its colour there tells it open.
px=$((X + WIDTH / 2))
py=$((Y + 84))
closed=$(pixel "$px" "$py")
[ -n "$closed" ] || fail "the screen cannot be read"
palette_open() { _p=$(pixel "$px" "$py"); [ -n "$_p" ] && [ "$_p" != "$closed" ]; }
palette_closed() { pixel_is "$px" "$py" "$closed"; }

expected=""
# letter STYLE LETTER: LETTER typed (press or tap) reaches the note, which the autosave writes.
letter() {
  "$1" "$2"
  expected="$expected$2"
  wait_until file_has "$note" "${expected}The target." || fail "'$2' did not reach the note: $(cat "$note")"
  [ "$(ls "$vault/notes" | wc -l)" = 1 ] || fail "a shortcut made a note: $(ls "$vault/notes")"
}
# hotkey ORDER: Ctrl+Shift+A with the modifiers let go before the letter (mods-first) or after it;
# the palette it opens is closed with Escape. Escape is handled in a frame that looked at the
# hotkey's release too, so no summon is left to reopen the palette.
hotkey() {
  if [ "$1" = mods-first ]; then
    xdotool keydown Control_L keydown Shift_L keydown a keyup Shift_L keyup Control_L keyup a
  else
    xdotool keydown Control_L keydown Shift_L keydown a keyup a keyup Shift_L keyup Control_L
  fi
  wait_until palette_open || fail "the hotkey ($1) did not open the palette"
  press Escape
  wait_until palette_closed || fail "Escape did not close the palette"
}

letter press k
for order in mods-first letter-first; do
  for style in press tap; do
    hotkey "$order"
    letter "$style" k
    echo "hotkey $order, then $style k: typed into the note"
  done
done

# Ctrl goes down in this window and up in another one.
display -title other -geometry 120x80+1150+700 -size 120x80 xc:gray &
OTHER=$!
find_other() { O=$(xdotool search --onlyvisible --name '^other$' 2>/dev/null | head -1); [ -n "$O" ]; }
wait_until find_other || fail "the other window did not appear"
for style in press tap; do
  xdotool windowfocus --sync "$wid"
  xdotool keydown Control_L
  xdotool windowfocus --sync "$O"
  xdotool keyup Control_L
  xdotool windowfocus --sync "$wid"
  letter "$style" n
  echo "Ctrl let go elsewhere, then $style n: typed into the note"
done
kill "$OTHER" 2>/dev/null
app_running || fail "the window ended: $(cat "$scratch/gui.err")"
stop
echo "HOTKEY JOURNEY OK"
