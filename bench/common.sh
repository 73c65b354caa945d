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
