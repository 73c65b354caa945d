#include "quillery_core/vault.hpp"
#include "quillery_core/vault_save.hpp"

#include "quillery_core/config.hpp"
#include "quillery_core/error.hpp"
#include "quillery_core/file_write.hpp"
#include "quillery_core/ids.hpp"
#include "quillery_core/index.hpp"
#include "quillery_core/index_health.hpp"
#include "quillery_core/json_read.hpp"
#include "quillery_core/links.hpp"
#include "quillery_core/text.hpp"
#include "path_parts.hpp"
#include "ranked_search.hpp"
#include "search_excerpt.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <map>
#include <set>
#include <utility>

#include <SQLiteCpp/Exception.h>
#include <nlohmann/json.hpp>

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace quillery_core {

namespace {

std::string note_file_name(std::string_view id) { return std::string(id) + ".md"; }

std::string render_meta(const VaultMeta& meta) {
    ordered_json doc = ordered_json::object();
    doc["vault_version"] = meta.vault_version;
    doc["created_at"] = meta.created_at;
    if (meta.last_opened_note_id) doc["last_opened_note_id"] = *meta.last_opened_note_id;
    try {
        return doc.dump(2);
    } catch (const nlohmann::json::exception& e) {
        throw_json(e.what());
    }
}

VaultMeta parse_meta(std::string_view text) {
    JsonRefusal refusal;
    std::optional<ordered_json> parsed = read_json_strict<ordered_json>(text, {}, &refusal);
    if (!parsed) throw_json(refusal.text);
    const ordered_json& doc = *parsed;
    if (!doc.is_object()) throw_json("invalid type: expected struct VaultMeta");

    VaultMeta meta;
    auto version = doc.find("vault_version");
    if (version == doc.end()) throw_json("missing field `vault_version`");
    if (!version->is_number_unsigned() || version->get<uint64_t>() > UINT32_MAX)
        throw_json("invalid type for `vault_version`: expected u32");
    meta.vault_version = static_cast<uint32_t>(version->get<uint64_t>());

    auto created = doc.find("created_at");
    if (created == doc.end()) throw_json("missing field `created_at`");
    if (!created->is_string()) throw_json("invalid type for `created_at`: expected a string");
    meta.created_at = created->get<std::string>();

    auto last = doc.find("last_opened_note_id");
    if (last != doc.end() && !last->is_null()) {
        if (!last->is_string()) throw_json("invalid type for `last_opened_note_id`: expected a string");
        meta.last_opened_note_id = last->get<std::string>();
    }
    return meta;
}

// Writes `text` whole into an existing folder (the folder is not created).
void write_whole_in_existing_folder(const fs::path& path, std::string_view text) {
    try {
        write_file_whole(path, text, {LinkedTarget::Replace, false});
    } catch (const fs::filesystem_error& e) {
        throw_io(e.code());
    }
}

// A fresh meta.json when nothing answers to its name (an unreadable or invalid one is kept).
bool write_meta_if_missing(const fs::path& meta) {
    struct stat st;
    if (::stat(meta.c_str(), &st) == 0 || errno != ENOENT) return false;
    VaultMeta fresh;
    fresh.vault_version = 1;
    fresh.created_at = now_rfc3339();
    write_whole_in_existing_folder(meta, render_meta(fresh));
    return true;
}

// Compares two paths component by component, so "a//b" and "a/./b" both equal "a/b".
bool same_components(const fs::path& a, const fs::path& b) {
    return path_components(a) == path_components(b);
}

// One folder's entries in listing order: name, path and whether it is a folder (links followed).
struct Entry {
    fs::path path;
    std::string name;
    bool is_dir;
    bool exists;  // false for a symbolic link that leads nowhere
};

std::vector<Entry> list_folder(const fs::path& folder) {
    std::vector<Entry> out;
    for_each_entry(folder, [&](const fs::directory_entry& entry) {
        std::error_code sec;
        bool dir = entry.is_directory(sec);
        if (sec && sec != std::errc::no_such_file_or_directory) throw_io(sec);
        out.push_back({entry.path(), entry.path().filename().string(), dir, !sec});
    });
    return out;
}

std::optional<fs::path> find_note_file_in(const fs::path& folder, const std::string& name,
                                          std::set<FileKey>& visited) {
    if (!first_visit(folder, visited)) return std::nullopt;
    fs::path candidate = folder / name;
    std::error_code ec;
    if (fs::exists(candidate, ec)) return candidate;
    for (const auto& entry : list_folder(folder)) {
        if (!entry.is_dir) continue;
        if (auto hit = find_note_file_in(entry.path, name, visited)) return hit;
    }
    return std::nullopt;
}

bool is_note_file_name(const std::string& name, std::string& stem) {
    fs::path p(name);
    if (p.extension() != ".md") return false;
    stem = p.stem().string();
    return is_valid_utf8(stem);
}

void collect_in(const fs::path& folder, std::vector<std::string>& out, std::set<FileKey>& visited) {
    if (!first_visit(folder, visited)) return;
    for (const auto& entry : list_folder(folder)) {
        std::string stem;
        if (entry.is_dir) collect_in(entry.path, out, visited);
        else if (is_note_file_name(entry.name, stem)) out.push_back(stem);
    }
}

// The entries the walk of list_note_files keeps, in the order find_note_file meets them (a
// folder's own entries before its subfolders'), packed into one text: a vault of 100,000 notes
// must not cost a map node and several strings per note.
struct NoteFileWalk {
    struct Record {
        size_t offset;     // of the path in `paths`
        uint32_t length;   // of the path
        uint32_t stem;     // length of the name without ".md"
        bool found;        // find_note_file stops at it (it exists)
        bool note;         // a note file as collect_note_ids counts one
    };
    std::string paths;
    std::vector<Record> records;

    std::string_view path(const Record& r) const { return std::string_view(paths).substr(r.offset, r.length); }
    std::string_view stem(const Record& r) const { return path(r).substr(r.length - r.stem - 3, r.stem); }
};

void walk_note_files(const fs::path& folder, NoteFileWalk& walk, std::set<FileKey>& visited) {
    if (!first_visit(folder, visited)) return;
    const auto entries = list_folder(folder);
    for (const auto& entry : entries) {
        // find_note_file passes over a link that leads nowhere and looks on in the subfolders;
        // collect_note_ids counts it all the same.
        std::string stem;
        const bool note = !entry.is_dir && is_note_file_name(entry.name, stem);
        const bool found = entry.exists && entry.name.size() > 3 && entry.name.ends_with(".md");
        if (!note && !found) continue;
        const std::string& text = entry.path.native();
        walk.records.push_back({walk.paths.size(), static_cast<uint32_t>(text.size()),
                                static_cast<uint32_t>(entry.name.size() - 3), found, note});
        walk.paths += text;
    }
    for (const auto& entry : entries) {
        if (entry.is_dir) walk_note_files(entry.path, walk, visited);
    }
}

}  // namespace

Vault::Vault(fs::path root_path, SQLite::Database connection) : root(std::move(root_path)), conn(std::move(connection)) {}

fs::path Vault::marker_dir() const { return marker_folder(root); }
fs::path Vault::meta_path() const { return marker_folder(root) / "meta.json"; }
fs::path Vault::index_path() const { return marker_folder(root) / "index.db"; }
fs::path Vault::notes_dir() const { return root / "notes"; }

namespace {

// A connection to the index file `name` as every vault connection is set up: extended result
// codes, the search's own functions and the pragma batch. SQLite's exceptions pass through.
SQLite::Database connect_index(const std::string& name, int flags) {
    SQLite::Database db(name, flags | SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, 5000);
    sqlite3_extended_result_codes(db.getHandle(), 1);
    if (int rc = search_excerpt::register_functions(db.getHandle()); rc != SQLITE_OK)
        throw SQLite::Exception("cannot register the search excerpt functions", rc);
    if (int rc = ranked_search::register_rank_function(db.getHandle()); rc != SQLITE_OK)
        throw SQLite::Exception("cannot register the search rank function", rc);
    db.exec(index::PRAGMAS_SQL);
    return db;
}

}  // namespace

Vault Vault::open(const fs::path& root) {
    struct stat st;
    if (::stat(marker_folder(root).c_str(), &st) != 0) throw_message("not a vault: " + root.string());
    try {
        SQLite::Database db = connect_index((marker_folder(root) / "index.db").string(), SQLITE_OPEN_URI);
        // The index is a cache of the note files. With write-ahead logging, NORMAL still keeps it
        // consistent through a crash (only a power loss can undo its last commits, which a save
        // or a rebuild writes again) and spares every commit a disk sync.
        db.exec("PRAGMA synchronous=NORMAL;");
        index::open_schema(db);
        return Vault(root, std::move(db));
    } catch (const SQLite::Exception& e) {
        throw_db(e.what(), e.getExtendedErrorCode());
    }
}

namespace {

// The SQLite result code a Db error carries (its primary code), or -1.
int db_result_code(const std::exception& error) {
    const auto* core = dynamic_cast<const QuilleryError*>(&error);
    if (!core || core->kind() != ErrorKind::Db) return -1;
    try {
        std::rethrow_if_nested(error);
    } catch (const FacilityError& cause) {
        return cause.code() & 0xff;
    } catch (...) {
    }
    return -1;
}

// An empty index in memory, for a vault whose own index cannot be opened.
SQLite::Database memory_index() {
    try {
        SQLite::Database db = connect_index(":memory:", 0);
        db.exec(index::SCHEMA_SQL);
        return db;
    } catch (const SQLite::Exception& e) {
        throw_db(e.what(), e.getExtendedErrorCode());
    }
}

// The index's own answer to whether its pages hold together; an empty text when they do.
std::string quick_check_failure(const SQLite::Database& conn) {
    try {
        SQLite::Statement st(conn, "PRAGMA quick_check");
        std::string out;
        while (st.executeStep()) {
            const std::string line = st.getColumn(0).getString();
            if (line == "ok") continue;
            if (!out.empty()) out += "; ";
            out += line;
        }
        return out;
    } catch (const SQLite::Exception& e) {
        throw_db(e.what(), e.getExtendedErrorCode());
    }
}

}  // namespace

bool is_db_locked_error(const std::exception& error) {
    const int code = db_result_code(error);
    return code == SQLITE_BUSY || code == SQLITE_LOCKED;
}

bool is_db_broken_error(const std::exception& error) {
    const int code = db_result_code(error);
    return code == SQLITE_CORRUPT || code == SQLITE_NOTADB;
}

Vault Vault::open_for_window(const fs::path& root, IndexState& state) {
    struct stat st;
    if (::stat(marker_folder(root).c_str(), &st) != 0) throw_message("not a vault: " + root.string());
    try {
        return open_vault_repaired(root, state, IndexOpen::Window);
    } catch (const std::exception& e) {
        // The window comes up all the same, on an empty index, saying why.
        const std::string why = state.error;
        state = IndexState{};
        state.kind = IndexState::Kind::Unavailable;
        state.error = why.empty() ? e.what() : why + "; " + e.what();
        return Vault(root, memory_index());
    }
}

std::optional<std::string> Vault::index_damage() const {
    try {
        std::string failure = quick_check_failure(conn);
        if (failure.empty()) return std::nullopt;
        return "database error: " + failure;
    } catch (const std::exception& e) {
        if (is_db_broken_error(e)) return std::string(e.what());
        throw;
    }
}

Vault Vault::create(const fs::path& root) {
    std::error_code ec;
    fs::create_directories(root / "notes", ec);
    if (ec) throw_io(ec);
    fs::create_directories(marker_folder(root), ec);
    if (ec) throw_io(ec);
    write_meta_if_missing(marker_folder(root) / "meta.json");
    return open(root);
}

bool Vault::ensure_meta() const {
    try {
        return write_meta_if_missing(meta_path());
    } catch (const QuilleryError&) {
        // The notes and the index do not need it; the next import or rebuild tries again.
        return false;
    }
}

VaultMeta Vault::meta() const { return parse_meta(read_text_file(meta_path())); }

void Vault::save_meta(const VaultMeta& meta) const { write_whole_in_existing_folder(meta_path(), render_meta(meta)); }

void Vault::set_last_opened(const std::optional<std::string>& id) const {
    VaultMeta m = meta();
    m.last_opened_note_id = id;
    save_meta(m);
}

fs::path Vault::note_path_root(std::string_view id) const {
    require_safe_id(id);
    return notes_dir() / note_file_name(id);
}

fs::path Vault::note_path_in_folder(std::string_view folder, std::string_view id) const {
    require_safe_id(id);
    refuse_nul_in_folder(folder);
    return folder_abs(folder) / note_file_name(id);
}

fs::path Vault::note_path(std::string_view id) const {
    require_safe_id(id);
    try {
        if (auto rel = index::path_for_id(conn, id)) {
            fs::path full = root / *rel;
            std::error_code ec;
            if (fs::exists(full, ec)) return full;
        }
    } catch (const QuilleryError&) {
        // The folder search below finds the file without the index.
    }
    try {
        if (auto hit = find_note_file(notes_dir(), id)) return *hit;
    } catch (const QuilleryError&) {
        // An unreadable folder: the note's place at the root is the answer left.
    }
    return note_path_root(id);
}

Note Vault::read_note(std::string_view id, std::optional<FileStamp>* stamp) const {
    fs::path path = note_path(id);
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) throw_message("note not found: " + std::string(id));
    // Taken before the read: a write in between shows as a change of the file, never as ours.
    if (stamp) *stamp = stamp_of(st);
    return Note::read(path);
}

SaveBase Vault::read_note_for_save(std::string_view id, const Note& last_known) const {
    if (last_known.path.empty()) {
        Note placed = last_known;
        placed.path = note_path_root(id);
        return read_file_for_save(note_path(id), id, placed);
    }
    return read_file_for_save(note_path(id), id, last_known);
}

SaveBase read_file_for_save(const fs::path& path, std::string_view id, const Note& last_known) {
    SaveBase base;
    auto keep_last_known = [&](SaveBase::Found found, std::string detail) {
        base.note = last_known;
        base.note.frontmatter.id = std::string(id);
        if (base.note.path.empty()) base.note.path = path;
        base.found = found;
        base.detail = std::move(detail);
        return base;
    };
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return keep_last_known(SaveBase::Found::Missing, "");
    // A folder or a pipe in its place holds no note's text, and may hold other things: it is
    // passed over as a file that cannot be read.
    if (!S_ISREG(st.st_mode)) return keep_last_known(SaveBase::Found::Unreadable, std::string(SaveBase::kNotAFile));
    std::string text;
    try {
        text = read_text_file(path);
    } catch (const QuilleryError& e) {
        return keep_last_known(SaveBase::Found::Unreadable, e.what());
    }
    if (trim_whitespace(text).empty()) return keep_last_known(SaveBase::Found::Empty, "");
    Note found;
    try {
        found = Note::parse(text, path);
    } catch (const QuilleryError& e) {
        return keep_last_known(SaveBase::Found::Unparsable, e.what());
    }
    if (found.frontmatter.id != id) {
        // Without (or with a blank) front matter the parse made up an id that the text does not
        // hold; otherwise the file names another note.
        if (text.find(found.frontmatter.id) == std::string::npos)
            return keep_last_known(SaveBase::Found::NoFrontMatter, "");
        return keep_last_known(SaveBase::Found::OtherId, found.frontmatter.id);
    }
    base.note = std::move(found);
    return base;
}

size_t Vault::write_note(Note& note, std::optional<FileStamp>* written, const SeenTarget* seen) {
    return write_note_inner(note, true, written, seen);
}

namespace {

// Whether the file at `path` reads as note `id`.
bool still_holds(const fs::path& path, const std::string& id) {
    try {
        return Note::read(path).frontmatter.id == id;
    } catch (const QuilleryError&) {
        return false;
    }
}

// The file part of a note's write: stamps `updated`, writes the file (at note_path when the note
// has none) and drops the note's old file once the new one is written. `seen`: as Note::write.
std::optional<FileStamp> write_note_file_only(Vault& vault, Note& note, const SeenTarget* seen) {
    const std::string& id = note.frontmatter.id;
    if (note.path.empty()) note.path = vault.note_path(id);

    std::optional<fs::path> old_file;
    try {
        if (auto rel = index::path_for_id(vault.conn, id)) {
            fs::path full = vault.root / *rel;
            std::error_code ec;
            if (fs::exists(full, ec) && !same_components(full, note.path)) old_file = full;
        }
    } catch (const QuilleryError&) {
        // No index row: no earlier file is known, so none is removed (nothing is lost).
    }

    note.touch_updated();
    const std::optional<FileStamp> written = note.write(seen);

    // The old file goes only once the new one is safely written, never when both paths name one
    // file (a case-insensitive file system, a linked folder), and only while it still holds this
    // note: the index may not have seen another note's file put in its place.
    if (old_file) {
        auto old_key = file_key(*old_file);
        auto new_key = file_key(note.path);
        if (old_key && new_key && *old_key != *new_key && still_holds(*old_file, id)) {
            std::error_code ec;
            fs::remove(*old_file, ec);
        }
    }
    return written;
}

}  // namespace

bool write_note_leaving_index(Vault& vault, Note& note, std::optional<FileStamp>* written, const SeenTarget* seen) {
    require_safe_id(note.frontmatter.id);
    if (std::optional<std::string> old_title = index::indexed_title(vault.conn, note.frontmatter.id);
        old_title && !eq_ignore_ascii_case(trim_whitespace(*old_title), trim_whitespace(note.frontmatter.title)))
        return false;
    const std::optional<FileStamp> stamp = write_note_file_only(vault, note, seen);
    if (written) *written = stamp;
    return true;
}

bool is_safe_file_stem(std::string_view stem) {
    return is_safe_outside_id(stem) && stem.find("..") == std::string_view::npos && stem.size() <= 251;
}

namespace {

// Whether `a` and `b` hold the same bytes (both readable).
bool same_bytes(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    const auto size_a = fs::file_size(a, ec);
    if (ec) return false;
    const auto size_b = fs::file_size(b, ec);
    if (ec || size_a != size_b) return false;
    std::ifstream in_a(a, std::ios::binary), in_b(b, std::ios::binary);
    if (!in_a || !in_b) return false;
    char buf_a[65536], buf_b[65536];
    while (true) {
        in_a.read(buf_a, sizeof buf_a);
        in_b.read(buf_b, sizeof buf_b);
        const std::streamsize n = in_a.gcount();
        if (n != in_b.gcount() || std::memcmp(buf_a, buf_b, static_cast<size_t>(n)) != 0) return false;
        if (n == 0) return true;
    }
}

}  // namespace

OtherNoteHere other_note_here(const Vault& vault, const fs::path& file, std::string_view other_id) {
    const std::optional<FileKey> here = file_key(file);
    // The other note's own places: where the index has it, and the first file named after it.
    std::vector<fs::path> places;
    if (is_safe_id(other_id)) {
        try {
            if (auto rel = index::path_for_id(vault.conn, other_id)) places.push_back(vault.root / *rel);
        } catch (const QuilleryError&) {
            // The folder search below finds its file without the index.
        }
        try {
            if (auto hit = find_note_file(vault.notes_dir(), other_id)) places.push_back(*hit);
        } catch (const QuilleryError&) {
        }
    }
    for (const fs::path& place : places) {
        const std::optional<FileKey> key = file_key(place);
        if (key && key != here && same_bytes(place, file)) return OtherNoteHere::Copy;
    }
    if (!is_safe_file_stem(other_id)) return OtherNoteHere::Stays;
    struct stat st;
    const fs::path beside = file.parent_path() / note_file_name(other_id);
    return ::lstat(beside.c_str(), &st) != 0 && errno == ENOENT ? OtherNoteHere::MovesOut : OtherNoteHere::Stays;
}

fs::path move_other_note_out(Vault& vault, const fs::path& file, std::string_view other_id) {
    if (!is_safe_file_stem(other_id)) throw_message("not a file name: " + std::string(other_id));
    const fs::path target = file.parent_path() / note_file_name(other_id);
    if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
        // A file system without the flag: a second name, which fails when taken, then the old
        // name goes.
        if (errno != EINVAL && errno != ENOSYS) throw_io(errno);
        if (::link(file.c_str(), target.c_str()) != 0) throw_io(errno);
        ::unlink(file.c_str());
    }
    try {
        index::index_note(vault, Note::read(target));
    } catch (const QuilleryError&) {
        // The watcher sees the renamed file and indexes it.
    }
    return target;
}

size_t Vault::write_note_inner(Note& note, bool propagate, std::optional<FileStamp>* written, const SeenTarget* seen) {
    const std::string id = note.frontmatter.id;
    require_safe_id(id);

    std::optional<std::string> old_title;
    if (propagate) old_title = index::indexed_title(conn, id);

    bool title_changed = false;
    if (old_title) {
        title_changed = !eq_ignore_ascii_case(trim_whitespace(*old_title), trim_whitespace(note.frontmatter.title));
        if (title_changed) {
            LinkRewrite own = rewrite_wiki_titles(note.body, *old_title, note.frontmatter.title);
            if (own.count > 0) note.body = std::move(own.text);
        }
    }

    const std::optional<FileStamp> stamp = write_note_file_only(*this, note, seen);
    if (written) *written = stamp;
    index::index_note(*this, note);

    if (!propagate || !title_changed) return 0;
    size_t total = 0;
    for (const auto& source : index::source_ids_linking_to(conn, id, *old_title)) {
        Note linking = read_note(source);
        LinkRewrite rw = rewrite_wiki_titles(linking.body, *old_title, note.frontmatter.title);
        if (rw.count == 0) continue;
        linking.body = std::move(rw.text);
        write_note_inner(linking, false);
        total += rw.count;
    }
    return total;
}

void Vault::move_note(std::string_view id, std::string_view folder) {
    Note note = read_note(id);
    // Another note (or a copy of one) in this note's place is never carried off under its name.
    if (note.frontmatter.id != id) throw_message("Not moved: its file no longer holds note " + std::string(id));
    fs::path target = note_path_in_folder(folder, id);
    if (same_components(note.path, target)) return;
    note.path = target;
    write_note_inner(note, true);
}

void Vault::delete_note(std::string_view id) {
    fs::path path = note_path(id);
    std::error_code ec;
    if (fs::exists(path, ec)) {
        // Another note moved or copied into this note's place is not deleted under this one's id.
        const SaveBase here = read_file_for_save(path, id, Note{});
        if (here.found == SaveBase::Found::OtherId)
            throw_message("Not deleted: its file now holds note " + here.detail);
        // unlink, not remove: an empty folder that carries the note's file name is no note file.
        if (::unlink(path.c_str()) != 0) throw_io(errno);
    }
    try {
        SQLite::Statement mark(conn, "UPDATE note_files SET deleted_at = datetime('now') WHERE id = ?1");
        mark.bind(1, std::string(id));
        mark.exec();
        SQLite::Statement fts(conn, "DELETE FROM notes_fts WHERE note_id = ?1");
        fts.bind(1, std::string(id));
        fts.exec();
    } catch (const SQLite::Exception& e) {
        throw_db(e.what(), e.getExtendedErrorCode());
    }
}

std::vector<std::string> Vault::list_note_ids() const {
    std::vector<std::string> ids;
    collect_note_ids(notes_dir(), ids);
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

void Vault::for_each_note_file(const std::function<void(const std::string&, const fs::path&)>& visit) const {
    NoteFileWalk walk;
    std::set<FileKey> visited;
    walk_note_files(notes_dir(), walk, visited);
    // By stem in byte order; entries of one stem stay in walk order, so the first found one is the
    // file find_note_file would meet.
    std::vector<uint32_t> order(walk.records.size());
    for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
        return walk.stem(walk.records[a]) < walk.stem(walk.records[b]);
    });
    for (size_t i = 0; i < order.size();) {
        const std::string_view stem = walk.stem(walk.records[order[i]]);
        const NoteFileWalk::Record* first = nullptr;
        bool note = false;
        for (; i < order.size() && walk.stem(walk.records[order[i]]) == stem; ++i) {
            const NoteFileWalk::Record& r = walk.records[order[i]];
            if (r.found && !first) first = &r;
            note = note || r.note;
        }
        if (!note) continue;
        visit(std::string(stem), first ? fs::path(std::string(walk.path(*first))) : notes_dir() / note_file_name(stem));
    }
}

std::vector<std::pair<std::string, fs::path>> Vault::list_note_files() const {
    std::vector<std::pair<std::string, fs::path>> out;
    for_each_note_file([&](const std::string& id, const fs::path& file) { out.emplace_back(id, file); });
    return out;
}

void Vault::rebuild_index() {
    remove_stale_temp_files();
    ensure_meta();
    index::rebuild(*this);
}

size_t Vault::remove_stale_temp_files(const VaultLock* held) const {
    const auto cutoff = fs::file_time_type::clock::now() - std::chrono::minutes(1);
    size_t removed = 0;
    auto remove_if_stale = [&](const fs::directory_entry& entry) {
        const std::string name = entry.path().filename().string();
        const bool batch = is_batch_temp_file_name(name);
        if (!batch && !is_note_temp_file_name(name)) return;
        std::error_code fec;
        if (!entry.is_regular_file(fec) || entry.is_symlink(fec)) return;
        const auto changed = fs::last_write_time(entry.path(), fec);
        if (fec || (changed > cutoff && !(batch && held))) return;
        if (fs::remove(entry.path(), fec)) ++removed;
    };
    std::error_code ec;
    // The marker folder's own files (meta.json, import-map.json, ui-state.json) are replaced the
    // same way; only its top level holds them.
    fs::directory_iterator marker(marker_dir(), ec);
    for (; !ec && marker != fs::directory_iterator(); marker.increment(ec)) remove_if_stale(*marker);
    ec.clear();
    // Folder links are not followed: a note written into a linked folder leaves its temporary
    // file where the link points, which may be shared with other programs.
    fs::recursive_directory_iterator it(notes_dir(), fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) remove_if_stale(*it);
    return removed;
}

std::optional<FileStamp> file_stamp(const fs::path& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return stamp_of(st);
}

std::string normalize_folder(std::string_view folder) {
    std::string out;
    size_t start = 0;
    while (start <= folder.size()) {
        size_t end = folder.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = folder.size();
        std::string_view seg = folder.substr(start, end - start);
        if (!seg.empty() && seg != "." && seg != "..") {
            if (!out.empty()) out += '/';
            out += seg;
        }
        start = end + 1;
    }
    return out;
}

std::string folder_from_rel_path(std::string_view rel_path) {
    std::string text(rel_path);
    std::replace(text.begin(), text.end(), '\\', '/');
    // The parent ignores trailing slashes: "a/b/" has the parent "a".
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    size_t slash = text.rfind('/');
    if (slash == std::string::npos) return "";
    return normalize_folder(std::string_view(text).substr(0, slash));
}

std::string folder_from_vault_rel_path(std::string_view vault_rel_path) {
    std::string text(vault_rel_path);
    std::replace(text.begin(), text.end(), '\\', '/');
    std::string_view rest = text;
    if (rest.starts_with("notes/")) rest.remove_prefix(6);
    else if (rest.starts_with("./notes/")) rest.remove_prefix(8);
    return folder_from_rel_path(rest);
}

std::optional<fs::path> find_note_file(const fs::path& folder, std::string_view id) {
    require_safe_id(id);
    std::set<FileKey> visited;
    return find_note_file_in(folder, note_file_name(id), visited);
}

void collect_note_ids(const fs::path& folder, std::vector<std::string>& out) {
    std::set<FileKey> visited;
    collect_in(folder, out, visited);
}

std::optional<std::string> resolve_note_title(const Vault& vault, std::string_view title) {
    return index::lookup_title_to_id(vault.conn, title);
}

}  // namespace quillery_core
