// The vault's SQLite index: schema, note indexing, rebuild, lookups and the read queries behind
// the note list, search, the link graph, backlinks and link reports. The note files stay the
// only truth; everything here can be rebuilt from them. SQLite failures are QuilleryError (Db).
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <SQLiteCpp/Database.h>

#include "quillery_core/note.hpp"
#include "quillery_core/vault.hpp"

namespace quillery_core {

// A search hit (with its excerpt) or a recently updated note (without).
struct NoteHit {
    std::string id;
    std::string title;
    std::string path;        // root-relative, as stored
    std::string updated_at;  // RFC 3339 as indexed
    std::optional<std::string> snippet;

    bool operator==(const NoteHit&) const = default;
};

// A note-list row.
struct NoteSummary {
    std::string id;
    std::string title;
    std::string updated_at;
    std::vector<std::string> tags;  // empty when tags_json is not an array of strings
    std::string path;

    bool operator==(const NoteSummary&) const = default;
};

struct GraphNode {
    std::string id;
    std::string title;
    std::vector<std::string> tags;
    std::string folder;  // posix segments under notes/, "" for the vault root

    bool operator==(const GraphNode&) const = default;
};

struct GraphEdge {
    std::string source_id;
    std::string target_id;

    bool operator==(const GraphEdge&) const = default;
};

// One link row of a note.
struct OutgoingLink {
    std::optional<std::string> target_id;     // none for an unresolved wiki link
    std::optional<std::string> target_title;  // none for a note-id link
    std::string link_type;
    bool unresolved = false;

    bool operator==(const OutgoingLink&) const = default;
};

// An unresolved wiki link of a live note.
struct UnresolvedLinkRow {
    std::string source_id;
    std::string source_title;
    std::string source_path;
    std::string target_title;  // "" when the row has none

    bool operator==(const UnresolvedLinkRow&) const = default;
};

// The order of note lists.
enum class NoteSort {
    Updated,  // "updated_at DESC"
    Title,    // "title COLLATE NOCASE ASC"
};

// The ORDER BY text of a sort.
const char* note_sort_order_by(NoteSort sort);

namespace index {

// Run on every open, in this order, each as one batch.
extern const char* const PRAGMAS_SQL;
extern const char* const SCHEMA_SQL;

// The index format this build writes, kept in the database's user_version. Version 1 gave the
// full-text table its one- and two-character prefix indexes.
constexpr int INDEX_VERSION = 1;

// Runs the schema batch on an opened index and brings an index of an older format up to
// INDEX_VERSION in one transaction: its full-text table is made again with the current options
// from the rows it holds (same rows, same rowids, so searches find and order the same notes).
// When another connection holds the write lock, the index is left as it is for this time (it
// answers the same, only slower) and the next open tries again. Db on any other failure, with
// nothing changed.
void open_schema(SQLite::Database& conn);

// Writes the note's note_files row (reviving a soft-deleted one), its full-text row and its
// link rows, resolving wiki titles against the live notes indexed now. A row that holds the
// same path under another id is moved to that id's own file when there is one, else dropped.
// Writes nothing and returns false when the row of the note's id belongs to another file (see
// row_kept_by_named_file). Refuses an unsafe id (Message); Json when tags or metas cannot be
// encoded; Db otherwise. Statements commit one by one.
bool index_note(Vault& vault, const Note& note);

// Whether the live row of the note's id stays where it is: the note's file is not named after
// its id (a copy, another note's file moved under this name) and the row lies at a file that is
// named after the id and still there. The rebuild chooses the same file. Db on failure.
bool row_kept_by_named_file(const Vault& vault, const Note& note);

// Whether the file at `path` is named after note `id` ("{id}.md").
bool file_named_after(const std::filesystem::path& path, std::string_view id);

// A body this long counts as long for the memory its indexing takes.
inline constexpr size_t kLongBody = size_t{4} << 20;

// After indexing notes whose longest body had `body_bytes`: when that is long, hands the heap
// memory that the indexing left free back to the system. SQLite copies a long body into its full-
// text row more than once; the freed copies would otherwise stay with the process.
void release_after_indexing(size_t body_bytes);

// Whether the index holds what index_note would write for `note` now: its live note_files row
// as the note has it, its full-text row with the same title and body, and the same link rows.
// False for a note an interrupted write left unindexed or half-indexed. Db on failure.
bool is_indexed_as(Vault& vault, const Note& note);

// What a rebuild left out: the notes that could not be read or parsed (or whose id the vault
// refuses), and the first one's error, which names its file (QuilleryError::note_file) and
// their number (QuilleryError::unreadable_notes).
struct RebuildReport {
    size_t unreadable = 0;
    std::exception_ptr first_error;
};

// Empties the index and indexes every readable note file under notes/, resolving wiki links
// against all of them; unreadable notes are passed over and reported. Runs as one transaction (a
// savepoint of the connection's when a WriteHold holds one): a database error is thrown and
// leaves the previous index as it was.
RebuildReport rebuild_readable(Vault& vault);

// The index's write lock, held by a run that writes note files before it writes the index (an
// import, a repair): taken before its first note is written, so that an index another
// connection holds ends the run before it has changed anything, and kept until its index writes
// and closing rebuild are committed. One per connection; the connection's statements run in it.
class WriteHold {
public:
    // BEGIN IMMEDIATE with the connection's busy wait: Db ("database is locked") when another
    // connection keeps the index locked past it.
    explicit WriteHold(SQLite::Database& conn);
    // Rolls back what was not committed.
    ~WriteHold();
    WriteHold(const WriteHold&) = delete;
    WriteHold& operator=(const WriteHold&) = delete;

    // Commits what was written under the hold and gives the lock back. Db on failure.
    void commit();

private:
    SQLite::Database& conn_;
};

// rebuild_readable, then throws the first unreadable note's error when there was one (the
// readable notes are indexed all the same).
void rebuild(Vault& vault);

// Lookups of live rows; none when there is no such row.
std::optional<std::string> id_for_path(const SQLite::Database& conn, std::string_view path);
std::optional<std::string> path_for_id(const SQLite::Database& conn, std::string_view id);
std::optional<std::string> indexed_title(const SQLite::Database& conn, std::string_view id);
// The id of the single live note whose title equals `title` under SQLite's trim and lower;
// none when no note or two or more match.
std::optional<std::string> resolve_title_to_id(const SQLite::Database& conn, std::string_view title);
// The same answer, with the candidates taken from the full-text index of titles instead of a scan
// of every note row: for lookups that must not grow with the vault (the window's).
std::optional<std::string> lookup_title_to_id(const SQLite::Database& conn, std::string_view title);
// Byte-ordered distinct ids of the other live notes that link to note `id` by id, or by a wiki
// title equal to `title` (trim/lower) in a link row that is unresolved or points at `id`.
std::vector<std::string> source_ids_linking_to(const SQLite::Database& conn, std::string_view id,
                                               std::string_view title);

// Full-text search: `match` is an FTS5 match text used unchanged; best hits first, at most
// `limit`, each with a body excerpt ("**" around matches, "…" where cut).
std::vector<NoteHit> fts_search(const SQLite::Database& conn, std::string_view match, int64_t limit);
// Live notes, most recently updated first, at most `limit`, without snippets.
std::vector<NoteHit> recent_notes(const SQLite::Database& conn, int64_t limit);
// Every live note in the given order.
std::vector<NoteSummary> list_note_summaries(const SQLite::Database& conn, NoteSort sort);
// Every live note, by title in byte order.
std::vector<GraphNode> graph_nodes(const SQLite::Database& conn);
// Every resolved link row, soft-deleted ends included, in no particular order.
std::vector<GraphEdge> graph_edges(const SQLite::Database& conn);
// (id, title) of the other live notes linking to `id` by id or by its current title.
std::vector<std::pair<std::string, std::string>> list_backlinks(const SQLite::Database& conn, std::string_view id);
// Every link row of the note.
std::vector<OutgoingLink> list_outgoing_links(const SQLite::Database& conn, std::string_view id);
std::vector<UnresolvedLinkRow> list_unresolved_links(const SQLite::Database& conn);
int64_t count_unresolved_links(const SQLite::Database& conn);
// The meta keys of the live notes, one per ASCII-folded form, ordered by that form.
std::vector<std::string> list_meta_keys(const SQLite::Database& conn);

// Breadth-first shortest path over the edges taken as undirected, from `from` to `to` both
// included; [from] when they are equal; none when unreachable. Never fails.
std::optional<std::vector<std::string>> shortest_path(const std::vector<GraphEdge>& edges, std::string_view from,
                                                      std::string_view to);

}  // namespace index

// The vault's connection passed to the query of the same name.
std::vector<GraphEdge> graph_edges_from_vault(const Vault& vault);
std::vector<GraphNode> graph_nodes_from_vault(const Vault& vault);
std::vector<OutgoingLink> list_outgoing_from_vault(const Vault& vault, std::string_view id);
std::vector<std::pair<std::string, std::string>> list_backlinks_from_vault(const Vault& vault, std::string_view id);
std::vector<NoteSummary> list_note_summaries_from_vault(const Vault& vault, NoteSort sort);

}  // namespace quillery_core
