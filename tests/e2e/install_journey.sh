#!/usr/bin/env bash
# The program installed as a desktop application, on the X server this runs under.
# Usage: install_journey.sh install CMAKE BUILD_DIR SCRATCH
#          installs BUILD_DIR into SCRATCH/home/.local, checks the files, the entry and the
#          module's libraries, registers the entry as the ulvo-quillery:// handler, starts the
#          installed window as the menu does and opens a link with xdg-open from the same folder:
#          the running window opens the link's note.
#        install_journey.sh carried PROGRAM SCRATCH
#          the program of a build folder starts its window from the module it carries.
# HOME is SCRATCH/home. Prints "... OK" at the end; exits 77 when a tool is missing.
set -u
mode="$1"
shift
unset XDG_DATA_HOME XDG_CONFIG_HOME XDG_DATA_DIRS XDG_CURRENT_DESKTOP DESKTOP_SESSION BROWSER
id=ulvo-quillery

fail() {
  echo "FAIL: $*"
  [ -n "${app:-}" ] && kill "$app" 2>/dev/null
  exit 1
}
# wait_until (up to WAIT_LIMIT seconds) and the other shared helpers of the window journeys.
. "$(dirname "$0")/journey_lib.sh"
need() { for t in "$@"; do command -v "$t" >/dev/null || { echo "SKIP: $t is not installed"; exit 77; }; done; }

# A vault in HOME with the note "target", and settings naming it as the active vault.
make_vault() {
  "$1" init "$HOME/vault" >/dev/null || fail "init"
  printf -- '---\nid: target\ntitle: Target note\ntags: []\nmetas: {}\nupdated: 2025-01-01T00:00:00+00:00\n---\nThe target.\n' \
    > "$HOME/vault/notes/target.md"
  "$1" index-rebuild --vault "$HOME/vault" >/dev/null || fail "index-rebuild"
  mkdir -p "$HOME/.config/ulvo-quillery"
  printf '{"vault_path": "~/vault", "minimize_to_tray": false, "global_hotkey": ""}' \
    > "$HOME/.config/ulvo-quillery/settings.json"
}

# The id of the window of process $1 once it is mapped (xdotool reads _NET_WM_PID).
window_of() { xdotool search --onlyvisible --pid "$1" 2>/dev/null | head -1; }
has_window() { test -n "$(window_of "$1")"; }
maps_have() { grep -q -- "$2" "/proc/$1/maps" 2>/dev/null; }

if [ "$mode" = carried ]; then
  need xdotool xprop
  program="$1"
  scratch="$2"
  export HOME="$scratch/home"
  make_vault "$program"
  mkdir -p "$scratch/work" && cd "$scratch/work" || fail "no working folder"
  "$program" gui > "$scratch/gui.out" 2> "$scratch/gui.err" &
  app=$!
  wait_until has_window "$app" || fail "no window appeared: $(cat "$scratch/gui.err")"
  maps_have "$app" "memfd:ulvo-quillery-gui" || fail "the window module was not loaded from the copy the program carries"
  ! maps_have "$app" "/lib/ulvo-quillery/" || fail "the build folder's program loaded an installed module"
  xprop -id "$(window_of "$app")" WM_CLASS | grep -qx "WM_CLASS(STRING) = \"$id\", \"$id\"" ||
    fail "window class: $(xprop -id "$(window_of "$app")" WM_CLASS)"
  # The smallest size our own resize keeps to is the window manager's too (one point a pixel here).
  xprop -id "$(window_of "$app")" WM_NORMAL_HINTS | grep -q "program specified minimum size: 320 by 200" ||
    fail "size hints: $(xprop -id "$(window_of "$app")" WM_NORMAL_HINTS)"
  kill "$app"
  wait "$app" 2>/dev/null
  echo "CARRIED OK"
  exit 0
fi

need xdotool xprop desktop-file-validate update-desktop-database xdg-mime xdg-open ldd od
cmake="$1"
build="$2"
scratch="$3"
export HOME="$scratch/home"
prefix="$HOME/.local"
mkdir -p "$HOME"
"$cmake" --install "$build" --prefix "$prefix" > "$scratch/install.log" 2>&1 || fail "install: $(cat "$scratch/install.log")"

# The files.
program="$prefix/bin/ulvo-quillery"
module="$prefix/lib/ulvo-quillery/ulvo-quillery-gui.so"
launcher="$prefix/lib/ulvo-quillery/desktop-launch"
entry="$prefix/share/applications/$id.desktop"
[ -x "$program" ] || fail "no $program"
[ -f "$module" ] || fail "no $module"
[ -x "$launcher" ] || fail "no $launcher"
[ -f "$entry" ] || fail "no $entry"
# A PNG's signature and its IHDR width and height (big-endian, below 65536 here).
png_size() {
  od -An -tu1 -N24 "$1" | tr -s ' \n' ' ' |
    awk '{ if ($2 == 80 && $3 == 78 && $4 == 71) print $19 * 256 + $20 "x" $23 * 256 + $24; else print "no PNG" }'
}
for size in 16 24 32 48 64 128 256; do
  icon="$prefix/share/icons/hicolor/${size}x${size}/apps/$id.png"
  [ "$(png_size "$icon")" = "${size}x${size}" ] || fail "$icon: $(png_size "$icon")"
done
echo "files installed"

# The entry: valid without a hint, and the lines a menu, a dock and a link need.
report=$(desktop-file-validate "$entry" 2>&1) || fail "desktop-file-validate: $report"
[ -z "$report" ] || fail "desktop-file-validate: $report"
for line in "Type=Application" "Name=Ulvo Quillery" "Exec=$launcher %u" "Icon=$id" "Terminal=false" \
            "Categories=Office;" "StartupWMClass=$id" "MimeType=x-scheme-handler/ulvo-quillery;"; do
  grep -qxF -- "$line" "$entry" || fail "the entry has no line $line: $(cat "$entry")"
done
grep -q '^Comment=.' "$entry" || fail "the entry has no comment"
# A prefix with characters that the entry reserves is quoted and escaped in the Exec line.
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
odd_prefix='/opt/my apps/$x%"'
DESTDIR="$scratch/dest" "$cmake" -DQUILLERY_DESKTOP_ID=$id -DQUILLERY_INSTALL_SOURCE="$source_dir/app/install" \
  -DCMAKE_INSTALL_PREFIX="$odd_prefix" -P "$source_dir/app/install/desktop_entry.cmake" >/dev/null || fail "odd prefix"
odd_entry="$scratch/dest$odd_prefix/share/applications/$id.desktop"
grep -qxF 'Exec="/opt/my apps/\\$x%%\\"/lib/ulvo-quillery/desktop-launch" %u' "$odd_entry" ||
  fail "odd prefix: $(grep Exec "$odd_entry")"
report=$(desktop-file-validate "$odd_entry" 2>&1) && [ -z "$report" ] || fail "odd prefix: $report"
echo "entry valid"

# The module's libraries are seen (and found); the program itself needs none of the window's.
deps=$(ldd "$module") || fail "ldd $module"
for lib in libglfw.so libgtk-3.so libGL libX11.so libayatana-appindicator3.so; do
  echo "$deps" | grep -q "$lib" || fail "ldd does not show $lib for the module: $deps"
done
! echo "$deps" | grep -q "not found" || fail "the module needs a library that is missing: $deps"
! ldd "$program" | grep -q -e libglfw -e libgtk-3 || fail "the program itself needs the window's libraries: $(ldd "$program")"
echo "module libraries seen"

# The handler for this HOME.
update-desktop-database "$prefix/share/applications" || fail "update-desktop-database"
grep -qx "x-scheme-handler/ulvo-quillery=$id.desktop;" "$prefix/share/applications/mimeinfo.cache" ||
  fail "mimeinfo.cache: $(cat "$prefix/share/applications/mimeinfo.cache")"
xdg-mime default "$id.desktop" x-scheme-handler/ulvo-quillery || fail "xdg-mime default"
[ "$(xdg-mime query default x-scheme-handler/ulvo-quillery)" = "$id.desktop" ] || fail "xdg-mime query default"
echo "handler registered"

make_vault "$program"
cd "$HOME" || fail "no HOME"
# Started as the menu starts it: the entry's command without a link, in the home folder.
command=$(sed -n "s/^Exec=\(.*\) %u\$/\1/p" "$entry")
"$command" > "$scratch/gui.out" 2> "$scratch/gui.err" &
app=$!
wait_until has_window "$app" || fail "no window appeared: $(cat "$scratch/gui.err")"
wid=$(window_of "$app")
xprop -id "$wid" WM_CLASS | grep -qx "WM_CLASS(STRING) = \"$id\", \"$id\"" || fail "window class: $(xprop -id "$wid" WM_CLASS)"
maps_have "$app" "$module" || fail "the installed window did not load $module"
! maps_have "$app" "memfd:" || fail "the installed window loaded its module from a memory file"
# The window has opened the vault once it recorded it in the settings' library.
wait_until grep -q '"vaults": \[$' "$HOME/.config/ulvo-quillery/settings.json" || fail "the window never opened the vault"
meta="$HOME/vault/.ulvo-quillery/meta.json"
! grep -q '"last_opened_note_id": *"target"' "$meta" || fail "the note was open before the link"
echo "window up"

xdg-open 'ulvo-quillery://open?id=target' > "$scratch/xdg-open.out" 2>&1 || fail "xdg-open: $(cat "$scratch/xdg-open.out")"
wait_until grep -q '"last_opened_note_id": *"target"' "$meta" ||
  fail "the running window did not open the note: $(cat "$meta") $(cat "$scratch/gui.err")"
kill -0 "$app" 2>/dev/null || fail "the window ended"
echo "link opened in the running window"
kill "$app"
wait "$app" 2>/dev/null

# Without its module the installed program says which file is missing.
real_module=$(realpath "$module")
mv "$module" "$module.away"
"$program" gui > "$scratch/missing.out" 2>&1
status=$?
mv "$module.away" "$module"
[ "$status" = 1 ] && grep -qxF "Error: the window cannot start: its module $real_module is missing" "$scratch/missing.out" ||
  fail "a missing module: status $status, $(cat "$scratch/missing.out")"
echo "INSTALL OK"
