#!/usr/bin/env bash
# Keys in the real window never edit a note the user did not type into: on an imported vault of a
# few dozen linked notes in folders, open ten notes by the palette and by Enter in the note list,
# search once in the find bar with Enter, add a tag with Enter and type the next one right after.
# Every note file stays byte-identical except the tagged one, whose front matter holds both tags.
# Keys go as xdotool sends them: held (down, a moment, up) and as zero-length taps (down and up in
# one go), alternately.
# Usage: key_journey.sh BINARY SCRATCH   (HOME is set to SCRATCH/home; run under xvfb-run)
set -u
. "$(dirname "$0")/journey_lib.sh"
journey_args "$@"
src="$scratch/source"
before="$scratch/before"

# ---- The source vault: folders, links between notes, a few tags, no two titles alike.
mkdir -p "$src/Projects/Active" "$src/Areas" "$src/Archive/2024" "$HOME/.config/ulvo-quillery"
topics=(Quartz Basalt Cobalt Dune Ember Fjord Garnet Harbor Iris Juniper Kelp Lumen Marble Nectar Onyx Pebble
        Quill Rowan Sable Tundra Umber Vesper Willow Xylem Yarrow Zephyr Alder Brook Cedar Delta Elm Flint)
folders=("" Projects Projects/Active Areas Archive/2024)
n=${#topics[@]}
for i in $(seq 0 $((n - 1))); do
  t=${topics[$i]}
  next=${topics[$(((i + 1) % n))]}
  other=${topics[$(((i + 7) % n))]}
  dir="$src/${folders[$((i % 5))]}"
  {
    if [ $((i % 3)) = 0 ]; then printf -- '---\ntags: [field%s]\n---\n' "$((i % 4))"; fi
    printf '# %s notes\n\nAbout %s, see [[%s notes]] and [[%s notes|%s]].\n\n' "$t" "$t" "$next" "$other" "$other"
    printf -- '- point one on %s\n- point two\n\nClosing line of %s.\n' "$t" "$t"
  } > "$dir/$t notes.md"
done
"$bin" init "$vault" > /dev/null || fail "init"
"$bin" import-obsidian --src "$src" --vault "$vault" > "$scratch/import.out" 2>&1 || fail "import: $(cat "$scratch/import.out")"
count=$(find "$vault/notes" -name '*.md' | wc -l)
[ "$count" -ge "$n" ] || fail "the import made $count notes of $n"
cp -a "$vault/notes" "$before"
printf '{"vault_path": "%s", "minimize_to_tray": false, "global_hotkey": ""}' "$vault" \
  > "$HOME/.config/ulvo-quillery/settings.json"

id_of_title() { grep -l "^title: $1\$" -r "$vault/notes" | head -1 | xargs -r basename | sed 's/\.md$//'; }

# One key, alternately held (press) and as a zero-length tap (tap).
style=0
key() {
  if [ $((style % 2)) = 0 ]; then press "$1"; else tap "$1"; fi
  style=$((style + 1))
}

cd "$scratch"
"$bin" gui --vault "$vault" > "$scratch/gui.out" 2> "$scratch/gui.err" &
APP=$!
wait_window || fail "no window appeared: $(cat "$scratch/gui.err")"
wid=$W
wait_until main_shown || fail "the window never drew its first frame"
eval "$(xdotool getwindowgeometry --shell "$wid")"
echo "window ${WIDTH}x${HEIGHT}"

# ---- Five notes by the palette: Ctrl+K, part of the title, Enter. The typing follows Ctrl+K at
# once: it must land in the palette's field, not in the open note.
for t in Quartz Marble Vesper Cedar Kelp; do
  id=$(id_of_title "$t notes")
  [ -n "$id" ] || fail "no imported note titled '$t notes'"
  xdotool key --clearmodifiers ctrl+k
  xdotool type --delay 15 "$t notes"
  key Return
  wait_until opened_is "$id" || fail "the palette did not open '$t notes' (last opened: $(last_opened))"
  echo "palette opened $id"
done

# ---- Five notes by the list: a click on the list's empty lower part gives it the keyboard, then
# Down and Enter, five times.
xdotool mousemove --window "$wid" 120 $((HEIGHT - 60)) click 1
for _ in 1 2 3 4 5; do
  prev=$(last_opened)
  key Down
  key Return
  wait_until opened_is_not "$prev" || fail "Down and Enter in the list opened nothing (still $prev)"
  echo "list opened $(last_opened)"
done

# ---- One find: Ctrl+F, a word of the open note, Enter (selects the match; nothing typed), Escape.
xdotool key --clearmodifiers ctrl+f
xdotool type --delay 15 "Closing"
key Return
key Escape

# ---- One tag with Enter, and the next tag typed right after it.
shot key-journey-before-tag
tagged=$(last_opened)
xdotool mousemove --window "$wid" "${TAG_FIELD_X:-460}" "${TAG_FIELD_Y:-170}" click 1
xdotool type --delay 15 "kqalpha"
key Return
xdotool type --delay 15 "kqbeta"
key Return
has_both_tags() {
  local f
  f=$(grep -l "^id: $tagged\$" -r "$vault/notes" | head -1)
  [ -n "$f" ] && sed -n '2,/^---$/p' "$f" | grep -q kqalpha && sed -n '2,/^---$/p' "$f" | grep -q kqbeta
}
wait_until has_both_tags || fail "the tagged note's file lacks its two tags: $(grep -l "^id: $tagged\$" -r "$vault/notes" | xargs cat)"
echo "tagged $tagged"

# Every other note file as it was imported, byte for byte.
changed=""
while IFS= read -r f; do
  rel=${f#"$before/"}
  if ! cmp -s "$f" "$vault/notes/$rel"; then
    grep -q "^id: $tagged\$" "$f" || changed="$changed $rel"
  fi
done < <(find "$before" -name '*.md')
[ -z "$changed" ] || fail "note files changed:$changed"
[ "$(find "$vault/notes" -name '*.md' | wc -l)" = "$count" ] || fail "the number of note files changed"
app_running || fail "the window ended: $(cat "$scratch/gui.err")"
stop
echo "KEY JOURNEY OK"
