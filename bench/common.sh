# shellcheck shell=bash
# Sourced by the bench scripts (from the repository root): the tool check and the scratch vault.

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
