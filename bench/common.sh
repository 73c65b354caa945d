# shellcheck shell=bash
# Sourced by the bench scripts (from the repository root): the tool check, the scratch vault, the
# vaults of first_frame.sh and the note a window starts on.

# need_tools SCRIPT TOOL...: stops with a hint when one of the tools is not installed.
need_tools() {
  local script="$1" tool
  shift
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "$script: $tool is missing (scripts/setup installs it)" >&2; exit 1; }
  done
}

# scratch_vault BINARY: sets $work to a temporary folder removed at exit, points HOME into it so
# the real home is never touched, and has BINARY make an empty vault at $vault.
scratch_vault() {
  work="$(mktemp -d)"
  trap 'rm -rf "$work"' EXIT
  export HOME="$work/home"
  mkdir -p "$HOME"
  vault="$work/vault"
  "$1" init "$vault" >/dev/null
}

# set_last_opened VAULT ID: makes the note ID the vault's last opened one, the note the window
# starts on.
set_last_opened() {
  python3 - "$1/.ulvo-quillery/meta.json" "$2" <<'PY'
import json, sys
meta = json.load(open(sys.argv[1]))
meta["last_opened_note_id"] = sys.argv[2]
open(sys.argv[1], "w").write(json.dumps(meta, indent=2))
PY
}

# open_note_file VAULT: the file of the note the window starts on (the vault's last opened note).
open_note_file() {
  python3 - "$1" <<'PY'
import json, pathlib, sys
vault = pathlib.Path(sys.argv[1])
note = json.load(open(vault / ".ulvo-quillery" / "meta.json"))["last_opened_note_id"]
print(next((vault / "notes").rglob(note + ".md")))
PY
}

# first_frame_vaults DIR SIZE...: the vaults of first_frame.sh (built with $build) at DIR/SIZE,
# made there by it where missing.
first_frame_vaults() {
  local keep="$1" n
  shift
  for n in "$@"; do
    [ -f "$keep/$n/.complete" ] || NOTES="$n" ROUNDS=1 VAULTS="$keep" bench/first_frame.sh "$build" >/dev/null
  done
}

# window_scratch SCRIPT [TOOL...]: what a benchmark of a real window under Xvfb needs first:
# xvfb-run, python3 and the TOOLs (need_tools), GL drawn in software (the same on every machine),
# and the scratch vault made with $bin (scratch_vault).
window_scratch() {
  need_tools "$1" xvfb-run python3 "${@:2}"
  export LIBGL_ALWAYS_SOFTWARE=1
  scratch_vault "$bin"
}

# runs_apart N PROGRAM: runs the benchmark PROGRAM on the vault at $vault N times under Xvfb, each
# in a process of its own so that resident memory starts clean, with the machine's load before each.
runs_apart() {
  local run
  for ((run = 1; run <= $1; run++)); do
    echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
    QUILLERY_BENCH_VAULT="$vault" xvfb-run -a -s "-screen 0 1280x800x24" "$2"
  done
}

# use_build SCRIPT BUILD_DIR [PROGRAM...]: sets $build (BUILD_DIR, or build/release when it is
# empty) and $bin (the program built there); stops with a hint when the program or one of the
# PROGRAMs (paths below $build) is not built.
use_build() {
  local script="$1" p
  build="$(realpath "${2:-build/release}")"
  bin="$build/app/ulvo-quillery"
  shift 2
  for p in "$bin" "${@/#/$build/}"; do
    [ -x "$p" ] || { echo "$script: build first (scripts/build release): $p is missing" >&2; exit 1; }
  done
}

# sched_snapshot PID: one line per thread of PID, "TID NS NAME", NS the time the scheduler has
# run it (nanoseconds, the first field of its schedstat); the process's first thread is named
# "main-thread".
sched_snapshot() {
  local t name
  for t in /proc/"$1"/task/*; do
    name="$(tr ' ' _ < "$t/comm" 2>/dev/null)"
    [ "${t##*/}" = "$1" ] && name=main-thread
    [ -r "$t/schedstat" ] && echo "${t##*/} $(cut -d' ' -f1 "$t/schedstat" 2>/dev/null) $name"
  done
  return 0
}

# sched_share BEFORE AFTER SECONDS: the share of one core the threads took between the two
# snapshots (files of sched_snapshot) over SECONDS, and the threads counted; a thread that ended
# in between is named, since its time is missing from the sum.
sched_share() {
  python3 - "$1" "$2" "$3" <<'PY'
import sys
rows = lambda p: [l.split() + ["?"] for l in open(p) if l.strip()]
a = {int(r[0]): int(r[1]) for r in rows(sys.argv[1])}
b = {int(r[0]): (int(r[1]), r[2]) for r in rows(sys.argv[2])}
secs = float(sys.argv[3])
took = {t: (ns - a.get(t, 0), name) for t, (ns, name) in b.items()}
ns = sum(d for d, _ in took.values())
gone = sorted(set(a) - set(b))
note = f", {len(gone)} thread(s) ended meanwhile: their time is missing" if gone else ""
top = ", ".join(f"{name} {d / 1e6:.1f} ms" for d, name in sorted(took.values(), reverse=True)[:3] if d > 0)
print(f"{100.0 * ns / 1e9 / secs:.3f}% of a core over {secs:.0f} s ({ns / 1e6:.1f} ms CPU, {len(b)} threads{note};"
      f" the busiest: {top or 'none'})")
PY
}
