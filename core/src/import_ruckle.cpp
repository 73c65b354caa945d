#include "quillery_core/import_ruckle.hpp"
#include "quillery_core/vault_lock.hpp"

#include "quillery_core/error.hpp"
#include "quillery_core/ids.hpp"
#include "quillery_core/index.hpp"
#include "quillery_core/note.hpp"
#include "quillery_core/tags.hpp"
#include "quillery_core/text.hpp"
#include "quillery_core/vault.hpp"

#include <sqlite3.h>
#include <sys/stat.h>

#include <map>
#include <optional>

#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>
#include <nlohmann/json.hpp>

namespace fs = std::filesystem;

namespace quillery_core {

namespace {

constexpr const char* ENTRIES_SQL =
    "SELECT id, title, content, tags_json, metadata_json, workspace_id, created_at, updated_at\n"
    "         FROM quillery_entries WHERE deleted_at IS NULL ORDER BY created_at";
constexpr const char* LINKS_SQL = "SELECT id, source_id, target_id, link_type FROM quillery_links";
constexpr const char* LIVE_NOTE_SQL = "SELECT 1 FROM note_files WHERE id = ?1 AND deleted_at IS NULL";
constexpr const char* UPSERT_LINK_SQL =
    "INSERT INTO links (id, source_id, target_id, target_title, link_type, unresolved)\n"
    "                 VALUES (?1, ?2, ?3, NULL, ?4, ?5)\n"
    "                 ON CONFLICT(id) DO UPDATE SET\n"
    "                   source_id=excluded.source_id, target_id=excluded.target_id,\n"
    "                   link_type=excluded.link_type, unresolved=excluded.unresolved";
constexpr const char* INSERT_LINK_SQL =
    "INSERT OR IGNORE INTO links (id, source_id, target_id, target_title, link_type, unresolved)\n"
    "                 VALUES (?1, ?2, ?3, NULL, ?4, ?5)";

// A column the row cannot be read without: anything but stored text is an unreadable row.
struct ColumnError {
    std::string text;
};

const char* type_name(int type) {
    switch (type) {
    case SQLITE_NULL: return "Null";
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_BLOB: return "Blob";
    default: return "Text";
    }
}

// A value of another type would be converted silently by SQLite; the import wants the text the
// ticket product stored, so the column's own type is checked.
std::optional<std::string> column_text(SQLite::Statement& st, int index, bool required) {
    SQLite::Column col = st.getColumn(index);
    const int type = col.getType();
    if (type == SQLITE_TEXT) {
        std::string text = col.getString();
        if (is_valid_utf8(text)) return text;
        throw ColumnError{"Conversion error from type Text at index: " + std::to_string(index) +
                          ", invalid utf-8 sequence"};
    }
    if (type == SQLITE_NULL && !required) return std::nullopt;
    throw ColumnError{std::string("Invalid column type ") + type_name(type) + " at index: " + std::to_string(index) +
                      ", name: " + st.getColumnName(index)};
}

std::string required_text(SQLite::Statement& st, int index) { return *column_text(st, index, true); }

std::vector<std::string> parse_tags(const std::optional<std::string>& text) {
    std::vector<std::string> tags;
    if (!text) return tags;
    auto doc = nlohmann::json::parse(*text, nullptr, false);
    if (!doc.is_array()) return {};
    for (const auto& item : doc) {
        if (!item.is_string()) return {};
        tags.push_back(item.get<std::string>());
    }
    return tags;
}

std::map<std::string, std::string> parse_metas(const std::optional<std::string>& text) {
    std::map<std::string, std::string> metas;
    if (!text || trim_whitespace(*text).empty()) return metas;
    auto doc = nlohmann::json::parse(*text, nullptr, false);
    if (!doc.is_object()) return {};
    for (const auto& [key, value] : doc.items()) {
        if (!value.is_string()) return {};
        metas[key] = value.get<std::string>();
    }
    return metas;
}

bool exists_at(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Where an entry's note is, as Vault::note_path finds it: the indexed file when it exists, else
// the first file of that name in the notes folder, else notes/<id>.md. The notes folder is
// searched once for the whole import, not once per entry the index does not know: that search
// lists every folder, which made a large import quadratic.
class NotePlaces {
public:
    explicit NotePlaces(const Vault& vault) : vault_(vault) {}

    // Throws QuilleryError (Message) for an id that cannot be a file name.
    fs::path of(const std::string& id) {
        require_safe_outside_id(id);
        try {
            if (auto rel = index::path_for_id(vault_.conn, id)) {
                fs::path full = vault_.root / *rel;
                std::error_code ec;
                if (fs::exists(full, ec)) return full;
            }
        } catch (const QuilleryError&) {
            // The folder search finds the file without the index.
        }
        if (!searched_) {
            searched_ = true;
            try {
                for (auto& [file_id, path] : vault_.list_note_files()) found_.emplace(file_id, std::move(path));
                complete_ = true;
            } catch (const QuilleryError&) {
                // An unlistable folder: the per-entry search below still finds each file.
                found_.clear();
            }
        }
        // A folder that could not be listed: leave the search to note_path, entry by entry.
        if (!complete_) return vault_.note_path(id);
        auto hit = found_.find(id);
        return hit != found_.end() ? hit->second : vault_.note_path_root(id);
    }

private:
    const Vault& vault_;
    bool searched_ = false;
    bool complete_ = false;
    std::map<std::string, fs::path> found_;
};

struct Entry {
    std::string id, title, content;
    std::optional<std::string> tags_json, metadata_json, workspace_id;
    std::string created_at, updated_at;
};

void import_entry(const Entry& e, Vault& vault, NotePlaces& places, ImportReport& report) {
    fs::path place;
    try {
        // The id becomes a file name: one with a path separator, "..", a leading dot or a
        // control character is refused here, before any file is looked at.
        place = places.of(e.id);
    } catch (const QuilleryError& err) {
        report.errors.push_back(e.id + ": " + err.what());
        return;
    }

    const bool existed = exists_at(place);
    if (existed) {
        Note current;
        try {
            current = Note::read(place);
        } catch (const QuilleryError& err) {
            report.errors.push_back(e.id + ": " + err.what());
            ++report.skipped;
            return;
        }
        if (!(e.updated_at > current.frontmatter.updated)) {
            ++report.skipped;
            // An earlier run stopped between writing this file and indexing it leaves a note
            // that search cannot find: what the index holds must match the file.
            if (current.frontmatter.id != e.id) return;
            try {
                if (!index::is_indexed_as(vault, current)) index::index_note(vault, current);
            } catch (const std::exception& err) {
                report.errors.push_back(e.id + ": index: " + err.what());
            }
            return;
        }
    }

    Note note;
    note.path = place;
    NoteFrontmatter& fm = note.frontmatter;
    fm.id = e.id;
    fm.title = e.title;
    fm.tags = parse_tags(e.tags_json);
    if (fm.tags.empty()) fm.tags = extract_hashtag_labels(e.title);
    fm.metas = parse_metas(e.metadata_json);
    fm.workspace_id = e.workspace_id;
    fm.created_at = e.created_at;
    fm.updated = e.updated_at;
    note.body = e.content;

    try {
        note.write();
    } catch (const std::exception& err) {
        report.errors.push_back(e.id + ": write: " + err.what());
        return;
    }
    try {
        index::index_note(vault, note);
    } catch (const std::exception& err) {
        report.errors.push_back(e.id + ": index: " + err.what());
        return;
    }
    ++(existed ? report.updated : report.imported);
}

bool note_is_live(SQLite::Database& conn, const std::string& id) {
    try {
        SQLite::Statement st(conn, LIVE_NOTE_SQL);
        st.bind(1, id);
        return st.executeStep();
    } catch (const SQLite::Exception&) {
        // An index that cannot answer counts the note as absent, so the entry is written.
        return false;
    }
}

void bind_link(SQLite::Statement& st, const std::string& id, const std::string& source, const std::string& target,
               const std::string& type, bool unresolved) {
    st.bind(1, id);
    st.bind(2, source);
    st.bind(3, target);
    st.bind(4, type);
    st.bind(5, unresolved ? 1 : 0);
}

}  // namespace

void import_quillery_links(SQLite::Database& source, Vault& vault, ImportReport& report) {
    std::optional<SQLite::Statement> rows;
    try {
        rows.emplace(source, LINKS_SQL);
    } catch (const SQLite::Exception&) {
        return;  // no links table: the entries stand alone
    }
    for (;;) {
        try {
            if (!rows->executeStep()) break;
        } catch (const SQLite::Exception& e) {
            report.errors.push_back(std::string("link row: ") + e.what());
            break;
        }
        std::string id, source_id, target_id, link_type;
        try {
            id = required_text(*rows, 0);
            source_id = required_text(*rows, 1);
            target_id = required_text(*rows, 2);
            link_type = required_text(*rows, 3);
        } catch (const ColumnError& e) {
            report.errors.push_back("link row: " + e.text);
            continue;
        }
        if (!note_is_live(vault.conn, source_id)) continue;
        const bool unresolved = !note_is_live(vault.conn, target_id);
        try {
            SQLite::Statement upsert(vault.conn, UPSERT_LINK_SQL);
            bind_link(upsert, id, source_id, target_id, link_type, unresolved);
            upsert.exec();
        } catch (const SQLite::Exception&) {
            try {
                SQLite::Statement insert(vault.conn, INSERT_LINK_SQL);
                bind_link(insert, new_id(), source_id, target_id, link_type, unresolved);
                insert.exec();
            } catch (const SQLite::Exception& e) {
                report.errors.push_back("link " + source_id + "->" + target_id + ": " + e.what());
                continue;
            }
        }
        ++report.links;
    }
}

ImportReport import_ruckle_db(const fs::path& db_path, Vault& vault) {
    // Taken before anything is read: a second import or repair ends at once, changing nothing.
    VaultLock lock = VaultLock::acquire(vault.root);
    // Read-only: the ticket product's database is never changed (no journal switch, no file
    // created where none exists).
    std::optional<SQLite::Database> source;
    std::optional<SQLite::Statement> entries;
    try {
        source.emplace(db_path.string(), SQLite::OPEN_READONLY, 5000);
        entries.emplace(*source, ENTRIES_SQL);
    } catch (const SQLite::Exception& e) {
        throw_db(e.what(), e.getExtendedErrorCode());
    }

    ImportReport report;
    vault.remove_stale_temp_files(&lock);
    // The index's write lock before the first note is written: a locked index ends the import
    // here, having written nothing. The notes' and links' rows are committed together at the end.
    index::WriteHold hold(vault.conn);
    vault.ensure_meta();
    NotePlaces places(vault);
    for (;;) {
        try {
            if (!entries->executeStep()) break;
        } catch (const SQLite::Exception& e) {
            report.errors.push_back(std::string("row read: ") + e.what());
            break;
        }
        Entry e;
        try {
            e.id = required_text(*entries, 0);
            e.title = required_text(*entries, 1);
            e.content = required_text(*entries, 2);
            e.tags_json = column_text(*entries, 3, false);
            e.metadata_json = column_text(*entries, 4, false);
            e.workspace_id = column_text(*entries, 5, false);
            e.created_at = required_text(*entries, 6);
            e.updated_at = required_text(*entries, 7);
        } catch (const ColumnError& err) {
            report.errors.push_back("row read: " + err.text);
            continue;
        }
        import_entry(e, vault, places, report);
    }
    entries.reset();

    import_quillery_links(*source, vault, report);
    hold.commit();
    return report;
}

}  // namespace quillery_core
