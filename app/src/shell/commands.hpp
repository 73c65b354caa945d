// The bodies of the command-line subcommands: each runs against a vault and prints its result to
// standard output, its error lines and warnings to standard error.
#pragma once

#include <string>

namespace quillery_core {
struct Vault;
struct ExternalImportReport;
}  // namespace quillery_core

namespace ulvo_quillery::cli {

// Bodies of the subcommands that need no window. Paths come in already `~`-expanded. Each opens its
// own vault, prints its result lines to standard output (error lines of an import report to
// standard error) and throws the failing core operation's error unchanged.

// Creates (or keeps) the vault at `path`, rebuilds its index, prints "Created vault at {path}".
void init(const std::string& path);

// Prints up to 20 hits of `query`: "id  title  updated_at" and, with a snippet, "  snippet".
void search(const std::string& vault, const std::string& query);

// Prints the note's whole file text followed by one more line feed.
void open_note(const std::string& vault, const std::string& id);

// Rebuilds the index from the note files and prints "Index rebuilt.".
void rebuild_index(const std::string& vault);

// Imports the ticket product's database into the vault (created when missing).
void import_ruckle(const std::string& db, const std::string& vault);

// Imports an Obsidian vault or a markdown folder into the vault (created when missing, also for
// a dry run) and prints the report.
void import_obsidian(const std::string& src, const std::string& vault, bool dry_run);
void import_markdown(const std::string& src, const std::string& vault, bool dry_run);

// Opens the vault when anything exists at its marker path, else creates it.
quillery_core::Vault open_or_create_vault(const std::string& vault);

// Prints a folder-import report ("Obsidian" or "Markdown" label): the counts line and, when the
// report has one, the unresolved-link count on `out`; error lines on `err`. A dry run prefixes
// "[dry-run] ".
void print_external_report(const std::string& label, const quillery_core::ExternalImportReport& report, bool dry_run,
                           std::FILE* out = stdout, std::FILE* err = stderr);

// Prints the unresolved wiki links (at most 50 rows) and the mangled-span counts.
void links_report(const std::string& vault);

// Repairs (or, with dry_run, previews) mangled wiki brackets; refuses to run without a flag.
void links_hygiene(const std::string& vault, bool dry_run, bool fix);

}  // namespace ulvo_quillery::cli
