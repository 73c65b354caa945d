// The writing half of a folder import and the import itself: decide each note's id, stage the
// note files, save the import map, rename the notes into place and rebuild the index.
#include "quillery_core/import_markdown.hpp"
#include "quillery_core/vault_lock.hpp"

#include "quillery_core/config.hpp"
#include "quillery_core/error.hpp"
#include "quillery_core/file_write.hpp"
#include "quillery_core/ids.hpp"
#include "quillery_core/index.hpp"
#include "quillery_core/index_health.hpp"
#include "quillery_core/links.hpp"
#include "quillery_core/note.hpp"
#include "quillery_core/note_batch.hpp"
#include "quillery_core/tags.hpp"
#include "quillery_core/text.hpp"
#include "quillery_core/vault.hpp"

#include <fcntl.h>
#include <sqlite3.h>

#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <set>
#include <unistd.h>

#include "import_parts.hpp"

namespace fs = std::filesystem;

namespace quillery_core {

using import_parts::current_error_text;
using import_parts::exists_at;
using import_parts::file_stem;
using import_parts::same_place;

namespace {

// The indexed path of a live note by id, through one statement prepared once per import.
class IndexedPaths {
public:
    explicit IndexedPaths(SQLite::Database& conn) : st_(prepare(conn)) {}

    std::optional<std::string> of(const std::string& id) {
        try {
            st_.reset();
            st_.bind(1, id);
            if (!st_.executeStep()) return std::nullopt;
            return st_.getColumn(0).getString();
        } catch (const SQLite::Exception& e) {
            throw_db(e.what(), e.getExtendedErrorCode());
        }
    }

private:
    static SQLite::Statement prepare(SQLite::Database& conn) {
        try {
            return SQLite::Statement(conn, "SELECT path FROM note_files WHERE id = ?1 AND deleted_at IS NULL LIMIT 1");
        } catch (const SQLite::Exception& e) {
            throw_db(e.what(), e.getExtendedErrorCode());
        }
    }
    SQLite::Statement st_;
};

// A note whose new file is written beside its target under a temporary name, waiting for the
// flush that makes the rename safe.
struct StagedNote {
    size_t job = 0;
    Note note;
    StagedFile file;
    std::optional<fs::path> old_file;  // the note's earlier file in another place
};

bool same_file(const fs::path& a, const fs::path& b) {
    struct stat sa {}, sb {};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// Writes every job's note; the notes written are appended to `written`. They are not indexed
// here: indexing one note costs a pass over the whole index, and the closing rebuild indexes
// every note anyway.
void write_jobs(Vault& vault, const std::vector<WriteJob>& jobs, bool markdown_mode, ImportMapFile& map,
                ExternalImportReport& report, std::vector<Note>& written) {
    const char* source_kind = markdown_mode ? "markdown" : "obsidian";
    std::vector<StagedNote> staged;
    staged.reserve(jobs.size());

    for (size_t i = 0; i < jobs.size(); ++i) {
        const WriteJob& job = jobs[i];
        try {
            const std::string now = now_rfc3339();
            StagedNote s;
            s.job = i;
            fs::path target = vault.note_path_in_folder(folder_from_rel_path(job.rel_path), job.id);

            // The earlier copy of a note the user moved: removed only once the new file stands.
            try {
                if (auto rel = index::path_for_id(vault.conn, job.id)) {
                    fs::path old = vault.root / *rel;
                    if (exists_at(old) && !same_place(old, target)) s.old_file = old;
                }
            } catch (const QuilleryError&) {
                // No index row: no earlier copy is known, so none is removed (nothing is lost).
            }

            std::string created_at = now;
            if (job.existing) {
                fs::path current = s.old_file ? *s.old_file : vault.note_path(job.id);
                if (exists_at(current)) {
                    Note earlier = Note::read(current);
                    if (earlier.frontmatter.created_at) created_at = *earlier.frontmatter.created_at;
                }
            }

            s.note.path = target;
            NoteFrontmatter& fm = s.note.frontmatter;
            fm.id = job.id;
            fm.title = job.title;
            fm.tags = job.tags;
            fm.created_at = created_at;
            fm.updated = now;
            fm.extra["import_path"] = YamlValue::string(job.rel_path);
            fm.extra["import_source"] = YamlValue::string(source_kind);
            s.note.body = job.body;
            s.file = stage_note_file(s.note);
            staged.push_back(std::move(s));
        } catch (...) {
            report.errors.push_back(job.rel_path + ": " + current_error_text());
        }
    }
    if (staged.empty()) return;
    after_batch_staged();

    // The map learns the ids of the new notes before any of them appears: a run stopped after a
    // rename (a kill, a full disk) would otherwise leave notes the map does not know, and the
    // next run would write them again under new ids. A new note that then never appears is found
    // missing by the next run and written under the id the map holds. A changed note keeps its
    // entry until it is written: its id stays, and the old digest makes the next run write it.
    // Saved before the flush, so that the same flush puts the map on disk.
    bool any_new = false;
    for (const StagedNote& s : staged) {
        const WriteJob& job = jobs[s.job];
        if (job.existing) continue;
        map.entries[job.source_key] = ImportMapEntry{job.id, job.source_hash};
        any_new = true;
    }
    if (any_new) {
        try {
            map.version = 1;
            save_import_map(vault.root, map);
        } catch (...) {
            for (const StagedNote& s : staged) ::unlink(s.file.tmp.c_str());
            throw;
        }
    }

    // One flush per file system that holds new files (a linked folder may live on another);
    // one flush per file when that fails.
    std::vector<fs::path> tmps;
    tmps.reserve(staged.size());
    for (const StagedNote& s : staged) tmps.push_back(s.file.tmp);
    const bool flushed = flush_file_systems(tmps);

    for (StagedNote& s : staged) {
        const WriteJob& job = jobs[s.job];
        try {
            if (!flushed) {
                if (int err = flush_file(s.file.tmp)) throw_io(err);
            }
            if (::rename(s.file.tmp.c_str(), s.file.target.c_str()) != 0) throw_io(errno);
        } catch (...) {
            ::unlink(s.file.tmp.c_str());
            report.errors.push_back(job.rel_path + ": " + current_error_text());
            if (!job.existing) map.entries.erase(job.source_key);
            continue;
        }
        // Never remove the new file itself (a linked folder, a case-insensitive file system).
        if (s.old_file && !same_file(*s.old_file, s.file.target)) {
            std::error_code ignored;
            fs::remove(*s.old_file, ignored);
        }
        ++(job.existing ? report.updated : report.imported);
        map.entries[job.source_key] = ImportMapEntry{job.id, job.source_hash};
        written.push_back(std::move(s.note));
    }
}

// Indexes the written notes one by one, under the run's hold on the index: used only when the
// import stops before its closing rebuild, so that they are not missing from the index. Failures
// are left to the next rebuild (the stale mark stays); an index that became locked all the same
// (the hold lost with a failed statement) ends the loop rather than wait once per note.
void index_each(Vault& vault, const std::vector<Note>& written) {
    for (const Note& note : written) {
        try {
            index::index_note(vault, note);
        } catch (const std::exception& e) {
            if (is_db_locked_error(e)) return;
            // The note is on disk; the next rebuild indexes it.
        }
    }
}

}  // namespace

ExternalImportReport import_external_folder(const fs::path& source, Vault& vault, bool markdown_mode, bool dry_run) {
    struct stat st {};
    if (::stat(source.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        throw_message("not a directory: " + config::utf8_lossy(source.native()));
    }

    // Two imports into one vault at once would each give every source a note of its own.
    std::optional<VaultLock> lock;
    if (!dry_run) lock.emplace(VaultLock::acquire(vault.root));

    ExternalImportReport report;
    if (!dry_run) vault.remove_stale_temp_files(&*lock);
    std::vector<CollectedSource> collected;
    walk_collect(source, source, markdown_mode, collected, report);

    ImportMapFile map = load_import_map(vault.root);

    const std::string key_prefix = markdown_mode ? "markdown:" : "obsidian:";
    std::vector<PlannedNote> planned;
    planned.reserve(collected.size());
    for (auto& src : collected) {
        if (src.encrypted) {
            ++report.skipped;
            report.errors.push_back(src.rel_path + ": skipped encrypted note");
            continue;
        }
        PlannedNote note;
        if (src.title && !trim_whitespace(*src.title).empty()) {
            note.title = *src.title;
        } else {
            note.title = file_stem(src.rel_path);
            if (note.title.empty() || !is_valid_utf8(note.title)) note.title = "Untitled";
        }
        note.parent_label = parent_name(src.rel_path);
        note.source_key = key_prefix + src.rel_path;
        note.rel_path = std::move(src.rel_path);
        note.source_hash = std::move(src.source_hash);
        note.body = std::move(src.body);
        note.tags = std::move(src.tags);
        planned.push_back(std::move(note));
    }
    collected.clear();

    disambiguate_titles(planned);

    // Decide every note's id first: a re-import that finds nothing changed needs no lookup tables.
    std::vector<WriteJob> jobs;
    std::vector<PlannedNote*> job_notes;
    {
        IndexedPaths indexed_paths(vault.conn);
        for (auto& note : planned) {
            WriteJob job;
            auto entry = map.entries.find(note.source_key);
            if (entry == map.entries.end()) {
                job.id = new_id();
            } else {
                const std::string& id = entry->second.id;
                // The map is a file the user can edit: its id becomes a file name only when safe.
                if (!is_safe_outside_id(id)) {
                    try {
                        require_safe_outside_id(id);
                    } catch (const QuilleryError& e) {
                        report.errors.push_back(note.rel_path + ": " + e.what());
                    }
                    continue;
                }
                if (entry->second.source_hash == note.source_hash) {
                    fs::path target = vault.note_path_in_folder(folder_from_rel_path(note.rel_path), id);
                    auto indexed = indexed_paths.of(id);
                    if (indexed && same_place(vault.root / *indexed, target) && exists_at(target)) {
                        ++report.skipped;
                        continue;
                    }
                }
                job.id = id;
                job.existing = true;
            }
            jobs.push_back(std::move(job));
            job_notes.push_back(&note);
        }
    }

    if (!jobs.empty()) {
        WikiLookup lookup;
        for (const auto& summary : index::list_note_summaries(vault.conn, NoteSort::Title)) {
            lookup.titles[ascii_lower(summary.title)] = summary.title;
        }
        lookup.path_suffixes = build_unique_path_suffix_map(planned);
        for (const auto& note : planned) {
            std::string stem = file_stem(note.rel_path);
            if (!stem.empty() && is_valid_utf8(stem)) lookup.stems[ascii_lower(stem)].push_back(note.title);
        }
        for (const auto& note : planned) lookup.titles[ascii_lower(note.title)] = note.title;

        for (size_t i = 0; i < jobs.size(); ++i) {
            WriteJob& job = jobs[i];
            PlannedNote& note = *job_notes[i];
            std::vector<std::string> tags = std::move(note.tags);
            for (auto& label : extract_hashtag_labels(note.title)) tags.push_back(std::move(label));
            for (auto& label : extract_hashtag_labels(note.body)) tags.push_back(std::move(label));
            job.tags = normalize_tags(tags);

            LinkRewrite repaired = normalize_mangled_wiki_body(note.body);
            report.wiki_rewrites += repaired.count;
            job.body = rewrite_wiki_body(repaired.text, lookup, report.wiki_rewrites);

            job.source_key = note.source_key;
            job.rel_path = note.rel_path;
            job.source_hash = note.source_hash;
            job.title = note.title;
        }
    }

    if (dry_run) {
        for (const auto& job : jobs) ++(job.existing ? report.updated : report.imported);
        return report;
    }

    // The index's write lock is held before the first note is written: a locked index ends the
    // run here, having changed nothing, instead of after every note is on disk.
    index::WriteHold hold(vault.conn);
    vault.ensure_meta();
    // Until the closing rebuild commits, the index is behind the files: a run stopped in between
    // leaves the mark, and the next reader of the index rebuilds it.
    mark_index_stale(vault.root);
    std::vector<Note> written;
    write_jobs(vault, jobs, markdown_mode, map, report, written);

    std::exception_ptr failed;
    bool rebuilt = false;
    try {
        map.version = 1;
        save_import_map(vault.root, map);
        failed = index::rebuild_readable(vault).first_error;
        rebuilt = true;
    } catch (...) {
        failed = std::current_exception();
        index_each(vault, written);
    }
    hold.commit();
    // Only once the rebuild is committed does the index stand for the files again.
    if (rebuilt) clear_index_stale(vault.root);
    if (failed) std::rethrow_exception(failed);
    report.unresolved_links = static_cast<uint64_t>(index::count_unresolved_links(vault.conn));
    return report;
}

ExternalImportReport import_obsidian_vault(const fs::path& source, Vault& vault, bool dry_run) {
    return import_external_folder(source, vault, false, dry_run);
}

ExternalImportReport import_markdown_folder(const fs::path& source, Vault& vault, bool dry_run) {
    return import_external_folder(source, vault, true, dry_run);
}

}  // namespace quillery_core
