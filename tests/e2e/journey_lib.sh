# Helpers the window journeys share; sourced by sh or bash running on the test's own Xvfb.
#
# Every wait polls for the condition it is after, up to WAIT_LIMIT seconds (the test harness passes
# its own limit, so both sides give up at the same point): a sanitizer build on a machine whose every
# core is busy can take many seconds for its first frame. Nothing here sleeps in place of a condition.
: "${WAIT_LIMIT:=180}"
export LIBGL_ALWAYS_SOFTWARE=1

# journey_args BINARY SCRATCH: a journey's two arguments as $bin and $scratch; HOME becomes
# SCRATCH/home, so the real home is never touched, and $vault names the vault in it.
journey_args() {
  bin="$1"
  scratch="$2"
  export HOME="$scratch/home"
  vault="$HOME/vault"
}

# wait_until COMMAND [ARGS...]: runs COMMAND until it succeeds, or fails once WAIT_LIMIT seconds have
# passed (it is run once more then, so a success during the last pause counts).
wait_until() {
  _wait_end=$(($(date +%s) + WAIT_LIMIT))
  while ! "$@"; do
    if [ "$(date +%s)" -ge "$_wait_end" ]; then
      "$@"
      return
    fi
    sleep 0.1
  done
}

# The colour of the screen point X Y as #RRGGBB (empty when the screen cannot be read).
pixel() { import -window root -crop "1x1+$1+$2" -depth 8 txt:- 2>/dev/null | tail -1 | grep -o '#[0-9A-F]\{6\}'; }
pixel_is() { [ "$(pixel "$1" "$2")" = "$3" ]; }

# The window's title bar and pages are drawn in the top-left corner at (5, 5): the first-run wizard's
# page is #0A0A0A; the main window is drawn in other colours. Until its first frame the screen there is
# black, or the root's colour before the window is mapped.
wizard_shown() { pixel_is 5 5 '#0A0A0A'; }
main_shown() {
  _p=$(pixel 5 5)
  [ -n "$_p" ] && [ "$_p" != '#0A0A0A' ] && [ "$_p" != '#000000' ]
}

# Sets W to the id of the visible window titled exactly TITLE (default "Ulvo Quillery") once it is
# mapped.
find_window() { W=$(xdotool search --onlyvisible --name "^${1:-Ulvo Quillery}\$" 2>/dev/null | head -1); [ -n "$W" ]; }
wait_window() { wait_until find_window "$@"; }

# FILE contains TEXT (a fixed string).
file_has() { grep -qF -- "$2" "$1" 2>/dev/null; }

# Keys as a person presses them: down, held a few tens of milliseconds, up (in one xdotool, so that
# a busy machine does not stretch the hold by starting a second one). KEY is xdotool's name
# (Return, ctrl+n, ...).
press() { xdotool keydown "$1" sleep 0.04 keyup "$1"; }

# A zero-length tap: down and up at once, before the window can draw a frame in between (what a
# fast typist or a scripting tool sends).
tap() { xdotool key --delay 0 "$1"; }

# Text as a person types it: each character held about 30 ms.
type_text() { xdotool type --delay 120 "$1"; }

# A click of the left button at X Y inside window W, held as a person holds it.
click() { xdotool mousemove --window "$W" "$1" "$2" mousedown 1 sleep 0.05 mouseup 1; }

# Process APP (the window started by the journey) is running.
app_running() { kill -0 "$APP" 2>/dev/null; }
app_ended() { ! app_running; }
stop() {
  kill "$APP" 2>/dev/null
  wait "$APP" 2>/dev/null
  return 0
}

# A screenshot of the whole screen as $SHOTS/NAME.png (kept when the test run asks for it).
shot() {
  [ -n "${SHOTS:-}" ] || return 0
  import -window root "$SHOTS/$1.png"
}

# Ends the journey with MESSAGE: a screenshot as $scratch/fail.png, the window stopped.
fail() {
  echo "FAIL: $*"
  import -window root "$scratch/fail.png" 2>/dev/null
  [ -n "${APP:-}" ] && kill "$APP" 2>/dev/null
  exit 1
}

# The note the vault records as last opened, and tests on it.
last_opened() { sed -n 's/.*"last_opened_note_id": "\([^"]*\)".*/\1/p' "$vault/.ulvo-quillery/meta.json" 2>/dev/null; }
opened_is() { [ "$(last_opened)" = "$1" ]; }
opened_is_not() { [ "$(last_opened)" != "$1" ]; }

# A checksum of the whole screen, and the window at rest: two equal screens a moment apart.
screen_sum() { import -window root rgb:- 2>/dev/null | md5sum; }
settled() { _a=$(screen_sum); sleep 0.5; [ "$(screen_sum)" = "$_a" ]; }

# Keys in the row's style ($style: press, held like a person's, or tap, zero-length).
k() { "$style" "$1"; }
# One key per letter of $1 (plain sh: some journeys run under dash).
letters() {
  _letters=$1
  while [ -n "$_letters" ]; do
    _rest=${_letters#?}
    k "${_letters%"$_rest"}"
    _letters=$_rest
  done
}
# Ctrl+K, then $1 typed into the palette.
palette() {
  xdotool key --clearmodifiers ctrl+k
  xdotool type --delay 15 "$1"
}
