#include "commands.hpp"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <stdexcept>

#include <sys/stat.h>

#include "quillery_core/error.hpp"
#include "quillery_core/file_write.hpp"
#include "quillery_core/import_markdown.hpp"
#include "quillery_core/import_ruckle.hpp"
#include "quillery_core/index.hpp"
#include "quillery_core/index_health.hpp"
#include "quillery_core/links.hpp"
#include "quillery_core/note.hpp"
#include "quillery_core/note_batch.hpp"
#include "quillery_core/query.hpp"
#include "quillery_core/vault.hpp"
#include "quillery_core/vault_lock.hpp"
#include "quillery_core/text.hpp"

namespace ulvo_quillery::cli {

namespace {

using quillery_core::Vault;

void put_line(std::FILE* stream, std::string_view text) {
    std::string line(text);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stream);
}

void out_line(std::string_view text) { put_line(stdout, text); }

// "Errors (n):" and one indented line per error, on `err`; nothing when there are none.
void print_error_lines(const std::vector<std::string>& errors, std::FILE* err) {
    if (errors.empty()) return;
    std::fflush(stdout);
    put_line(err, "Errors (" + std::to_string(errors.size()) + "):");
    for (const auto& e : errors) put_line(err, "  " + e);
}

constexpr size_t kReportRows = 50;

constexpr const char* kBrokenRebuilt = "Index rebuilt: the old one was broken and is kept as index.db.broken.";

// A note's text on one line of a terminal: each CR, LF or CRLF becomes one space, so a hit takes
// two lines, and every other control character (C0, DEL and the C1 range U+0080 to U+009F, which
// some terminals also obey) a space too, so that a note cannot move the cursor, retitle or recolour
// the terminal, or break the line.
std::string one_line(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        const bool c1 = c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(text[i + 1]) <= 0x9F;
        if (c1) ++i;
        out += c1 || c < 0x20 || c == 0x7F ? ' ' : text[i];
    }
    return out;
}

// Runs `step` on the note `id`; an error it throws leaves naming the note's file, so that a
// whole-vault command that stops at one note says which.
template <class Step>
decltype(auto) at_note(const Vault& vault, const std::string& id, Step&& step) {
    try {
        return step();
    } catch (quillery_core::QuilleryError& e) {
        if (e.note_file().empty()) e.set_note_file(vault.note_path(id).lexically_relative(vault.root).generic_string());
        throw;
    }
}

// What a command found wrong with the index and mended before reading it. A broken index is set
// aside and rebuilt, one behind the notes is rebuilt (see open_vault_repaired).
void tell_repair(const quillery_core::IndexState& state, std::FILE* stream) {
    using Kind = quillery_core::IndexState::Kind;
    if (state.kind == Kind::Rebuilt) put_line(stream, kBrokenRebuilt);
    else if (state.kind == Kind::Refilled) put_line(stream, "Index rebuilt: it was empty or out of date.");
    else return;
    if (state.unreadable > 0)
        put_line(stream, std::to_string(state.unreadable) + " note(s) could not be read; the first: " +
                             state.first_unreadable);
}

// Vault::open for a command that reads the index, with the index mended first when it must be;
// what was mended goes to standard error, so that standard output holds only the result.
Vault open_for_reading(const std::string& vault_path) {
    quillery_core::IndexState state;
    Vault vault = quillery_core::open_vault_repaired(vault_path, state);
    std::fflush(stdout);
    tell_repair(state, stderr);
    return vault;
}

// Rebuilds the index, which must not run beside an import or repair: the files they are writing
// would be indexed half and the stale mark they left taken away.
void rebuild_now(Vault& vault) {
    const quillery_core::VaultLock lock = quillery_core::VaultLock::acquire(vault.root);
    const quillery_core::index::RebuildReport report = quillery_core::rebuild_under_lock(vault, lock);
    if (report.first_error) std::rethrow_exception(report.first_error);
}

}  // namespace

void init(const std::string& path) {
    // Creates what is missing; an index that is there is opened as a reader would (and mended).
    try {
        Vault::create(path);
    } catch (const std::exception& e) {
        // The folders and meta.json are made before the index is opened; a broken index is
        // mended below.
        if (!quillery_core::is_db_broken_error(e)) throw;
    }
    quillery_core::IndexState state;
    Vault vault = quillery_core::open_vault_repaired(path, state);
    std::fflush(stdout);
    tell_repair(state, stderr);
    if (state.kind == quillery_core::IndexState::Kind::Ready) {
        rebuild_now(vault);
    } else if (state.unreadable_error) {
        std::rethrow_exception(state.unreadable_error);
    }
    out_line("Created vault at " + path);
}

void search(const std::string& vault_path, const std::string& query) {
    Vault vault = open_for_reading(vault_path);
    const auto hits = quillery_core::query::search_notes(vault, query, {.limit = 20, .workspace_id = std::nullopt});
    if (hits.empty()) {
        out_line("(no results)");
        return;
    }
    for (const auto& hit : hits) {
        // Every field of the line is the note's own text (front matter included).
        out_line(one_line(hit.id + "  " + hit.title + "  " + hit.updated_at));
        if (hit.snippet) out_line("  " + one_line(*hit.snippet));
    }
}

void open_note(const std::string& vault_path, const std::string& id) {
    const Vault vault = open_for_reading(vault_path);
    out_line(vault.read_note(id).serialize());
}

void rebuild_index(const std::string& vault_path) {
    quillery_core::IndexState state;
    Vault vault = quillery_core::open_vault_repaired(vault_path, state);
    if (state.kind == quillery_core::IndexState::Kind::Ready) {
        rebuild_now(vault);
        out_line("Index rebuilt.");
        return;
    }
    // Mending it was the rebuild. Where the broken one went is worth saying even when a note
    // could not be read.
    if (state.kind == quillery_core::IndexState::Kind::Rebuilt) out_line(kBrokenRebuilt);
    if (state.unreadable_error) std::rethrow_exception(state.unreadable_error);
    if (state.kind != quillery_core::IndexState::Kind::Rebuilt) out_line("Index rebuilt.");
}

Vault open_or_create_vault(const std::string& vault_path) {
    struct stat st;
    const std::filesystem::path marker = quillery_core::marker_folder(vault_path);
    if (::stat(marker.c_str(), &st) == 0) return open_for_reading(vault_path);
    return Vault::create(vault_path);
}

void print_external_report(const std::string& label, const quillery_core::ExternalImportReport& report, bool dry_run,
                           std::FILE* out, std::FILE* err) {
    const std::string prefix = dry_run ? "[dry-run] " : "";
    put_line(out, prefix + label + ": imported " + std::to_string(report.imported) + ", updated " +
                      std::to_string(report.updated) + ", skipped " + std::to_string(report.skipped) +
                      ", attachments skipped " + std::to_string(report.attachments_skipped) + ", wiki rewrites " +
                      std::to_string(report.wiki_rewrites) + ".");
    if (report.unresolved_links)
        put_line(out, prefix + "Unresolved wiki links after reindex: " + std::to_string(*report.unresolved_links));
    print_error_lines(report.errors, err);
}

void import_ruckle(const std::string& db, const std::string& vault_path) {
    Vault vault = open_or_create_vault(vault_path);
    const quillery_core::ImportReport report = quillery_core::import_ruckle_db(db, vault);
    out_line("Imported " + std::to_string(report.imported) + " notes, updated " + std::to_string(report.updated) +
             ", skipped " + std::to_string(report.skipped) + ", " + std::to_string(report.links) + " links.");
    print_error_lines(report.errors, stderr);
}

void import_obsidian(const std::string& src, const std::string& vault_path, bool dry_run) {
    Vault vault = open_or_create_vault(vault_path);
    print_external_report("Obsidian", quillery_core::import_obsidian_vault(src, vault, dry_run), dry_run);
}

void import_markdown(const std::string& src, const std::string& vault_path, bool dry_run) {
    Vault vault = open_or_create_vault(vault_path);
    print_external_report("Markdown", quillery_core::import_markdown_folder(src, vault, dry_run), dry_run);
}

void links_report(const std::string& vault_path) {
    const Vault vault = open_for_reading(vault_path);
    const auto unresolved = quillery_core::index::list_unresolved_links(vault.conn);
    size_t spans = 0, notes = 0;
    for (const std::string& id : vault.list_note_ids()) {
        const size_t count = quillery_core::count_mangled_wiki_spans(at_note(vault, id, [&] { return vault.read_note(id); }).body);
        if (count == 0) continue;
        spans += count;
        ++notes;
    }
    out_line("Unresolved wiki links: " + std::to_string(unresolved.size()));
    out_line("Mangled wiki spans: " + std::to_string(spans) + " (in " + std::to_string(notes) + " note(s))");
    for (size_t i = 0; i < unresolved.size() && i < kReportRows; ++i) {
        const auto& row = unresolved[i];
        out_line("  " + row.source_id + "  " + row.source_title + "  →  [[" + row.target_title + "]]");
    }
    if (unresolved.size() > kReportRows) out_line("  … " + std::to_string(unresolved.size() - kReportRows) + " more");
}

void links_hygiene(const std::string& vault_path, bool dry_run, bool fix) {
    if (!dry_run && !fix) quillery_core::throw_message("pass --fix to apply mangled-bracket repairs (or --dry-run to preview)");
    const bool preview = dry_run;  // a dry run wins over --fix
    Vault vault = open_for_reading(vault_path);
    // A repair rewrites notes and rebuilds the index: it must not run beside an import, and it
    // holds the index's write lock before it looks at the first note, so that a locked index ends
    // it before anything is written or said.
    std::optional<quillery_core::VaultLock> lock;
    std::optional<quillery_core::index::WriteHold> hold;
    if (!preview) {
        lock.emplace(quillery_core::VaultLock::acquire(vault.root));
        vault.remove_stale_temp_files(&*lock);
        hold.emplace(vault.conn);
        vault.ensure_meta();
    }
    // The repaired notes are written together at the end, as one batch with one flush; a note
    // that cannot be read ends the run, and the repairs found before it are written first and
    // indexed, so that the run leaves the index in step with the files either way.
    std::vector<quillery_core::Note> repaired_notes;
    auto write_repaired = [&] {
        if (preview || repaired_notes.empty()) return false;
        // The index is behind the files from the first write until the closing rebuild.
        quillery_core::mark_index_stale(vault.root);
        quillery_core::write_note_files_batch(repaired_notes);
        return true;
    };
    // The closing rebuild, committed with the notes' hold; the stale mark goes once it is.
    auto rebuild_and_commit = [&] {
        const quillery_core::index::RebuildReport rebuilt = quillery_core::index::rebuild_readable(vault);
        hold->commit();
        quillery_core::clear_index_stale(vault.root);
        return rebuilt;
    };
    size_t spans = 0, notes = 0;
    try {
        for (const std::string& id : vault.list_note_ids()) {
            quillery_core::Note note = at_note(vault, id, [&] { return vault.read_note(id); });
            if (quillery_core::count_mangled_wiki_spans(note.body) == 0) continue;
            quillery_core::LinkRewrite repaired = quillery_core::normalize_mangled_wiki_body(note.body);
            if (repaired.count == 0) continue;
            ++notes;
            spans += repaired.count;
            out_line(note.frontmatter.id + "  " + note.frontmatter.title + "  (" + std::to_string(repaired.count) +
                     " span(s))");
            if (!preview) {
                note.body = std::move(repaired.text);
                note.touch_updated();
                repaired_notes.push_back(std::move(note));
            }
        }
    } catch (...) {
        if (write_repaired()) {
            // The note that stopped the run is what gets reported; the rebuild skips it as well.
            // A rebuild that fails too leaves the mark, and the next reader rebuilds.
            try {
                (void)rebuild_and_commit();
            } catch (const std::exception&) {
            }
        }
        throw;
    }
    if (preview) {
        out_line("[dry-run] Would fix " + std::to_string(spans) + " mangled span(s) in " + std::to_string(notes) +
                 " note(s).");
        return;
    }
    write_repaired();
    out_line("Fixed " + std::to_string(spans) + " mangled span(s) in " + std::to_string(notes) + " note(s).");
    const quillery_core::index::RebuildReport rebuilt = rebuild_and_commit();
    if (rebuilt.first_error) std::rethrow_exception(rebuilt.first_error);
    const auto unresolved = quillery_core::index::count_unresolved_links(vault.conn);
    out_line("Index rebuilt. Unresolved wiki links: " + std::to_string(unresolved));
}

}  // namespace ulvo_quillery::cli
