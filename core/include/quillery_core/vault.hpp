// A vault on disk: the notes folder, the marker folder with meta.json and the index, and the
// note operations (read, write with title-change propagation, move, delete, list).
#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <SQLiteCpp/Database.h>

#include "quillery_core/file_write.hpp"
#include "quillery_core/note.hpp"

namespace quillery_core {

class VaultLock;

// The content of the marker folder's meta.json.
struct VaultMeta {
    uint32_t vault_version = 1;
    std::string created_at;                          // RFC 3339 UTC
    std::optional<std::string> last_opened_note_id;  // written only when set

    bool operator==(const VaultMeta&) const = default;
};

// What a save of a note found at the note's file, and so what it writes onto.
struct SaveBase {
    enum class Found {
        Note,           // the file reads as this note: its keys are the ones kept
        Missing,        // no file: the note is written back at its last known path
        Empty,          // the file is empty or blank
        NoFrontMatter,  // text without front matter (a note without an id)
        Unparsable,     // front matter that does not read (no id, cut short, invalid YAML)
        Unreadable,     // the file cannot be read (not UTF-8, no permission)
        OtherId,        // the file holds another note
    };
    Note note;
    Found found = Found::Note;
    std::string detail;  // Unparsable, Unreadable: the error's text; OtherId: the id in the file
    // The detail of Unreadable for a folder (or another entry that is no file) in its place.
    static constexpr std::string_view kNotAFile = "not a file";
};

// How Vault::open_for_window found the vault's index.
struct IndexState {
    enum class Kind {
        Ready,        // opened as it was
        Rebuilt,      // broken: set aside and rebuilt from the notes
        Unavailable,  // could not be opened and was not touched: an empty index stands in
        Refilled,     // behind the notes (missing, empty, a run stopped): rebuilt from them
    };
    Kind kind = Kind::Ready;
    std::string error;          // Rebuilt: what was wrong with it; Unavailable: the open error
    size_t unreadable = 0;      // Rebuilt, Refilled: notes the rebuild could not read
    std::string first_unreadable;  // Rebuilt, Refilled: the first of them, file and error
    std::exception_ptr unreadable_error;  // Rebuilt, Refilled: the first of them as thrown
};

// Whether a Db error says the database is locked by another connection (SQLITE_BUSY or
// SQLITE_LOCKED), and whether it says the file is no database or a damaged one.
bool is_db_locked_error(const std::exception& error);
bool is_db_broken_error(const std::exception& error);

// An open vault: its root folder and one SQLite connection to its index. Movable, not copyable;
// used by one thread at a time. Every id argument must pass is_safe_id: an unsafe id is refused
// with QuilleryError (Message) before any file is touched.
struct Vault {
    std::filesystem::path root;  // exactly the path passed to open/create
    SQLite::Database conn;       // root/.ulvo-quillery/index.db

    Vault(std::filesystem::path root, SQLite::Database conn);
    Vault(Vault&&) = default;
    Vault& operator=(Vault&&) = default;
    Vault(const Vault&) = delete;
    Vault& operator=(const Vault&) = delete;

    // Opens the vault at `root`: the marker entry ".ulvo-quillery" must exist (else Message
    // "not a vault: {root}"); the index is opened or created with its pragmas and schema (Db on
    // failure). Neither the notes folder nor meta.json is created or checked.
    static Vault open(const std::filesystem::path& root);

    // Opens the vault for the window, which must come up on a vault whose notes are intact even
    // when its index cannot be opened. Throws only when `root` is not a vault (as open does).
    // A broken index (not a database, cut short, failing its quick check) is set aside as
    // "index.db.broken" (its write-ahead log as "index.db.broken-wal") and rebuilt from the notes;
    // one behind the notes is rebuilt (see refill_index_if_behind); an index that cannot be
    // opened for another reason (locked by another process past the busy wait, no permission),
    // or a broken one while another import or repair holds the vault's lock, is left untouched
    // and the vault gets an empty index in memory until open() succeeds. `state` says which
    // happened.
    static Vault open_for_window(const std::filesystem::path& root, struct IndexState& state);
    // The quick check of open_for_window on this connection (the window runs it on a connection
    // and thread of its own, after its first frame): what is wrong when the index is broken, none
    // when it is sound. Throws the Db error of a check that could not run (interrupted, locked).
    std::optional<std::string> index_damage() const;

    // Creates notes/ and .ulvo-quillery/ (Io on failure), writes meta.json when it is missing
    // (an existing one is kept), then opens the vault.
    static Vault create(const std::filesystem::path& root);

    // Writes a fresh meta.json (version 1, created now) when there is none (a dangling link
    // counts as none); an existing one, valid or not, is left alone. True when it wrote one.
    // Never fails: a meta.json that cannot be written is left for the next time.
    bool ensure_meta() const;

    // The marker folder, meta.json and index.db paths under the root.
    std::filesystem::path marker_dir() const;
    std::filesystem::path meta_path() const;
    std::filesystem::path index_path() const;
    std::filesystem::path notes_dir() const;

    // Reads meta.json: Io when it cannot be read as UTF-8, Json when it is not a valid record.
    VaultMeta meta() const;
    // Writes meta.json whole (two-space pretty JSON, no final line feed); the marker folder is
    // not created. Io on failure.
    void save_meta(const VaultMeta& meta) const;
    // meta(), set last_opened_note_id, save_meta(); nothing is written when meta.json is bad.
    void set_last_opened(const std::optional<std::string>& id) const;

    // notes/{id}.md.
    std::filesystem::path note_path_root(std::string_view id) const;
    // notes/<normalised folder>/{id}.md (notes/{id}.md for the root folder). A folder text with
    // a NUL character is refused (Message).
    std::filesystem::path note_path_in_folder(std::string_view folder, std::string_view id) const;
    // Where the note's file is: the indexed path when that file exists, else the first file the
    // folder search meets, else note_path_root. Index and search failures are ignored.
    std::filesystem::path note_path(std::string_view id) const;

    // Reads the note's file. Message "note not found: {id}" when there is none; otherwise the
    // errors of Note::read. `stamp`, when given, receives the file's stamp as it was just before
    // the read.
    Note read_note(std::string_view id, std::optional<FileStamp>* stamp = nullptr) const;

    // Reads the file of note `id` for a save of that note (see SaveBase): the note the file holds
    // when it reads as note `id`, else `last_known` (the note as last loaded or saved, with its
    // path; the path is filled in with note_path_root when empty) and why the file was passed
    // over. Never fails: a save of note `id` always has a note `id` to write.
    struct SaveBase read_note_for_save(std::string_view id, const Note& last_known) const;

    // Stamps `updated`, writes the file (at note_path when the note has none), re-indexes it and,
    // when the title changed, rewrites [[Old title]] in the note and in every live note linking
    // to it. Returns the number of links rewritten in other notes. A note whose indexed path
    // differs loses its old file only after the new one is written.
    // `written`, when given, receives the stamp of the note's file as written (taken from the
    // file itself, see WholeFileWriter::written). `seen`: the note's own file must still be as
    // the caller saw it when it is replaced, else TargetChanged and nothing is written.
    size_t write_note(Note& note, std::optional<FileStamp>* written = nullptr, const SeenTarget* seen = nullptr);
    // write_note with propagation switched on or off (off for the linking notes themselves).
    size_t write_note_inner(Note& note, bool propagate, std::optional<FileStamp>* written = nullptr,
                            const SeenTarget* seen = nullptr);

    // Moves the note into `folder` (posix segments under notes/); nothing is written when it is
    // already there. Message "Not moved: its file no longer holds note {id}" when its file reads
    // as another note, and nothing changes.
    void move_note(std::string_view id, std::string_view folder);

    // Removes the note's file (Io on failure, index unchanged) and soft-deletes its index row.
    // A file that holds another note stays: Message "Not deleted: its file now holds note
    // {other id}", index unchanged.
    void delete_note(std::string_view id);

    // Stems of every .md file under notes/, byte-sorted, without repeats. Io on listing failure.
    std::vector<std::string> list_note_ids() const;

    // The ids of list_note_ids, each with the file that read_note finds for it when the index
    // knows no path (the first hit of find_note_file), from one walk of the tree.
    std::vector<std::pair<std::string, std::filesystem::path>> list_note_files() const;
    // The same ids and files, in the same order, handed to `visit` one by one: no list of them
    // is made (the walk keeps one packed text of the paths). Io when a listing fails, before
    // the first call.
    void for_each_note_file(const std::function<void(const std::string& id, const std::filesystem::path& file)>& visit) const;

    // Removes stale temporary files (see remove_stale_temp_files), writes meta.json when it is
    // missing, then empties the index and indexes every readable note file again (see
    // index::rebuild: the first unreadable note's error is thrown after the others are indexed).
    void rebuild_index();

    // Removes what interrupted writes left under notes/ and in the marker folder: files named as
    // note_temp_file_name or batch_temp_file_name names them, not changed for a minute (a write
    // still under way is younger). With the vault's import/repair lock held (`held`), the batch
    // files go whatever their age: only a holder of that lock writes them, so none is under way.
    // Returns how many were removed. Never fails: what cannot be listed or removed is left alone.
    size_t remove_stale_temp_files(const VaultLock* held = nullptr) const;

    // Folders under notes/, named by folder texts (see normalize_folder; "" is notes/ itself).
    // notes/ followed by one component per segment; never fails, the folder need not exist.
    std::filesystem::path folder_abs(std::string_view folder) const;
    // Every folder text under notes/, byte-sorted, each real folder once. Io when a listing fails.
    std::vector<std::string> list_folders() const;
    // Creates the folder with its parents and returns its normalised text. Message "folder name
    // required" for an empty text; Io on failure.
    std::string create_folder(std::string_view folder) const;
    // Removes a folder that holds no note file (by the index or on disk) with its other files.
    // Message errors: "folder required", "folder not found: {}", "folder is not empty (contains
    // notes)"; Io and Db otherwise. Nothing is removed on any error.
    void delete_folder(std::string_view folder);
    // Moves a folder with everything in it and re-indexes its notes; returns the normalised
    // destination. Falls back to moving note by note when the folder cannot be moved in one step.
    std::string rename_folder(std::string_view from, std::string_view to);
};

// The stamp of the file at `path` (links followed); none when nothing is there.
std::optional<FileStamp> file_stamp(const std::filesystem::path& path);

// Vault::read_note_for_save of the file at `path` (a template's file, which no id finds).
SaveBase read_file_for_save(const std::filesystem::path& path, std::string_view id, const Note& last_known);

// Appends the folder text of every folder below `folder` ("{prefix}/{name}", or the name when
// the prefix is empty), parents before children, walking each real folder once. Nothing when
// `folder` cannot be read; Io when a listing fails.
void collect_folders(const std::filesystem::path& folder, const std::string& prefix, std::vector<std::string>& out);

// Folder text in posix segments: "\" becomes "/", empty, "." and ".." segments are dropped.
std::string normalize_folder(std::string_view folder);

// The folder of a path relative to notes/ (or to an import source): "Archive/Projects/x.md"
// gives "Archive/Projects", "x.md" gives "".
std::string folder_from_rel_path(std::string_view rel_path);

// The folder of a root-relative path: a leading "notes/" or "./notes/" is removed first.
std::string folder_from_vault_rel_path(std::string_view vault_rel_path);

// Recursive search for an entry named "{id}.md": the folder's own entry first, then each
// subfolder in listing order. None when `folder` cannot be read; Io when a listing fails.
std::optional<std::filesystem::path> find_note_file(const std::filesystem::path& folder, std::string_view id);

// Appends the stem of every .md file (extension case-sensitive, stem valid UTF-8) under
// `folder`, descending into every subfolder. Nothing when `folder` cannot be read; Io when a
// listing fails.
void collect_note_ids(const std::filesystem::path& folder, std::vector<std::string>& out);

// The id of the one live note whose title matches `title` (spaces trimmed, ASCII case folded),
// or none when no note or several match.
std::optional<std::string> resolve_note_title(const Vault& vault, std::string_view title);

}  // namespace quillery_core
