/*
 * Checks the command line from the words typed to the text printed: which words parse into which
 * Args, which end in a ParseExit, and how errors, paths, vault names and import counts come out.
 * parse_args returns one or the other, so accepted lines go through parsed(), which turns an exit
 * into a failure, while tests of refused lines take the exit out and compare its status and text.
 * HOME belongs to the whole process, so a test that sets it first creates an EnvGuard. Report
 * output goes to temporary streams that drain() reads back and closes.
 */
#include "cli.hpp"
#include "commands.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

#include "entry.hpp"
#include "quillery_core/error.hpp"
#include "quillery_core/import_markdown.hpp"

using namespace ulvo_quillery;

namespace {

// Parses a line given without its program name. A refused line adds a failure and yields a default
// Args, the same value a line with no words gives, so the recorded failure and not the caller's
// comparison is what reports it.
Args parsed(std::vector<std::string> args) {
    args.insert(args.begin(), "/usr/bin/ulvo-quillery");
    auto result = parse_args(args);
    if (auto* exit = std::get_if<ParseExit>(&result)) {
        ADD_FAILURE() << testing::PrintToString(args) << " did not parse:\n" << exit->err;
        return {};
    }
    return std::get<Args>(result);
}

// Restores an environment variable when the test ends.
class EnvGuard {
public:
    // Keeps the pointer to the name, not a copy, so the name must outlive the guard; a string
    // literal does.
    explicit EnvGuard(const char* name) : name_(name) {
        if (const char* v = std::getenv(name)) saved_ = v;
    }
    ~EnvGuard() {
        // A variable that was not set before is removed again; setting it to an empty string would
        // be a different state.
        if (saved_) ::setenv(name_, saved_->c_str(), 1);
        else ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> saved_;
};

}  // namespace

TEST(CliParse, GivesTheCommandWithItsTextsAsTyped) {
    using C = Commands;
    // The words come back as typed: the tilde in ~/v is not expanded and the spaces around v stay.
    // After search, init is the query and not a second command, and after -- the word -x is a
    // plain value. An option given as --vault= holds an empty string, which differs from the
    // nullopt of an option left out.
    const std::pair<std::vector<std::string>, Args> cases[] = {
        {{}, Args{}},
        {{"search", "deploy runbook", "--vault", "~/v"}, Args{C{C::Search{"deploy runbook", "~/v"}}}},
        {{"search", "--vault=~/v", "init"}, Args{C{C::Search{"init", "~/v"}}}},
        {{"search", "--vault", " v ", "--", "-x"}, Args{C{C::Search{"-x", " v "}}}},
        {{"init", "~/vault"}, Args{C{C::Init{"~/vault"}}}},
        {{"gui"}, Args{C{C::Gui{}}}},
        {{"gui", "--open-id", "X", "--search", "Y"}, Args{C{C::Gui{std::nullopt, "X", "Y"}}}},
        {{"gui", "--vault", "search"}, Args{C{C::Gui{"search", std::nullopt, std::nullopt}}}},
        {{"gui", "--vault=", "--search", ""}, Args{C{C::Gui{"", std::nullopt, ""}}}},
        {{"search", "--vault=", "q"}, Args{C{C::Search{"q", ""}}}},
        {{"index-rebuild", "--vault", "v"}, Args{C{C::IndexRebuild{"v"}}}},
        {{"import-ruckle", "--vault", "v", "--db", "r.db"}, Args{C{C::ImportRuckle{"r.db", "v"}}}},
        {{"import-obsidian", "--src", "s", "--vault", "v"}, Args{C{C::ImportObsidian{"s", "v", false}}}},
        {{"import-obsidian", "--src", "s", "--vault", "v", "--dry-run"}, Args{C{C::ImportObsidian{"s", "v", true}}}},
        {{"import-markdown", "--dry-run", "--src", "s", "--vault", "v"}, Args{C{C::ImportMarkdown{"s", "v", true}}}},
        {{"open", "abc", "--vault", "v"}, Args{C{C::Open{"abc", "v"}}}},
        {{"links", "report", "--vault", "v"}, Args{C{C::Links{{LinksCommands::Report{"v"}}}}}},
        {{"links", "hygiene", "--vault", "v"}, Args{C{C::Links{{LinksCommands::Hygiene{"v", false, false}}}}}},
        {{"links", "hygiene", "--fix", "--vault", "v", "--dry-run"},
         Args{C{C::Links{{LinksCommands::Hygiene{"v", true, true}}}}}},
        {{"deeplink", "ulvo-quillery://open?id=a", "--vault", "v"},
         Args{C{C::Deeplink{"ulvo-quillery://open?id=a", "v"}}}},
        {{"demo-screenshots", "--out", "~/shots", "--vault", "~/demo"}, Args{C{C::DemoScreenshots{"~/demo", "~/shots"}}}},
    };
    for (const auto& [args, expected] : cases) EXPECT_TRUE(parsed(args) == expected) << testing::PrintToString(args);
}

TEST(CliParse, AnOptionWordIsNoValueOfTheOptionBeforeIt) {
    // A forgotten value must not swallow the next option: `--vault --dry-run` would otherwise
    // import for real into a vault named "--dry-run".
    const std::vector<std::string> refused[] = {
        {"import-markdown", "--src", "s", "--vault", "--dry-run"},
        {"gui", "--search", "--open-id", "X"},
        {"search", "q", "--vault", "--help"},
        {"search", "q", "--vault", "-x"},
        {"links", "hygiene", "--vault", "--fix"},
        // A flag takes no value, whatever the value says.
        {"links", "hygiene", "--vault", "v", "--fix=true"},
        {"links", "hygiene", "--vault", "v", "--fix={}"},
        {"links", "hygiene", "--vault", "v", "--fix=false"},
        {"links", "hygiene", "--vault", "v", "--fix="},
        {"import-markdown", "--src", "s", "--vault", "v", "--dry-run=true"},
    };
    for (auto args : refused) {
        const std::string line = testing::PrintToString(args);
        args.insert(args.begin(), "ulvo-quillery");
        auto result = parse_args(args);
        ASSERT_TRUE(std::holds_alternative<ParseExit>(result)) << line;
        EXPECT_EQ(std::get<ParseExit>(result).status, 2) << line;
    }

    // A value that starts with '-' is written with '=', and a lone '-' is a plain value.
    using C = Commands;
    // The parentheses around each expected Args are needed: the preprocessor does not treat braces
    // as grouping, so the commas inside would split the macro's arguments.
    EXPECT_TRUE(parsed({"gui", "--search=--open-id"}) == (Args{C{C::Gui{std::nullopt, std::nullopt, "--open-id"}}}));
    EXPECT_TRUE(parsed({"search", "q", "--vault=-v"}) == (Args{C{C::Search{"q", "-v"}}}));
    EXPECT_TRUE(parsed({"gui", "--search", "-"}) == (Args{C{C::Gui{std::nullopt, std::nullopt, "-"}}}));
}

TEST(CliParse, UsageLinesShowTheProgramFileName) {
    auto result = parse_args({"./build/ulvo-quillery", "open", "x"});
    const auto& exit = std::get<ParseExit>(result);
    EXPECT_EQ(exit.status, 2);
    EXPECT_EQ(exit.out, "");
    EXPECT_EQ(exit.err,
              "error: the following required arguments were not provided:\n  --vault <VAULT>\n\n"
              "Usage: ulvo-quillery open --vault <VAULT> <ID>\n\nFor more information, try '--help'.\n");

    result = parse_args({"ulvo-quillery", "import-markdown", "--src", "s", "--vault", "--dry-run"});
    EXPECT_EQ(std::get<ParseExit>(result).err,
              "error: a value is required for '--vault <VAULT>' but none was supplied\n\n"
              "Usage: ulvo-quillery import-markdown [OPTIONS] --src <SRC> --vault <VAULT>\n\n"
              "For more information, try '--help'.\n");
}

TEST(CliParse, ANonUtf8WordGetsTheUsageLineOfItsCommand) {
    // The usage line depends on how far the command was known before the bad word: after links
    // hygiene it is that subcommand's, and with the bad word in the command's place it is the top
    // level one.
    const struct {
        std::vector<std::string> argv;
        const char* usage;
    } cases[] = {
        {{"ulvo-quillery", "search", "\xff"}, "Usage: ulvo-quillery search --vault <VAULT> <QUERY>"},
        {{"ulvo-quillery", "links", "hygiene", "--vault", "\xfe"}, "Usage: ulvo-quillery links hygiene [OPTIONS] --vault <VAULT>"},
        {{"ulvo-quillery", "\xff"}, "Usage: ulvo-quillery [COMMAND]"},
    };
    for (const auto& c : cases) {
        const auto parsed_args = parse_args(c.argv);
        const auto& exit = std::get<ParseExit>(parsed_args);
        EXPECT_EQ(exit.status, 2);
        EXPECT_NE(exit.err.find("invalid UTF-8"), std::string::npos) << exit.err;
        // The added line break makes the usage text match to its end, so a longer usage line does
        // not pass.
        EXPECT_NE(exit.err.find(std::string(c.usage) + "\n"), std::string::npos) << exit.err;
    }
    // The help of demo-screenshots names the driver's source file as it is.
    const auto help_args = parse_args({"ulvo-quillery", "help"});
    const auto& help = std::get<ParseExit>(help_args);
    const std::size_t at = help.out.find("app/src/");
    ASSERT_NE(at, std::string::npos) << help.out;
    // Cuts the path from app/src/ up to the next closing parenthesis. Without one, the count is
    // larger than the rest of the text and substr stops at its end.
    const std::string file = help.out.substr(at, help.out.find(')', at) - at);
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(QUILLERY_SOURCE_DIR) / file)) << file;
}

TEST(ErrorReport, PrintsTheChainOfCauses) {
    EXPECT_EQ(error_report(std::runtime_error("plain")), "Error: plain\n");

    try {
        quillery_core::throw_io(13);
    } catch (const std::exception& e) {
        EXPECT_EQ(error_report(e), "Error: IO error: Permission denied (os error 13)\n\nCaused by:\n"
                                   "    Permission denied (os error 13)\n");
    }

    try {
        try {
            try {
                throw std::runtime_error("disk\nfull");
            } catch (...) {
                // throw_with_nested attaches the exception being handled, so it has to be called
                // inside a catch block.
                std::throw_with_nested(std::runtime_error("write failed"));
            }
        } catch (...) {
            std::throw_with_nested(std::runtime_error("save failed"));
        }
    } catch (const std::exception& e) {
        // Causes run from the outermost to the innermost and are numbered from 0; the single cause
        // above has no number. The second line of a cause is indented by seven spaces, four plus
        // the width of "1: ", so that it lines up with the first.
        EXPECT_EQ(error_report(e), "Error: save failed\n\nCaused by:\n"
                                   "    0: write failed\n"
                                   "    1: disk\n"
                                   "       full\n");
    }
}

TEST(ExpandPath, ReplacesOnlyALeadingTilde) {
    // Created before the setenv, so that it saves the user's HOME and not the test's.
    EnvGuard home("HOME");
    ::setenv("HOME", "/h/me", 1);
    const std::pair<std::string, std::string> cases[] = {
        {"~", "/h/me"},         {"~/", "/h/me/"},       {"~/notes/a", "/h/me/notes/a"},
        {"~bob/x", "~bob/x"},   {"a/~/b", "a/~/b"},     {" ~/x", " ~/x"},
        {"", ""},               {"~x", "~x"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(expand_path(in), out) << in;

    ::setenv("HOME", "", 1);  // an empty HOME falls back to the user database
    // Using the empty value as it is would give /x. The real home directory differs between
    // machines, so the next check compares just the ending.
    EXPECT_NE(expand_path("~/x"), "/x");
    EXPECT_TRUE(expand_path("~/x").ends_with("/x"));
}

TEST(ResolveTargetVault, AsksTheLibraryThenExpands) {
    EnvGuard home("HOME");
    ::setenv("HOME", "/h/me", 1);
    AppSettings settings;
    // The main vault is in the settings so that the last case can show it is not the fallback for
    // an unknown name.
    settings.vault_path = "~/main";
    settings.vaults.push_back({"a23456789012345678901234", "Work", "~/work", false, std::nullopt});
    // The name matches without regard to case, the next line finds the same vault by its id, and
    // text that names no vault is taken as a path.
    EXPECT_EQ(resolve_target_vault("work", settings), "/h/me/work");
    EXPECT_EQ(resolve_target_vault("a23456789012345678901234", settings), "/h/me/work");
    EXPECT_EQ(resolve_target_vault("~/other", settings), "/h/me/other");
    EXPECT_EQ(resolve_target_vault("notes", settings), "notes");
}

namespace {

// Returns what the stream holds from its start, then closes it; the caller must not use the stream
// again. C asks for a flush or a reposition between writing and reading one stream.
std::string drain(std::FILE* f) {
    std::fflush(f);
    std::rewind(f);
    std::string text;
    char buf[512];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    std::fclose(f);
    return text;
}

}  // namespace

TEST(ExternalReport, PrintsCountsUnresolvedAndErrorLines) {
    quillery_core::ExternalImportReport report;
    report.imported = 3;
    report.updated = 1;
    report.skipped = 2;
    report.attachments_skipped = 4;
    report.wiki_rewrites = 5;
    report.unresolved_links = 6;
    report.errors = {"a.md: bad front matter", "b.md: unreadable"};
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    cli::print_external_report("Obsidian", report, false, out, err);
    EXPECT_EQ(drain(out),
              "Obsidian: imported 3, updated 1, skipped 2, attachments skipped 4, wiki rewrites 5.\n"
              "Unresolved wiki links after reindex: 6\n");
    EXPECT_EQ(drain(err), "Errors (2):\n  a.md: bad front matter\n  b.md: unreadable\n");

    // A dry run has no unresolved count: one prefixed line, nothing on the error stream.
    report.unresolved_links.reset();
    report.errors.clear();
    // drain() closed the first pair, so the second report needs new streams.
    out = std::tmpfile();
    err = std::tmpfile();
    cli::print_external_report("Markdown", report, true, out, err);
    EXPECT_EQ(drain(out), "[dry-run] Markdown: imported 3, updated 1, skipped 2, attachments skipped 4, wiki rewrites 5.\n");
    EXPECT_EQ(drain(err), "");
}
