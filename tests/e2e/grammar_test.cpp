// The command line as a user meets it: help texts, usage errors and their exit statuses.
#include <gtest/gtest.h>

#include "harness.hpp"

using quillery_e2e::RunResult;
using quillery_e2e::Sandbox;
namespace fs = std::filesystem;

namespace {

// Plain, case-sensitive substring search over the whole text, so the tests can pin telling
// fragments of an output rather than its full wording. An empty `part` would match anything.
bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

// Runs the help forms through the real binary in one shared sandbox, so that the file check after
// the loop covers all the runs together. Help that was asked for is a success: it goes to standard
// output, and standard error stays empty.
TEST(CliHelp, GoesToStandardOutputWithStatusZero) {
    Sandbox box;
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {{"--help"},
         {"Ulvo Quillery — local knowledge vault", "Usage: ulvo-quillery [COMMAND]", "Create a new vault at PATH",
          "Open the native GUI", "Full-text search", "Rebuild SQLite index from notes/",
          "Import from Ulvo Ruckle embedded Quillery SQLite", "Import an Obsidian vault folder into a Ulvo vault",
          "Import a generic markdown folder into a Ulvo vault", "Print note body by id",
          "Wiki-link inventory and mangled-bracket hygiene", "Handle ulvo-quillery:// deep link URL",
          "Manual marketing-screenshot capture (", "help "}},
        {{"-h"}, {"Usage: ulvo-quillery [COMMAND]"}},
        {{"help"}, {"Usage: ulvo-quillery [COMMAND]"}},
        {{"search", "--help"}, {"Full-text search", "Usage: ulvo-quillery search --vault <VAULT> <QUERY>"}},
        {{"help", "init"}, {"Usage: ulvo-quillery init <PATH>"}},
        {{"gui", "-h"}, {"--vault <VAULT>", "--open-id <OPEN_ID>", "--search <SEARCH>"}},
        {{"import-ruckle", "--help"}, {"Usage: ulvo-quillery import-ruckle --db <DB> --vault <VAULT>"}},
        {{"import-obsidian", "--help"},
         {"Usage: ulvo-quillery import-obsidian [OPTIONS] --src <SRC> --vault <VAULT>", "--dry-run"}},
        {{"open", "--help"}, {"Usage: ulvo-quillery open --vault <VAULT> <ID>"}},
        {{"deeplink", "--help"}, {"Usage: ulvo-quillery deeplink --vault <VAULT> <URL>"}},
        {{"demo-screenshots", "--help"}, {"Usage: ulvo-quillery demo-screenshots --vault <VAULT> --out <OUT>"}},
        {{"links", "--help"},
         {"Usage: ulvo-quillery links <COMMAND>", "List unresolved wiki links and mangled bracket spans",
          "Normalize mangled wiki brackets (`[[[[Title]]]]` → `[[Title]]`)"}},
        {{"help", "links", "hygiene"},
         {"Usage: ulvo-quillery links hygiene [OPTIONS] --vault <VAULT>", "--fix",
          "Apply fixes (required unless --dry-run)"}},
        {{"links", "help", "report"}, {"Usage: ulvo-quillery links report --vault <VAULT>"}},
        // Help wins over a missing required argument.
        {{"search", "--vault", "v", "--help"}, {"Usage: ulvo-quillery search"}},
    };
    for (const Case& c : cases) {
        const std::string line = testing::PrintToString(c.args);
        // Sandbox::run waits without a time limit, so the row `gui -h` relies on help ending the
        // program before a window opens; otherwise the loop would stay here.
        RunResult r = box.run(c.args);
        EXPECT_EQ(r.status, 0) << line;
        EXPECT_EQ(r.err, "") << line;
        for (const auto& part : c.expected) EXPECT_TRUE(contains(r.out, part)) << line << " lacks " << part << "\n" << r.out;
    }
    // The instance lock is a file named `ulvo-quillery` in the working folder, the one LockHolder
    // locks with flock. The runs use work() as their folder, so this is where the file would show.
    EXPECT_FALSE(fs::exists(box.work() / "ulvo-quillery")) << "help must not take the instance lock";
}

// A usage error names the usage line of the command that parsing had reached: `--vault v search q`
// fails at the top level and gets the general line, while `search q --vault` gets the line of
// `search`.
TEST(CliUsage, ErrorsGoToStandardErrorWithTheUsageLineAndStatusTwo) {
    Sandbox box;
    struct Case {
        std::vector<std::string> args;
        std::string usage;
    };
    const Case cases[] = {
        {{"search", "--vault", "v"}, "Usage: ulvo-quillery search --vault <VAULT> <QUERY>"},
        {{"open", "abc"}, "Usage: ulvo-quillery open --vault <VAULT> <ID>"},
        {{"deeplink", "ulvo-quillery://open?id=abc&vault=v"}, "Usage: ulvo-quillery deeplink --vault <VAULT> <URL>"},
        {{"init"}, "Usage: ulvo-quillery init <PATH>"},
        {{"import-ruckle", "--vault", "v"}, "Usage: ulvo-quillery import-ruckle --db <DB> --vault <VAULT>"},
        {{"demo-screenshots", "--vault", "v"}, "Usage: ulvo-quillery demo-screenshots --vault <VAULT> --out <OUT>"},
        {{"links", "report"}, "Usage: ulvo-quillery links report --vault <VAULT>"},
        {{"--version"}, "Usage: ulvo-quillery [COMMAND]"},
        {{"-V"}, "Usage: ulvo-quillery [COMMAND]"},
        {{"--vault", "v", "search", "q"}, "Usage: ulvo-quillery [COMMAND]"},
        {{"nosuch"}, "Usage: ulvo-quillery [COMMAND]"},
        {{"help", "nosuch"}, "Usage: ulvo-quillery help [COMMAND]..."},
        {{"search", "q", "--vault", "a", "--vault", "b"}, "Usage: ulvo-quillery search --vault <VAULT> <QUERY>"},
        {{"search", "q", "r", "--vault", "v"}, "Usage: ulvo-quillery search --vault <VAULT> <QUERY>"},
        {{"search", "q", "--vault", "v", "--limit", "3"}, "Usage: ulvo-quillery search --vault <VAULT> <QUERY>"},
        {{"search", "q", "--vault"}, "Usage: ulvo-quillery search --vault <VAULT> <QUERY>"},
        {{"gui", "--open-id", "a", "--open-id", "b"}, "Usage: ulvo-quillery gui [OPTIONS]"},
        // A flag takes no value, not even the ones that mean "on".
        {{"links", "hygiene", "--vault", "v", "--fix=1"}, "Usage: ulvo-quillery links hygiene [OPTIONS] --vault <VAULT>"},
        {{"links", "hygiene", "--vault", "v", "--fix=true"}, "Usage: ulvo-quillery links hygiene [OPTIONS] --vault <VAULT>"},
        {{"links", "hygiene", "--vault", "v", "--fix={}"}, "Usage: ulvo-quillery links hygiene [OPTIONS] --vault <VAULT>"},
        {{"links", "hygiene", "--vault", "v", "--fix="}, "Usage: ulvo-quillery links hygiene [OPTIONS] --vault <VAULT>"},
        {{"import-obsidian", "--src", "s", "--vault", "v", "--dry-run=true"},
         "Usage: ulvo-quillery import-obsidian [OPTIONS] --src <SRC> --vault <VAULT>"},
        {{"links", "nosuch"}, "Usage: ulvo-quillery links <COMMAND>"},
        {{"init", "a", "gui"}, "Usage: ulvo-quillery init <PATH>"},
        // The usage line of the command the bad word was given to.
        {{"search", std::string("caf\xC3", 4), "--vault", "v"}, "Usage: ulvo-quillery search --vault <VAULT> <QUERY>"},
        // A forgotten value does not take the next option as the value.
        {{"import-markdown", "--src", "s", "--vault", "--dry-run"},
         "Usage: ulvo-quillery import-markdown [OPTIONS] --src <SRC> --vault <VAULT>"},
    };
    for (const Case& c : cases) {
        const std::string line = testing::PrintToString(c.args);
        RunResult r = box.run(c.args);
        // Status 2 cannot be mistaken for a failed start or a crash: the child in spawn exits with
        // 127 when exec fails, and Sandbox::result turns a signal into 128 plus its number.
        EXPECT_EQ(r.status, 2) << line;
        EXPECT_EQ(r.out, "") << line;
        EXPECT_TRUE(r.err.starts_with("error: ")) << line << "\n" << r.err;
        // The line breaks on both sides demand a whole line. Without them `Usage: ulvo-quillery
        // [COMMAND]` would also be found in a longer line that merely begins with it.
        EXPECT_TRUE(contains(r.err, "\n" + c.usage + "\n")) << line << "\n" << r.err;
    }
    // The last three checks look at what all the runs together left on disk: a bad command line
    // must neither take the instance lock nor create settings under HOME.
    EXPECT_FALSE(fs::exists(box.work() / "ulvo-quillery"));
    EXPECT_FALSE(fs::exists(box.home() / ".config"));
    // If `--dry-run` were taken as the value of `--vault` in the last row, it would be a relative
    // path and name an entry of the working folder.
    EXPECT_FALSE(fs::exists(box.work() / "--dry-run"));
}

// `links` needs a subcommand. Left alone it prints its help like `links --help`, but as an error,
// on standard error with status 2. No `error: ` prefix is asked for here.
TEST(CliUsage, LinksAlonePrintsItsHelpOnStandardError) {
    Sandbox box;
    RunResult r = box.run({"links"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(contains(r.err, "Usage: ulvo-quillery links <COMMAND>")) << r.err;
    // The two subcommand names show that the list of commands is printed too, since the usage line
    // has only the placeholder `<COMMAND>`.
    EXPECT_TRUE(contains(r.err, "report")) << r.err;
    EXPECT_TRUE(contains(r.err, "hygiene")) << r.err;
}
