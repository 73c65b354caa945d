#!/usr/bin/env bash
# A request from another launch never takes the keyboard from what holds it in the real window.
# One row per {holder, route}: the holder (the palette with a query, the add-tag popup, the
# meta-key popup, the meta-value popup, the title field) has the keyboard in note A when the route
# (`gui --open-id B`, `deeplink ulvo-quillery://open?id=B`, the global hotkey's summon) reaches
# the window; then two letters ("xy") are typed. They land in the palette's query where the
# palette holds the keyboard (an open waits for it to close; the summon only brings the window
# forward, or opens the palette over a field, which then has them); where a field of A held it
# and B opened, they reach nothing. The whole table runs with keys held as a person holds them
# and as zero-length taps; at the end every note file is as it was.
# Usage: handoff_keys_journey.sh BINARY SCRATCH   (HOME is set to SCRATCH/home; run on the test's Xvfb)
set -u
. "$(dirname "$0")/journey_lib.sh"
journey_args "$@"
notes="$vault/notes"
before="$scratch/before"
handoff="$HOME/.config/ulvo-quillery/pending_handoff.json"
pending="$vault/.ulvo-quillery/pending_action.json"
# ---- The vault: for each row a note A (its holder's), a note B (the request's) and the note the
# palette's query finds once the letters are in it; a tagged note for the tag popup.
mkdir -p "$notes" "$HOME/.config/ulvo-quillery" "$scratch/work"
"$bin" init "$vault" > /dev/null || fail "init"
note() {
  printf -- '---\nid: %s\ntitle: %s note\ntags: [%s]\nmetas:\n  due: ""\nupdated: 2025-01-01T00:00:00+00:00\n---\nBody of %s.\n' \
    "$1" "$1" "${2:-}" "$1" > "$notes/$1.md"
}
holders="p t a k v"
routes="o d s"
for s in p t; do
  for h in $holders; do
    for r in $routes; do
      note "hk$h$r${s}a"
      note "hk$h$r${s}b"
      note "zq$h$r${s}xy"
    done
  done
done
note xy
note hktags "alpha, beta"
"$bin" index-rebuild --vault "$vault" > /dev/null 2>&1 || fail "index"
cp -a "$notes" "$before"
printf '{"vault_path": "%s", "minimize_to_tray": false, "global_hotkey": "Ctrl+Shift+A"}' "$vault" \
  > "$HOME/.config/ulvo-quillery/settings.json"

absent() { [ ! -e "$1" ]; }

open_note() {
  palette "$1 note"
  k Return
  wait_until opened_is "$1" || fail "$row: the palette did not open $1 (last opened: $(last_opened))"
  wait_until settled || fail "$row: the window never came to rest"
}
# The hotkey, held or as a chord let go at once.
hotkey() {
  if [ "$style" = press ]; then
    xdotool keydown Control_L keydown Shift_L keydown a sleep 0.04 keyup a keyup Shift_L keyup Control_L
  else
    xdotool key --delay 0 ctrl+shift+a
  fi
}
# The route's request for note $1.
request() {
  case "$route" in
    o) "$bin" gui --vault "$vault" --open-id "$1" > "$scratch/request.out" 2>&1 ||
         fail "$row: the second launch failed: $(cat "$scratch/request.out")" ;;
    d) "$bin" deeplink --vault "$vault" "ulvo-quillery://open?id=$1" > "$scratch/request.out" 2>&1 ||
         fail "$row: the deep link failed: $(cat "$scratch/request.out")" ;;
    s) hotkey ;;
  esac
}
# Gives the holder the keyboard in the open note; the popups show their rows.
hold() {
  case "$holder" in
    p) palette "zq$holder$route${style:0:1}" ;;
    t) click "$TITLE_X" "$TITLE_Y" ;;
    a) click "$TAG_X" "$TAG_Y" ;;
    k) click "$KEY_X" "$KEY_Y" ;;
    v) click "$VALUE_X" "$VALUE_Y" ;;
  esac
  wait_until settled || fail "$row: the window never came to rest"
}

run_table() {
  style="$1"
  local s=${style:0:1} a b q
  for holder in $holders; do
    for route in $routes; do
      row="holder $holder, route $route ($style)"
      a="hk$holder$route${s}a"
      b="hk$holder$route${s}b"
      q="zq$holder$route${s}xy"
      open_note "$a"
      hold
      request "$b"
      if [ "$route" = s ]; then
        wait_until absent "$pending" || fail "$row: the summon was never taken"
      fi
      wait_until settled || fail "$row: the window never came to rest"
      if [ "$holder" = p ]; then
        # The palette kept the keyboard: an open waits behind it.
        [ "$route" = s ] || [ -e "$handoff" ] || fail "$row: the open did not wait for the palette"
        opened_is "$a" || fail "$row: $(last_opened) opened behind the palette"
        letters xy
        k Escape
        [ "$route" = s ] || wait_until opened_is "$b" || fail "$row: the open never came after the palette closed"
        wait_until settled || fail "$row: the window never came to rest"
        # The letters are in the kept query: it finds its note.
        xdotool key --clearmodifiers ctrl+k
        wait_until settled || fail "$row: the window never came to rest"
        k Return
        wait_until opened_is "$q" || fail "$row: the letters did not reach the palette's query (last opened: $(last_opened))"
      elif [ "$route" = s ]; then
        # The summon opened the palette over the field: the letters are its query.
        opened_is "$a" || fail "$row: the summon opened $(last_opened)"
        letters xy
        wait_until settled || fail "$row: the window never came to rest"
        k Return
        wait_until opened_is xy || fail "$row: the letters did not reach the summoned palette (last opened: $(last_opened))"
      else
        # B opened; the field that held the keyboard went with A: the letters reach nothing.
        wait_until opened_is "$b" || fail "$row: the request did not open $b"
        wait_until settled || fail "$row: the window never came to rest"
        letters xy
        k Return
      fi
      echo "ok: $row"
    done
  done
}

cd "$scratch/work"
"$bin" gui --vault "$vault" > "$scratch/gui.out" 2> "$scratch/gui.err" &
APP=$!
wait_window || fail "no window appeared: $(cat "$scratch/gui.err")"
wait_until main_shown || fail "the window never drew its first frame"
# The fields of an open note in the 1100 x 720 window: the title, the add-tag field, and the
# key and value fields of its meta row "due".
TITLE_X=${TITLE_X:-500}
TITLE_Y=${TITLE_Y:-90}
TAG_X=${TAG_X:-380}
TAG_Y=${TAG_Y:-176}
KEY_X=${KEY_X:-895}
KEY_Y=${KEY_Y:-97}
VALUE_X=${VALUE_X:-998}
VALUE_Y=${VALUE_Y:-97}

run_table press
run_table tap

# A wait as long as the autosave's two seconds and more, for a write that must not come: every
# note file as it was.
sleep 4
for f in "$before"/*.md; do
  cmp -s "$f" "$notes/$(basename "$f")" || fail "$(basename "$f") changed: $(cat "$notes/$(basename "$f")")"
done
[ "$(ls "$notes" | wc -l)" = "$(ls "$before" | wc -l)" ] || fail "the number of notes changed"
app_running || fail "the window ended: $(cat "$scratch/gui.err")"
stop
echo "HANDOFF KEYS JOURNEY OK"
