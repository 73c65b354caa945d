# shellcheck shell=bash
# Sourced by the import stress scripts: their scratch folder, a source vault of linked notes, and
# what each round counts in the vault at $vault.

# scratch_root NAME: sets $root to a new temporary folder, removed at exit, and points HOME into
# it so the real home is never touched.
scratch_root() {
  root="$(mktemp -d "${TMPDIR:-/tmp}/quillery-$1-XXXXXX")"
  trap 'rm -rf "$root"' EXIT
  export HOME="$root/home"
  mkdir -p "$HOME"
}

# linked_sources DIR COUNT [FRONT]: COUNT notes in four folders below DIR, each linking to the next
# note by title and to the one after it by path; FRONT (lines) goes at the end of each front matter.
linked_sources() {
  local dir="$1" count="$2" front="${3:-}" i folder
  for ((i = 0; i < count; i++)); do
    folder="$dir/Area$((i % 4))"
    mkdir -p "$folder"
    {
      printf -- '---\ntitle: Note %d\ntags: [t%d]\n%s---\n' "$i" "$((i % 7))" "$front"
      printf 'Links to [[Note %d]] and [[Area%d/N%d]].\n' "$(((i + 1) % count))" "$(((i + 2) % 4))" "$(((i + 2) % count))"
    } >"$folder/N$i.md"
  done
}

note_count() { find "$vault/notes" -name '*.md' ! -name '.*' | wc -l; }
map_count() { grep -c '"obsidian:' "$vault/.ulvo-quillery/import-map.json" || true; }
