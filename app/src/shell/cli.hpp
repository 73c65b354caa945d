// The command line's grammar: subcommands, options, help and usage texts.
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
