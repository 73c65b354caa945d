// The command line: its grammar (subcommands, options, help and usage texts) and the bodies of
// the subcommands that need no window.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ulvo_quillery {

// `links report` / `links hygiene`.
struct LinksCommands {
    struct Report {
        std::string vault;
        bool operator==(const Report&) const = default;
    };
    struct Hygiene {
        std::string vault;
        bool dry_run = false;
        bool fix = false;
        bool operator==(const Hygiene&) const = default;
    };
    std::variant<Report, Hygiene> command;
    bool operator==(const LinksCommands&) const = default;
};

// One parsed subcommand. Every text is kept exactly as typed: `~` expansion is done by the caller.
struct Commands {
    struct Init {
        std::string path;
        bool operator==(const Init&) const = default;
    };
    struct Gui {
        std::optional<std::string> vault;
        std::optional<std::string> open_id;
        std::optional<std::string> search;
        bool operator==(const Gui&) const = default;
    };
    struct Search {
        std::string query;
        std::string vault;
        bool operator==(const Search&) const = default;
    };
    struct IndexRebuild {
        std::string vault;
        bool operator==(const IndexRebuild&) const = default;
    };
    struct ImportRuckle {
        std::string db;
        std::string vault;
        bool operator==(const ImportRuckle&) const = default;
    };
    struct ImportObsidian {
        std::string src;
        std::string vault;
        bool dry_run = false;
        bool operator==(const ImportObsidian&) const = default;
    };
    struct ImportMarkdown {
        std::string src;
        std::string vault;
        bool dry_run = false;
        bool operator==(const ImportMarkdown&) const = default;
    };
    struct Open {
        std::string id;
        std::string vault;
        bool operator==(const Open&) const = default;
    };
    struct Links {
        LinksCommands command;
        bool operator==(const Links&) const = default;
    };
    struct Deeplink {
        std::string url;
        std::string vault;
        bool operator==(const Deeplink&) const = default;
    };
    struct DemoScreenshots {
        std::string vault;
        std::string out;
        bool operator==(const DemoScreenshots&) const = default;
    };

    std::variant<Init, Gui, Search, IndexRebuild, ImportRuckle, ImportObsidian, ImportMarkdown, Open, Links,
                 Deeplink, DemoScreenshots>
        command;
    bool operator==(const Commands&) const = default;
};

// The parse result: no command when the program name stands alone.
struct Args {
    std::optional<Commands> command;
    bool operator==(const Args&) const = default;
};

// What the parser prints instead of a result, and the status the process ends with: help on
// standard output with 0, a usage error on standard error with 2.
struct ParseExit {
    int status = 0;
    std::string out;
    std::string err;
};

// Parses the process arguments; argv[0] is the program's name (its file name is what usage lines
// show). Never throws for any input: help, usage errors and invalid UTF-8 come back as a ParseExit.
std::variant<Args, ParseExit> parse_args(const std::vector<std::string>& argv);

}  // namespace ulvo_quillery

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
