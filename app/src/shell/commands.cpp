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
#include "quillery_core/links.hpp"
#include "quillery_core/note.hpp"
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

}  // namespace

void init(const std::string& path) {
    Vault vault = Vault::create(path);
    vault.rebuild_index();
    out_line("Created vault at " + path);
}

void search(const std::string& vault_path, const std::string& query) {
    Vault vault = Vault::open(vault_path);
    const auto hits = quillery_core::query::search_notes(vault, query, {.limit = 20, .workspace_id = std::nullopt});
    if (hits.empty()) {
        out_line("(no results)");
        return;
    }
    for (const auto& hit : hits) {
        out_line(hit.id + "  " + hit.title + "  " + hit.updated_at);
        if (hit.snippet) out_line("  " + *hit.snippet);
    }
}

void open_note(const std::string& vault_path, const std::string& id) {
    const Vault vault = Vault::open(vault_path);
    out_line(vault.read_note(id).serialize());
}

void rebuild_index(const std::string& vault_path) {
    Vault vault = Vault::open(vault_path);
    vault.rebuild_index();
    out_line("Index rebuilt.");
}

Vault open_or_create_vault(const std::string& vault_path) {
    struct stat st;
    const std::filesystem::path marker = quillery_core::marker_folder(vault_path);
    if (::stat(marker.c_str(), &st) == 0) return Vault::open(vault_path);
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
    const Vault vault = Vault::open(vault_path);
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
    Vault vault = Vault::open(vault_path);
    // A repair rewrites notes and rebuilds the index: it must not run beside an import.
    std::optional<quillery_core::VaultLock> lock;
    if (!preview) {
        lock.emplace(quillery_core::VaultLock::acquire(vault.root));
        vault.remove_stale_temp_files();
    }
    size_t spans = 0, notes = 0;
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
            at_note(vault, id, [&] { return vault.write_note(note); });
        }
    }
    if (preview) {
        out_line("[dry-run] Would fix " + std::to_string(spans) + " mangled span(s) in " + std::to_string(notes) +
                 " note(s).");
        return;
    }
    out_line("Fixed " + std::to_string(spans) + " mangled span(s) in " + std::to_string(notes) + " note(s).");
    vault.rebuild_index();
    const auto unresolved = quillery_core::index::count_unresolved_links(vault.conn);
    out_line("Index rebuilt. Unresolved wiki links: " + std::to_string(unresolved));
}

}  // namespace ulvo_quillery::cli
