// Import of Obsidian vaults and plain markdown folders into a vault.
//
// The import walks the source folder, reads every markdown file, remembers in the vault's
// import map which note each source file became, and writes the notes with their wiki links
// rewritten to the titles the notes really get.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillery_core {

struct Vault;

// Counters and error lines of one folder import. Error lines are informational: a returned
// report means the import succeeded as a whole.
struct ExternalImportReport {
    uint64_t imported = 0;             // notes created (dry run: that would be created)
    uint64_t updated = 0;              // notes rewritten (dry run: that would be rewritten)
    uint64_t skipped = 0;              // encrypted and unchanged sources
    uint64_t attachments_skipped = 0;  // non-markdown files met by the walk
    uint64_t wiki_rewrites = 0;        // repaired plus retargeted wiki links
    std::optional<uint64_t> unresolved_links;  // after the closing rebuild; none in a dry run
    std::vector<std::string> errors;
};

// One markdown file found by the walk.
struct CollectedSource {
    std::string rel_path;     // relative to the source folder, '/'-separated
    std::string source_hash;  // sha256_hex of the file's bytes
    std::string body;
    std::vector<std::string> tags;
    std::optional<std::string> title;
    bool encrypted = false;
};

// A YAML value of a source file's front matter, as far as the import looks at it. Plain
// scalars are resolved to null, booleans and numbers; `text` holds a text's content, a
// number's decimal form, or a tag's name (the tagged value is then items[0]).
struct SourceYaml {
    enum class Kind { Null, Bool, Number, Text, List, Map, Tagged };
    Kind kind = Kind::Null;
    std::string text;
    bool flag = false;  // a boolean's value
    // List items, the tagged value, or a mapping's values (the value of keys[i] is items[i]).
    // Kept apart from the keys: a pair holding this type cannot be a member of it.
    std::vector<SourceYaml> items;
    std::vector<std::string> keys;  // a mapping's keys in file order
};

// A source's front matter: its top-level keys in file order.
using SourceFrontMatter = std::vector<std::pair<std::string, SourceYaml>>;

// One import-map entry: the note a source file became and the digest imported last.
struct ImportMapEntry {
    std::string id;
    std::string source_hash;
};

// The contents of `.ulvo-quillery/import-map.json`, keyed by "obsidian:" or "markdown:" plus
// the source's relative path.
struct ImportMapFile {
    uint32_t version = 1;
    std::map<std::string, ImportMapEntry> entries;
};

// One source on its way to becoming a note.
struct PlannedNote {
    std::string rel_path;
    std::string source_hash;
    std::string body;   // as collected, before wiki rewriting
    std::string title;  // changed by disambiguate_titles
    std::vector<std::string> tags;
    std::string source_key;                   // "obsidian:" or "markdown:" + rel_path
    std::optional<std::string> parent_label;  // serves disambiguate_titles once, then cleared
};

// One note to write (or to count in a dry run).
struct WriteJob {
    std::string source_key;
    std::string rel_path;
    std::string source_hash;
    std::string id;
    std::string title;
    std::string body;  // after wiki rewriting
    std::vector<std::string> tags;
    bool existing = false;  // the id came from the import map
};

// The tables a wiki link is looked up in, all keyed by ASCII lower-cased text.
struct WikiLookup {
    std::map<std::string, std::string> titles;                    // title -> title
    std::map<std::string, std::string> path_suffixes;             // unique path suffix -> title
    std::map<std::string, std::vector<std::string>> stems;        // file stem -> every title
};

// Imports an Obsidian vault (skipping its ".obsidian" folder) into `vault`. See
// import_external_folder.
ExternalImportReport import_obsidian_vault(const std::filesystem::path& source, Vault& vault, bool dry_run);

// Imports a plain markdown folder into `vault`. See import_external_folder.
ExternalImportReport import_markdown_folder(const std::filesystem::path& source, Vault& vault, bool dry_run);

// Walks `source`, plans unique titles and rewritten wiki links, and writes every new or changed
// source as a note in the vault folder that mirrors its source folder; unchanged sources (by the
// import map) are skipped. Then saves the import map, rebuilds the index and counts the
// unresolved links. A dry run only counts: nothing is written. Per-source problems become error
// lines of the report. Throws QuilleryError: Message "not a directory: {}" when `source` is not
// a folder; the import map's Io/Json errors and index errors before anything is written; and
// the errors of saving the map, rebuilding and counting (notes written by then stay).
ExternalImportReport import_external_folder(const std::filesystem::path& source, Vault& vault, bool markdown_mode,
                                            bool dry_run);

// The last component of the parent folder of `rel_path`, when there is one and it is non-empty
// ("Work/Plan.md" -> "Work", "Plan.md" -> none).
std::optional<std::string> parent_name(std::string_view rel_path);

// The lookup form of a wiki-link target: alias ("|...") and heading ("#...") dropped, "\" made
// "/", a final ".md"/".MD" removed, trimmed ("Plan#Goals|the plan" -> "Plan").
std::string normalize_wiki_target(std::string_view text);

// Makes the planned titles unique ignoring ASCII case: within each group, the shallowest path
// (then byte order) keeps its title and the others get " (label)" appended, until no two collide.
void disambiguate_titles(std::vector<PlannedNote>& notes);

// Every lower-cased path suffix of the planned notes (".md" dropped) that names exactly one title.
std::map<std::string, std::string> build_unique_path_suffix_map(const std::vector<PlannedNote>& notes);

// `body` with every wiki link pointed at the title it means; adds the number of links whose text
// changed to `rewrites`. A link whose target has no name (a same-note heading link such as
// "[[#Goals]]") is left as written.
std::string rewrite_wiki_body(std::string_view body, const WikiLookup& lookup, uint64_t& rewrites);

// SHA-256 of `bytes` as 64 lowercase hexadecimal characters. Never fails.
std::string sha256_hex(std::string_view bytes);

// Reads `yaml` as a mapping with text keys; none when it is not valid YAML, not a single
// document, not a mapping, or has a non-scalar top-level key or a repeated key. Mappings deeper
// down may have any keys ("created: {{date}}" is read).
std::optional<SourceFrontMatter> parse_source_front_matter(std::string_view yaml);

// True when the source looks like an encrypted note: front matter `encrypted: true` (a boolean),
// a front-matter key `encrypted_data`, or "encrypted_data" within the text's first 200
// characters. `front_matter` may be null.
bool looks_encrypted(std::string_view text, const SourceFrontMatter* front_matter);

// Splits one source file's text into body, title, tags and encrypted flag. Lenient: an unclosed
// or invalid front matter never fails, it only yields no title and no tags.
CollectedSource collect_source_text(std::string rel_path, std::string_view text);

// Walks `current` (inside `source`) depth first and appends every markdown file to `out`.
// Skips ".git", ".trash", "node_modules" folders and, unless `markdown_mode`, ".obsidian";
// counts other files in report.attachments_skipped. Never throws: every problem becomes an
// error line and the walk goes on. Each real folder is walked once, so link loops end.
void walk_collect(const std::filesystem::path& source, const std::filesystem::path& current,
                  bool markdown_mode, std::vector<CollectedSource>& out,
                  ExternalImportReport& report);

// Parses the text of an import map. Throws QuilleryError (Json) on invalid JSON, a missing
// `version`, a repeated key or a value of the wrong kind.
ImportMapFile parse_import_map(std::string_view text);

// The exact file text of an import map: pretty JSON, two-space indent, no final line feed.
// Throws QuilleryError (Json) when the map cannot be rendered.
std::string render_import_map(const ImportMapFile& map);

// Loads the vault's import map; an absent file gives an empty map with version 1. Throws
// QuilleryError: Io when the file cannot be read, Json when it is not a valid map.
ImportMapFile load_import_map(const std::filesystem::path& vault_root);

// Writes the vault's import map whole, creating the marker folder when needed. Throws
// QuilleryError: Io when the folder or file cannot be written, Json when rendering fails.
void save_import_map(const std::filesystem::path& vault_root, const ImportMapFile& map);

}  // namespace quillery_core
