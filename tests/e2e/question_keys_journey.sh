#!/usr/bin/env bash
# A question owns the keyboard in the real window, whatever opened it, and once it is answered the
# next keys land where the answer leaves the keyboard. One row per {route, answer, where the next
# keys go}; the whole table runs twice, with keys held as a person holds them and as zero-length
# taps. With the question open, two typed letters ("qq") and a wait past the autosave leave the
# note's file unchanged; after the answer two letters ("xy") land in the right place: the note's
# editor (at its caret, seen in the file the autosave writes), the note list (Down and Enter then
# open another note), or the graph canvas (Tab and Enter then open another note). No "q" ever
# reaches a note, and every note no row typed into stays byte-identical. A question also holds the
# pointer and the pop-out editor: a click into the editor behind it, and keys typed into the
# pop-out window, change nothing; and Cancel gives the keys back to the sidebar filter when that
# held them. Last, the graph page opened from the title bar's menu and from the palette takes Tab
# and Enter with no click.
# Usage: question_keys_journey.sh BINARY SCRATCH   (HOME is set to SCRATCH/home; run on the test's Xvfb)
set -u
. "$(dirname "$0")/journey_lib.sh"
bin="$1"
scratch="$2"
export HOME="$scratch/home"
vault="$HOME/vault"
notes="$vault/notes"
before="$scratch/before"
# The autosave writes two seconds after the first unsaved change; a check that nothing was written
# waits this long for a write that must not come.
autosave_window=4

# ---- The vault: one note per row and key style (id = the word in its title), plus notes the
# list and the canvas may open.
mkdir -p "$notes" "$HOME/.config/ulvo-quillery" "$scratch/work"
"$bin" init "$vault" > /dev/null || fail "init"
note() {
  printf -- '---\nid: %s\ntitle: %s note\ntags: []\nmetas: {}\nupdated: 2025-01-01T00:00:00+00:00\n---\nBody of %s.\n' \
    "$1" "$1" "$1" > "$notes/$1.md"
}
rows="dc dd oc od ot mv at km tt sc gc ce po fl"
for s in p t; do
  for r in $rows; do note "kw$r$s"; done
done
for extra in alpha beta gamma; do note "kw$extra"; done
# Notes of their own for a second and third try of the rows whose question must come before the
# autosave (see open_dirty_from_palette).
for s in p t; do
  for r in c2 c3 d2 d3; do note "kw$r$s"; done
done
# A few links, so that the graph page has something to move over.
printf 'See [[kwalpha note]] and [[kwbeta note]].\n' >> "$notes/kwgcp.md"
printf 'See [[kwalpha note]] and [[kwgamma note]].\n' >> "$notes/kwgct.md"
"$bin" index-rebuild --vault "$vault" > /dev/null 2>&1 || fail "index"
cp -a "$notes" "$before"
printf '{"vault_path": "%s", "minimize_to_tray": false, "global_hotkey": ""}' "$vault" \
  > "$HOME/.config/ulvo-quillery/settings.json"

screen_is_not() { [ "$(screen_sum)" != "$1" ]; }
# The sidebar's note list (below its filter field, whose caret blinks).
sidebar_sum() { import -window root -crop 240x300+0+165 rgb:- 2>/dev/null | md5sum; }
sidebar_is_not() { [ "$(sidebar_sum)" != "$1" ]; }
# Sets P to the pop-out editor's window.
find_popout() { P=$(xdotool search --onlyvisible --name 'Editor$' 2>/dev/null | head -1); [ -n "$P" ]; }
popout_gone() { ! find_popout; }
file_is() { [ "$(cat "$notes/$1.md" 2>/dev/null)" = "$2" ]; }
gone() { [ ! -e "$notes/$1.md" ]; }
body() { sed -n '/^---$/,/^---$/!p' "$notes/$1.md" | sed '1{/^$/d}'; }
body_is() { [ "$(body "$1" | tr -d '\n')" = "$2" ]; }

# The final key of a route, then the question on screen.
asks() {
  local was
  wait_until settled || fail "the window never came to rest"
  was=$(screen_sum)
  "$@"
  wait_until screen_is_not "$was" || fail "no question appeared"
  wait_until settled || fail "the window never came to rest"
}
open_note() {
  palette "$1 note"
  k Return
  wait_until opened_is "$1" || fail "the palette did not open $1 (last opened: $(last_opened))"
}
# Opens the row's note with the caret at the end of its text.
open_at_end() {
  open_note "$1"
  k ctrl+End
}
# Unsaved typing at the end of the note.
dirty() {
  letters zz
}
# Unsaved typing and, right behind it, the route's keys: the question comes before the autosave.
dirty_then() {
  local keys=(z z "$@")
  if [ "$style" = press ]; then
    for key in "${keys[@]}"; do xdotool keydown "$key" sleep 0.04 keyup "$key"; done
  else
    xdotool key --clearmodifiers --delay 0 "${keys[@]}"
  fi
}
dirty_click() {
  letters zz
  click "$1" "$2"
}
# Opens `first` (or a note for another try), types unsaved letters and at once opens the other
# note through the palette: the Unsaved changes question is up, and `id` names the note it asks
# about. A machine too busy to take the four keys within the autosave's two seconds has the
# typing saved first and the other note opened with no question to ask; then the row starts again
# on a note of its own (`spoiled` keeps the notes typed into), at most three times.
open_dirty_from_palette() {
  local first="$1" other="$2" try
  for try in "" 2 3; do
    id=$first
    [ -n "$try" ] && id="kw${first:3:1}$try${first:4}"
    open_at_end "$id"
    palette "$other note"
    k Escape
    asks dirty_then ctrl+k Return
    grep -q zz "$notes/$id.md" || return 0
    echo "again: $row: the autosave came before the question on a busy machine"
    spoiled="$spoiled $id"
  done
  fail "$row: the edits were saved before the question could ask, three times"
}
# The question is up and the edits it is about are still unsaved.
unsaved() {
  grep -q zz "$notes/$1.md" && fail "$row: the edits were saved before the question could ask"
  return 0
}
# With the question open: typed letters and a shortcut reach no note, and nothing is written.
question_holds() {
  local id="$1" file
  file=$(cat "$notes/$id.md" 2>/dev/null)
  letters qq
  k ctrl+n
  sleep "$autosave_window"
  [ "$(cat "$notes/$id.md" 2>/dev/null)" = "$file" ] || fail "$row: the note changed behind the question: $(cat "$notes/$id.md")"
  [ "$(find "$notes" -name '*.md' | wc -l)" = "$count" ] || fail "$row: Ctrl+N made a note behind the question"
}
# The next two letters land in the editor of note `id`, whose text becomes `want`.
lands_in_editor() {
  letters xy
  wait_until body_is "$1" "$2" || fail "$row: the next keys did not land in $1's editor: $(body "$1")"
}
# The next two letters go to the list or the canvas (they change no note); `keys` then open
# another note from there.
lands_elsewhere() {
  local was
  was=$(last_opened)
  letters xy
  for key in "$@"; do k "$key"; done
  wait_until opened_is_not "$was" || fail "$row: $* opened nothing: the keys went nowhere"
}

run_table() {
  style="$1"
  local s=${style:0:1} id

  row="palette Delete, Cancel, editor ($style)"
  id=kwdc$s
  open_at_end "$id"
  palette delete
  asks k Return
  question_holds "$id"
  k Escape
  lands_in_editor "$id" "Body of $id.xy"
  echo "ok: $row"

  row="palette Delete, Delete, list ($style)"
  id=kwdd$s
  open_at_end "$id"
  palette delete
  asks k Return
  question_holds "$id"
  k Tab
  k Return
  wait_until gone "$id" || fail "$row: the note was not deleted"
  count=$((count - 1))
  lands_elsewhere Down Return
  echo "ok: $row"

  row="palette open with unsaved edits, Cancel, editor ($style)"
  open_dirty_from_palette "kwoc$s" "kwot$s"
  question_holds "$id"
  k Escape
  lands_in_editor "$id" "Body of $id.zzxy"
  echo "ok: $row"

  row="palette open with unsaved edits, Discard, the other note's editor ($style)"
  open_dirty_from_palette "kwod$s" "kwot$s"
  question_holds "$id"
  k Tab
  k Tab
  k Return
  wait_until opened_is "kwot$s" || fail "$row: Discard did not open the other note"
  lands_in_editor "kwot$s" "xyBody of kwot$s."
  file_is "$id" "$(cat "$before/$id.md")" || fail "$row: the discarded edits were written"
  echo "ok: $row"

  row="palette Move, Escape, editor ($style)"
  id=kwmv$s
  open_at_end "$id"
  palette move
  asks k Return
  question_holds "$id"
  k Escape
  lands_in_editor "$id" "Body of $id.xy"
  [ -e "$notes/$id.md" ] || fail "$row: the note was moved"
  echo "ok: $row"

  row="palette Attach ticket, Escape, editor ($style)"
  id=kwat$s
  open_at_end "$id"
  palette attach
  asks k Return
  question_holds "$id"
  k Escape
  lands_in_editor "$id" "Body of $id.xy"
  grep -q ticket "$notes/$id.md" && fail "$row: a ticket was attached"
  echo "ok: $row"

  for answer in "Keep mine" "Take theirs"; do
    row="Ctrl+S into Changed on disk, $answer, editor ($style)"
    if [ "$answer" = "Keep mine" ]; then id=kwkm$s; else id=kwtt$s; fi
    open_at_end "$id"
    # Unsaved edits held by a question while another program writes the note, so that no
    # autosave can come first; from then on every save finds the file changed.
    asks dirty_click "$LIST_X" "$LIST_ROW_Y"
    unsaved "$id"
    echo 'Outside line.' >> "$notes/$id.md"
    k Escape
    asks k ctrl+s
    question_holds "$id"
    k Tab
    [ "$answer" = "Take theirs" ] && k Tab
    k Return
    if [ "$answer" = "Keep mine" ]; then
      lands_in_editor "$id" "Body of $id.zzxy"
    else
      # Their text, with the caret where it could stay.
      wait_until file_has "$notes/$id.md" 'Outside line.' || fail "$row: their text is gone"
      letters xy
      has_theirs_and_xy() { grep -q 'xy' "$notes/$id.md" && grep -q 'Outside line' "$notes/$id.md"; }
      wait_until has_theirs_and_xy || fail "$row: the next keys did not land in the editor: $(body "$id")"
      grep -q zz "$notes/$id.md" && fail "$row: the buffer's edits were kept: $(body "$id")"
    fi
    echo "ok: $row"
  done

  row="sidebar click with unsaved edits, Cancel, editor ($style)"
  id=kwsc$s
  open_at_end "$id"
  asks dirty_click "$LIST_X" "$LIST_ROW_Y"
  unsaved "$id"
  question_holds "$id"
  k Escape
  lands_in_editor "$id" "Body of $id.zzxy"
  echo "ok: $row"

  row="palette Delete over the graph page, Cancel, canvas ($style)"
  id=kwgc$s
  open_at_end "$id"
  palette graph
  k Return
  wait_until settled || fail "the graph page never came to rest"
  palette delete
  asks k Return
  question_holds "$id"
  k Escape
  lands_elsewhere Tab Return
  [ -e "$notes/$id.md" ] || fail "$row: Cancel deleted the note"
  echo "ok: $row"

  row="palette Delete, a click into the editor behind it, Cancel, editor ($style)"
  id=kwce$s
  # The caret at the start of the text: the click below the text would put it at the end.
  open_note "$id"
  palette delete
  asks k Return
  click "$EDITOR_X" "$EDITOR_Y"
  question_holds "$id"
  k Escape
  lands_in_editor "$id" "xyBody of $id."
  echo "ok: $row"

  row="pop-out editor, a question in the main window, keys typed into the pop-out ($style)"
  id=kwpo$s
  open_at_end "$id"
  palette "dock editor"
  k Return
  wait_until find_popout || fail "$row: no pop-out editor appeared"
  # Beside the question rather than over it.
  xdotool windowmove "$P" 640 40
  xdotool windowfocus --sync "$P"
  letters ww
  wait_until file_has "$notes/$id.md" ww || fail "$row: typing in the pop-out did not reach the note"
  xdotool windowfocus --sync "$W"
  palette delete
  asks k Return
  file=$(cat "$notes/$id.md")
  xdotool windowfocus --sync "$P"
  letters qq
  k BackSpace
  k ctrl+v
  sleep "$autosave_window"
  [ "$(cat "$notes/$id.md")" = "$file" ] || fail "$row: the pop-out changed the note behind the question: $(body "$id")"
  xdotool windowfocus --sync "$W"
  k Escape
  # Nothing typed into the pop-out meanwhile is applied later.
  sleep "$autosave_window"
  [ "$(cat "$notes/$id.md")" = "$file" ] || fail "$row: the pop-out's keys were applied after the question: $(body "$id")"
  palette "dock editor"
  k Return
  wait_until popout_gone || fail "$row: the pop-out editor did not dock"
  echo "ok: $row"

  row="Ctrl+S from the sidebar filter into Changed on disk, Cancel, filter ($style)"
  id=kwfl$s
  open_at_end "$id"
  asks dirty_click "$LIST_X" "$LIST_ROW_Y"
  unsaved "$id"
  echo 'Outside line.' >> "$notes/$id.md"
  k Escape
  click "$FILTER_X" "$FILTER_Y"
  asks k ctrl+s
  question_holds "$id"
  k Escape
  wait_until settled || fail "the window never came to rest"
  side=$(sidebar_sum)
  letters xy
  wait_until sidebar_is_not "$side" || fail "$row: the next keys did not reach the filter"
  # The filter emptied again, Keep mine writes the buffer: no typed letter is in it.
  k ctrl+a
  k BackSpace
  asks k ctrl+s
  k Tab
  k Return
  wait_until body_is "$id" "Body of $id.zz" || fail "$row: the note holds keys meant for the filter: $(body "$id")"
  echo "ok: $row"
}

# The graph page opened by each route takes the keys with no click: Tab and Enter open the note
# its keyboard focus moved to.
graph_route() {
  style="$2"
  row="graph page from the $1, Tab and Enter open a note ($style)"
  open_note kwalpha
  case "$1" in
    menu)
      wait_until settled || fail "the window never came to rest"
      click 20 20
      wait_until settled || fail "the menu never came to rest"
      click "$MENU_X" "$MENU_GRAPH_Y"
      ;;
    palette)
      palette graph
      k Return
      ;;
  esac
  wait_until settled || fail "the graph page never came to rest"
  lands_elsewhere Tab Return
  echo "ok: $row"
}

cd "$scratch/work"
"$bin" gui --vault "$vault" > "$scratch/gui.out" 2> "$scratch/gui.err" &
APP=$!
wait_window || fail "no window appeared: $(cat "$scratch/gui.err")"
wait_until main_shown || fail "the window never drew its first frame"
shot question-keys-start
# The first note row of the list (below the sidebar's header and filter).
LIST_X=${LIST_X:-120}
LIST_ROW_Y=${LIST_ROW_Y:-184}
# A point in the editor column below a note's one line of text, and the sidebar's filter field.
EDITOR_X=${EDITOR_X:-450}
EDITOR_Y=${EDITOR_Y:-500}
FILTER_X=${FILTER_X:-120}
FILTER_Y=${FILTER_Y:-113}
# The title bar's menu (from the brand button at 20, 20) and its "Show link graph" row.
MENU_X=${MENU_X:-75}
MENU_GRAPH_Y=${MENU_GRAPH_Y:-230}
count=$(find "$notes" -name '*.md' | wc -l)
spoiled=""

run_table press
run_table tap
for route in menu palette; do
  graph_route "$route" press
  graph_route "$route" tap
done

# No "q" anywhere, and every note no row typed into is as it was.
grep -l q "$notes"/*.md && fail "typing behind a question reached a note"
typed="dc oc ot mv at km tt sc ce po fl"
for f in "$before"/*.md; do
  name=$(basename "$f" .md)
  case " $typed " in *" ${name:2:2} "*) continue ;; esac
  case " $spoiled " in *" $name "*) continue ;; esac
  [ -e "$notes/$name.md" ] || continue
  cmp -s "$f" "$notes/$name.md" || fail "$name changed: $(cat "$notes/$name.md")"
done
app_running || fail "the window ended: $(cat "$scratch/gui.err")"
stop
echo "QUESTION KEYS JOURNEY OK"
