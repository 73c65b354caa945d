// The subcommands that need no window, run as a user runs them, on vaults in a temporary HOME.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "harness.hpp"
#include <SQLiteCpp/Database.h>

#include "quillery_core/note.hpp"
#include "quillery_core/vault.hpp"
#include "quillery_core/vault_lock.hpp"

using quillery_core::Note;
using quillery_core::Vault;
using quillery_e2e::read_file;
using quillery_e2e::RunResult;
using quillery_e2e::Sandbox;
namespace fs = std::filesystem;

namespace {

// Writes a note through the vault, so it is indexed as the program would index it.
Note add_note(Vault& vault, const std::string& title, const std::string& body) {
    // The note is saved before it is returned, so callers read the id and the updated stamp from
    // the same object that went into the vault.
    Note note = Note::new_note(title, body);
    vault.write_note(note);
    return note;
}

// Ends each item with a newline, the last one too, so the result can be compared with a command's
// whole output: "a" and "b" give "a\nb\n".
std::string lines(std::initializer_list<std::string> list) {
    std::string out;
    for (const auto& l : list) out += l + "\n";
    return out;
}

}  // namespace

TEST(InitCommand, CreatesTheVaultAndKeepsAnExistingOne) {
    Sandbox box;
    RunResult r = box.run({"init", "~/v"});
    const fs::path v = box.home() / "v";
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Created vault at " + v.string() + "\n");
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(fs::is_directory(v / "notes"));
    EXPECT_TRUE(fs::exists(v / ".ulvo-quillery" / "index.db"));
    // Kept from the first run to compare with after the last one. The check that it is not empty
    // matters, because two empty reads would also be equal.
    const std::string meta = read_file(v / ".ulvo-quillery" / "meta.json");
    EXPECT_NE(meta, "");
    EXPECT_FALSE(fs::exists(box.work() / "ulvo-quillery")) << "commands take no instance lock";

    // A relative path is printed as given.
    r = box.run({"init", "rel"});
    EXPECT_EQ(r.out, "Created vault at rel\n");
    // The relative path resolves against the child's working directory, box.work(), and not
    // against its home.
    EXPECT_TRUE(fs::is_directory(box.work() / "rel" / ".ulvo-quillery"));

    r = box.run({"init", v.string()});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Created vault at " + v.string() + "\n");
    EXPECT_EQ(read_file(v / ".ulvo-quillery" / "meta.json"), meta);
}

// The expected text is read from the note file on disk, and the vault is closed at the end of the
// block, before the command opens it. The cases after that are an unknown id, an output that
// cannot be written, and a folder that is no vault.
TEST(OpenCommand, PrintsTheWholeNoteFileOrFails) {
    Sandbox box;
    const fs::path v = box.home() / "v";
    std::string id, file;
    {
        Vault vault = Vault::create(v);
        Note note = add_note(vault, "Runbook", "Deploy steps\n");
        id = note.frontmatter.id;
        file = read_file(vault.note_path(id));
    }
    RunResult r = box.run({"open", id, "--vault", "~/v"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(file.starts_with("---\n"));
    // The command adds one newline of its own after the file, so a body that already ends in a
    // newline is followed by an empty line.
    EXPECT_EQ(r.out, file + "\n");

    r = box.run({"open", "nope", "--vault", "~/v"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: note not found: nope\n");

    // Output that cannot be written is a failure, not a success with a cut copy.
    if (fs::exists("/dev/full")) {
        const fs::path err = box.root() / "full.err";
        // Writes to /dev/full fail with ENOSPC, error 28, although opening it succeeds, so the
        // failure shows up only once the note is being written out. The process is spawned
        // directly because box.run captures standard output, which here has to be the device.
        pid_t pid = quillery_e2e::spawn({QUILLERY_BINARY, "open", id, "--vault", "~/v"}, box.work(), box.home(),
                                        fs::path("/dev/full"), err);
        const int wstatus = quillery_e2e::wait_for(pid);
        // The raw wait status has to be decoded: WIFEXITED rules out an end by signal before the
        // exit code is compared with 1.
        EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 1) << wstatus;
        EXPECT_EQ(read_file(err), "Error: IO error: No space left on device (os error 28)\n\nCaused by:\n"
                                  "    No space left on device (os error 28)\n");
    }

    // No vault there: the core's error, status 1.
    r = box.run({"open", id, "--vault", "~/missing"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.starts_with("Error: not a vault: ")) << r.err;
}

// Deletes the index of a closed vault, rebuilds it, and reads the result through links report. The
// only note, One, links to Two, which does not exist, so a rebuild that read the file must report
// one unresolved link with One's id and title.
TEST(IndexRebuildCommand, RebuildsFromTheNoteFiles) {
    Sandbox box;
    const fs::path v = box.home() / "v";
    std::string id;
    {
        Vault vault = Vault::create(v);
        id = add_note(vault, "One", "[[Two]]\n").frontmatter.id;
    }
    fs::remove(v / ".ulvo-quillery" / "index.db");
    RunResult r = box.run({"index-rebuild", "--vault", "~/v"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Index rebuilt.\n");
    r = box.run({"links", "report", "--vault", "~/v"});
    EXPECT_EQ(r.out, lines({"Unresolved wiki links: 1", "Mangled wiki spans: 0 (in 0 note(s))",
                            "  " + id + "  One  →  [[Two]]"}));
}

// The report prints at most fifty rows and sums up the rest in one line. The first vault has 51
// unresolved links, so 50 rows and "1 more" are expected; the second has exactly 50, the boundary
// at which that line must not appear.
TEST(LinksReport, ShowsFiftyRowsAndCountsTheRest) {
    Sandbox box;
    const fs::path v = box.home() / "v";
    std::string id;
    {
        Vault vault = Vault::create(v);
        std::string body;
        // The leading zero makes text order equal number order: "Missing 09" comes before "Missing
        // 10", where "Missing 9" would come after it. The expected rows can then be built by
        // counting from 0 to 49.
        for (int i = 0; i < 51; ++i) body += "[[Missing " + std::string(i < 10 ? "0" : "") + std::to_string(i) + "]] ";
        id = add_note(vault, "Hub", body).frontmatter.id;
    }
    RunResult r = box.run({"links", "report", "--vault", "~/v"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string expected = lines({"Unresolved wiki links: 51", "Mangled wiki spans: 0 (in 0 note(s))"});
    // Ordered by source title, then target title: Hub's 51 rows come first.
    for (int i = 0; i < 50; ++i)
        expected += "  " + id + "  Hub  →  [[Missing " + std::string(i < 10 ? "0" : "") + std::to_string(i) + "]]\n";
    expected += "  … 1 more\n";
    EXPECT_EQ(r.out, expected);

    // Exactly 50 rows: no "more" line.
    Sandbox box50;
    {
        Vault vault = Vault::create(box50.home() / "v");
        std::string body;
        // Counting from 100 gives each title three digits, M100 to M149, so M149 is the last row
        // in text order as well.
        for (int i = 0; i < 50; ++i) body += "[[M" + std::to_string(100 + i) + "]] ";
        add_note(vault, "Hub", body);
    }
    r = box50.run({"links", "report", "--vault", "~/v"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.find("more"), std::string::npos);
    EXPECT_TRUE(r.out.ends_with("→  [[M149]]\n")) << r.out;
}

// Takes one vault from damage to repair: the report counts, hygiene without a flag refuses, dry
// runs preview, --fix rewrites, and a second --fix finds nothing. Twice holds two mangled spans
// and Once holds one, while Alpha and Clean hold none, which gives the 3 spans in 2 notes expected
// throughout.
TEST(LinksHygiene, NeedsAFlagPreviewsAndFixes) {
    Sandbox box;
    const fs::path v = box.home() / "v";
    std::string twice_id, once_id, clean_id;
    fs::path twice_path;
    {
        Vault vault = Vault::create(v);
        add_note(vault, "Alpha", "target\n");
        twice_id = add_note(vault, "Twice", "See [[[[Alpha]]]] and [[[Beta]]]\n").frontmatter.id;
        once_id = add_note(vault, "Once", "[[ [Alpha] ]]\n").frontmatter.id;
        clean_id = add_note(vault, "Clean", "[[Alpha]]\n").frontmatter.id;
        twice_path = vault.note_path(twice_id);
    }
    // The bytes of Twice before any repair, which both dry runs must leave unchanged.
    const std::string before = read_file(twice_path);
    RunResult r0 = box.run({"links", "report", "--vault", "~/v"});
    EXPECT_NE(r0.out.find("\nMangled wiki spans: 3 (in 2 note(s))\n"), std::string::npos) << r0.out;

    RunResult r = box.run({"links", "hygiene", "--vault", "~/v"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: pass --fix to apply mangled-bracket repairs (or --dry-run to preview)\n");

    // Notes are visited in id order; each line counts one note's repairs.
    auto note_lines = [&] {
        // The test does not choose the ids, so either note may come first. Pairs compare by their
        // first member, so sorting the rows puts them in the order of the command's own output.
        std::vector<std::pair<std::string, std::string>> rows = {{twice_id, "  Twice  (2 span(s))"},
                                                                 {once_id, "  Once  (1 span(s))"}};
        std::sort(rows.begin(), rows.end());
        return rows[0].first + rows[0].second + "\n" + rows[1].first + rows[1].second + "\n";
    };
    // With both flags given, --dry-run wins: the second round must print the same preview as the
    // first and write nothing.
    for (auto flags : {std::vector<std::string>{"--dry-run"}, std::vector<std::string>{"--dry-run", "--fix"}}) {
        std::vector<std::string> args{"links", "hygiene", "--vault", "~/v"};
        args.insert(args.end(), flags.begin(), flags.end());
        r = box.run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, note_lines() + "[dry-run] Would fix 3 mangled span(s) in 2 note(s).\n");
        EXPECT_EQ(read_file(twice_path), before);
    }

    r = box.run({"links", "hygiene", "--vault", "~/v", "--fix"});
    EXPECT_EQ(r.status, 0) << r.err;
    // One link stays unresolved after the repair because no note is called Beta; the mended links
    // to Alpha find their target.
    EXPECT_EQ(r.out, note_lines() + "Fixed 3 mangled span(s) in 2 note(s).\nIndex rebuilt. Unresolved wiki links: 1\n");
    // Surplus brackets go and the words around them stay: [[[[Alpha]]]] loses two on each side,
    // [[[Beta]]] loses one.
    EXPECT_NE(read_file(twice_path).find("See [[Alpha]] and [[Beta]]\n"), std::string::npos);

    // Nothing left to repair.
    r = box.run({"links", "hygiene", "--vault", "~/v", "--fix"});
    // A run that mends nothing still rebuilds the index and prints both lines, so repeating the
    // command does no harm to its output format.
    EXPECT_EQ(r.out, "Fixed 0 mangled span(s) in 0 note(s).\nIndex rebuilt. Unresolved wiki links: 1\n");
    r = box.run({"links", "report", "--vault", "~/v"});
    EXPECT_TRUE(r.out.starts_with("Unresolved wiki links: 1\nMangled wiki spans: 0 (in 0 note(s))\n")) << r.out;
}

// A text hit takes two lines: id, title and updated stamp set two spaces apart, then the snippet
// indented by two spaces. The steps go through a text query, the limit on hits, a tag-only query,
// a query without hits, and an excerpt that crosses line breaks.
TEST(SearchCommand, PrintsHitsWithSnippetsOrNoResults) {
    Sandbox box;
    const fs::path v = box.home() / "v";
    std::string runbook_id;
    {
        Vault vault = Vault::create(v);
        add_note(vault, "Unrelated", "Nothing here.\n");
        for (int i = 0; i < 25; ++i) add_note(vault, "Log " + std::to_string(i), "common word\n");
        // Written last, so a tag-only query (which looks at the most recent notes) sees it.
        Note runbook = Note::new_note("Runbook #ops", "How to deploy the runbook safely.\n");
        // Set before write_note, so that the tag is part of what is saved and indexed. This is why
        // the note is not made with add_note, which takes no tags.
        runbook.frontmatter.tags = {"ops"};
        vault.write_note(runbook);
        runbook_id = runbook.frontmatter.id;
    }
    RunResult r = box.run({"search", "deploy runbook", "--vault", "~/v"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const auto first_break = r.out.find('\n');
    ASSERT_NE(first_break, std::string::npos);
    const std::string head = r.out.substr(0, first_break);
    EXPECT_TRUE(head.starts_with(runbook_id + "  Runbook #ops  ")) << r.out;
    // Everything after the first line, so it holds the first hit's snippet and also any further
    // hits. The check for Unrelated below therefore covers the rest of the output, not just one
    // line.
    const std::string snippet = r.out.substr(first_break + 1);
    EXPECT_TRUE(snippet.starts_with("  ")) << r.out;
    EXPECT_NE(snippet.find("deploy"), std::string::npos) << r.out;
    EXPECT_EQ(snippet.find("  Unrelated"), std::string::npos) << r.out;

    // At most 20 hits, each with its snippet line.
    r = box.run({"search", "common", "--vault", "~/v"});
    EXPECT_EQ(r.status, 0);
    // Title lines and snippet lines are counted apart, so a hit that lacks its snippet would show
    // as a difference. The word is in 25 notes, so 20 of each proves the limit. Moving on by one
    // after each find keeps the loop from finding the same place again.
    size_t hits = 0, snippets = 0;
    for (size_t at = 0; (at = r.out.find("  Log ", at)) != std::string::npos; ++at) ++hits;
    for (size_t at = 0; (at = r.out.find("\n  **common** word", at)) != std::string::npos; ++at) ++snippets;
    EXPECT_EQ(hits, 20u) << r.out;
    EXPECT_EQ(snippets, 20u) << r.out;

    // A tag-only query lists notes without snippets: one line per hit.
    r = box.run({"search", "#ops", "--vault", "~/v"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out.starts_with(runbook_id + "  Runbook #ops  ")) << r.out;
    // A single newline in the whole output means one hit and no snippet line under it.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;

    r = box.run({"search", "zebra", "--vault", "~/v"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "(no results)\n");

    // A match whose excerpt spans lines (LF, CRLF, CR) still takes two lines: each break is a space.
    std::string spread_id, spread_updated;
    {
        // The block closes the reopened vault before the command runs its search.
        Vault vault = Vault::open(v);
        Note spread = add_note(vault, "Spread", "first line\r\nthe harbor\nlast\rword\n");
        spread_id = spread.frontmatter.id;
        spread_updated = spread.frontmatter.updated;
    }
    r = box.run({"search", "harbor", "--vault", "~/v"});
    EXPECT_EQ(r.status, 0) << r.err;
    // CRLF counts as one break, so "first line\r\nthe" prints as "first line the" with one space,
    // not two. The newline at the end of the body becomes the space after "word".
    EXPECT_EQ(r.out, spread_id + "  Spread  " + spread_updated + "\n  first line the **harbor** last word \n");
}

// A note in a shared vault must not reach the terminal with escape sequences or break the output's
// lines: every control character of a hit's line and snippet prints as a space.
TEST(SearchCommand, ControlCharactersOfANotePrintAsSpaces) {
    Sandbox box;
    const fs::path v = box.home() / "v";
    std::string id, updated;
    {
        Vault vault = Vault::create(v);
        // The texts mix sequences begun by ESC with BEL, DEL, tab, vertical tab, form feed and
        // U+009B, the one-character form of ESC [, which UTF-8 writes as C2 9B. The body literal
        // is split after \x9b because a hex escape takes in all hex digits that follow it; joined
        // up, the 1 of "1m" would become part of the escape.
        Note note = add_note(vault, "Esc\x1b]0;retitled\x07 \x1b[31mred\x7f",
                             "tab\there \x1b[2J the crimson\x0bvertical\x0c feed \x1b]0;x\x07 \xc2\x9b"
                             "1m end\n");
        id = note.frontmatter.id;
        updated = note.frontmatter.updated;
    }
    const RunResult r = box.run({"search", "crimson", "--vault", "~/v"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Only the control characters are replaced; the printable rest of a sequence stays, so ESC
    // ]0;x BEL prints as "]0;x" between spaces. Runs of spaces are not squeezed: BEL, a real space
    // and ESC give the three before "[31mred", and DEL plus the two separating spaces give the
    // three after it.
    EXPECT_EQ(r.out, id + "  Esc ]0;retitled   [31mred   " + updated +
                         "\n  tab here  [2J the **crimson** vertical  feed  ]0;x   1m end \n");
    // This test by bytes finds the ASCII controls and DEL but cannot find U+009B, since C2 and 9B
    // both lie above 0x7F. That pair is therefore searched for separately.
    for (char c : r.out) EXPECT_TRUE(c == '\n' || (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F)) << int(c);
    EXPECT_EQ(r.out.find("\xc2\x9b"), std::string::npos) << "the one-character CSI is gone too";
}

// Puts one source folder through a dry run, a real import and a repeat of it. Two files are valid
// notes, the picture counts as a skipped attachment, and Latin1.md is an error. A bad file is
// listed on standard error while the status stays 0; a source folder that does not exist ends with
// status 1.
TEST(FolderImport, ReportsCountsAndErrorLinesWithStatusZero) {
    Sandbox box;
    const fs::path src = box.home() / "src";
    quillery_e2e::write_file(src / "A.md", "Links to [[B]] and [[Missing]].\n");
    quillery_e2e::write_file(src / "Sub" / "B.md", "Plain note.\n");
    // In UTF-8 the byte E9 opens a three-byte sequence, and the newline after it cannot continue
    // one, so this file is not valid UTF-8.
    quillery_e2e::write_file(src / "Latin1.md", "caf\xE9\n");
    quillery_e2e::write_file(src / "pic.png", "not really a picture");

    // A dry run into a folder that is not a vault yet creates the vault, then only previews.
    RunResult r = box.run({"import-obsidian", "--src", "~/src", "--vault", "~/dry", "--dry-run"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out.starts_with("[dry-run] Obsidian: imported 2, updated 0, skipped 0, attachments skipped 1, "
                                  "wiki rewrites "))
        << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << "a dry run has no unresolved count: " << r.out;
    EXPECT_EQ(r.err, "Errors (1):\n  Latin1.md: stream did not contain valid UTF-8\n");
    EXPECT_TRUE(fs::is_directory(box.home() / "dry" / ".ulvo-quillery"));
    // The dry run reports "imported 2", yet no note file may exist after it.
    EXPECT_TRUE(fs::is_empty(box.home() / "dry" / "notes"));

    r = box.run({"import-markdown", "--src", "~/src", "--vault", "~/v"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out.starts_with("Markdown: imported 2, updated 0, skipped 0, attachments skipped 1, wiki rewrites "))
        << r.out;
    // A links to B, which came in from the subfolder, and to Missing, which no file provides, so
    // one link stays unresolved.
    EXPECT_TRUE(r.out.ends_with(".\nUnresolved wiki links after reindex: 1\n")) << r.out;
    EXPECT_EQ(r.err, "Errors (1):\n  Latin1.md: stream did not contain valid UTF-8\n");
    r = box.run({"search", "plain", "--vault", "~/v"});
    // B.md has no front matter, so the title shown in the hit is its file name without the
    // extension.
    EXPECT_NE(r.out.find("  B  "), std::string::npos) << r.out;

    // Running it again finds nothing new.
    r = box.run({"import-markdown", "--src", "~/src", "--vault", "~/v"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out.starts_with("Markdown: imported 0, updated 0, skipped 2, ")) << r.out;

    r = box.run({"import-markdown", "--src", "~/nowhere", "--vault", "~/v"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.starts_with("Error: ")) << r.err;
}

// Imports a hand-made database with two good entries and one whose title is the number 42. The bad
// row is reported on standard error and the others still come in, so the status is 0. A database
// file that does not exist ends with status 1 instead.
TEST(RuckleImport, ReportsCountsAndErrorLinesWithStatusZero) {
    Sandbox box;
    const fs::path db_path = box.home() / "ruckle.db";
    {
        SQLite::Database db(db_path.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        // The columns are declared without types, so SQLite converts nothing and stores 42 as an
        // integer. In a TEXT column it would become the string '42', and the type error expected
        // below would not arise.
        db.exec("CREATE TABLE quillery_entries (id, title, content, tags_json, metadata_json, workspace_id, "
                "created_at, updated_at, deleted_at);"
                "CREATE TABLE quillery_links (id, source_id, target_id, link_type);"
                "INSERT INTO quillery_entries VALUES ('ent1', 'First', 'Body one', NULL, NULL, NULL, "
                "'2024-01-01T00:00:00+00:00', '2024-01-02T00:00:00+00:00', NULL);"
                "INSERT INTO quillery_entries VALUES ('ent2', 'Second', 'Body two', NULL, NULL, NULL, "
                "'2024-01-01T00:00:00+00:00', '2024-01-02T00:00:00+00:00', NULL);"
                "INSERT INTO quillery_entries VALUES ('ent3', 42, 'Bad title', NULL, NULL, NULL, "
                "'2024-01-01T00:00:00+00:00', '2024-01-02T00:00:00+00:00', NULL);"
                "INSERT INTO quillery_links VALUES ('l1', 'ent1', 'ent2', 'relates');");
    }
    RunResult r = box.run({"import-ruckle", "--db", "~/ruckle.db", "--vault", "~/v"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Imported 2 notes, updated 0, skipped 0, 1 links.\n");
    EXPECT_EQ(r.err, "Errors (1):\n  row read: Invalid column type Integer at index: 1, name: title\n");
    // The entry's own id carries over as the name of the note file.
    EXPECT_TRUE(fs::exists(box.home() / "v" / "notes" / "ent1.md"));

    r = box.run({"import-ruckle", "--db", "~/none.db", "--vault", "~/v"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.starts_with("Error: database error: ")) << r.err;
}

// A dot at the start of a file name or an id must not keep a note out of the commands. Visible
// links to Draft and, through a mangled span, to Hidden id, so the unresolved count can reach 0
// only when both hidden notes are indexed and the span is mended.
TEST(WholeVaultCommands, AHiddenNoteNameIsANoteLikeAnyOther) {
    Sandbox box;
    const fs::path v = box.home() / "v";
    {
        Vault vault = Vault::create(v);
        add_note(vault, "Visible", "[[Draft]] [[[[Hidden id]]]]\n");
    }
    const std::string draft = "---\nid: .draft\ntitle: Draft\ntags: []\nmetas: {}\nupdated: 2025-01-01T00:00:00+00:00\n---\n";
    // This note has the dot in both its file name and its id, while Sub/x.md has it in the id
    // alone, so the two cases are tested apart.
    quillery_e2e::write_file(v / "notes" / ".draft.md", draft + "Draft body\n");
    quillery_e2e::write_file(v / "notes" / "Sub" / "x.md",
                             "---\nid: .hidden\ntitle: Hidden id\ntags: []\nmetas: {}\nupdated: 2025-01-01T00:00:00+00:00\n---\n");

    // The order matters. The two files were written without going through the vault, so the
    // rebuild comes first to index them, and the repair must run before the report after the loop
    // expects no unresolved links.
    const std::vector<std::vector<std::string>> commands = {
        {"index-rebuild", "--vault", "~/v"},
        {"links", "report", "--vault", "~/v"},
        {"links", "hygiene", "--vault", "~/v", "--fix"},
        {"open", ".draft", "--vault", "~/v"},
    };
    for (const auto& args : commands) {
        RunResult r = box.run(args);
        EXPECT_EQ(r.status, 0) << testing::PrintToString(args) << "\n" << r.err;
        EXPECT_EQ(r.err, "") << testing::PrintToString(args);
    }
    RunResult r = box.run({"links", "report", "--vault", "~/v"});
    EXPECT_TRUE(r.out.starts_with("Unresolved wiki links: 0\n")) << r.out;
    r = box.run({"open", ".draft", "--vault", "~/v"});
    EXPECT_TRUE(r.out.ends_with("Draft body\n\n")) << r.out;

    // What could leave the notes folder is still refused.
    for (const char* id : {"..", ".", "../v/notes/.draft"}) {
        // The third id climbs out of notes/ and back in to a file that does exist, so it is
        // refused for its form and not because nothing was found.
        r = box.run({"open", id, "--vault", "~/v"});
        EXPECT_EQ(r.status, 1) << id;
        EXPECT_TRUE(r.err.starts_with("Error: unsafe note id ")) << r.err;
    }
}

// One unreadable note makes these commands fail, and the message must name its file. Aaa.md holds
// a span that can be mended, so it shows what a repair leaves behind when it stops part way
// through the vault.
TEST(WholeVaultCommands, AFailureNamesTheNoteFile) {
    Sandbox box;
    const fs::path v = box.home() / "v";
    {
        Vault vault = Vault::create(v);
        add_note(vault, "Fine", "[[[[Fine]]]]\n");
    }
    // A note whose id sorts before the unreadable one: the repair meets it first.
    quillery_e2e::write_file(v / "notes" / "Aaa.md",
                             "---\nid: Aaa\ntitle: Aaa\ncreated: 2025-01-01T00:00:00Z\nupdated: 2025-01-01T00:00:00Z\n"
                             "---\n[[[[Fine]]]]\n");
    quillery_e2e::write_file(v / "notes" / "Work" / "bad.md", "---\ntitle: caf\xE9\n---\n");
    const std::vector<std::vector<std::string>> commands = {
        {"index-rebuild", "--vault", "~/v"},
        {"links", "report", "--vault", "~/v"},
        {"links", "hygiene", "--vault", "~/v", "--fix"},
        {"links", "hygiene", "--vault", "~/v", "--dry-run"},
    };
    for (const auto& args : commands) {
        RunResult r = box.run(args);
        EXPECT_EQ(r.status, 1) << testing::PrintToString(args);
        // The file is given by its path from the vault's root. The comparison ends at "Caused
        // by:", so the wording of the cause is left open.
        EXPECT_TRUE(r.err.starts_with("Error: IO error: stream did not contain valid UTF-8\n"
                                      "Note file: notes/Work/bad.md\n\nCaused by:\n"))
            << testing::PrintToString(args) << "\n" << r.err;
    }
    // A repair stopped by the unreadable note keeps what it mended before it and leaves the index
    // in step with that: nothing is left for the next command to rebuild.
    EXPECT_NE(quillery_e2e::read_file(v / "notes" / "Aaa.md").find("\n[[Fine]]\n"), std::string::npos);
    EXPECT_FALSE(fs::exists(v / ".ulvo-quillery" / "index.stale"));
}

// Placeholders such as {{date}} are not plain text to YAML, where an opening brace starts a
// mapping. The import must still keep the title and tags that stand beside them and report no
// error, instead of giving up the whole front matter.
TEST(FolderImport, TemplatePlaceholdersKeepTitlesAndTags) {
    Sandbox box;
    const fs::path src = box.home() / "src";
    quillery_e2e::write_file(src / "Templates" / "Daily.md",
                             "---\ntitle: Daily log\ntags: [journal, daily]\ncreated: {{date}}\n---\n# {{title}}\n");
    quillery_e2e::write_file(src / "Templates" / "Meeting.md",
                             "---\ntitle: Meeting\ntags: keep\ndate: {{date:YYYY-MM-DD}}\nattendees: [{{people}}]\n---\nNotes\n");
    RunResult r = box.run({"import-obsidian", "--src", "~/src", "--vault", "~/v"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out.starts_with("Obsidian: imported 2, updated 0, skipped 0, ")) << r.out;
    EXPECT_EQ(r.err, "");

    // The test does not choose the ids of the imported notes, so it looks them up in the import
    // map by their source path.
    const auto map = read_file(box.home() / "v" / ".ulvo-quillery" / "import-map.json");
    struct Expect {
        std::string key, title_line, tags;
    };
    // A list in brackets and a bare word are both written as a block list, so "tags: keep" becomes
    // a list of one item.
    const Expect expected[] = {
        {"obsidian:Templates/Daily.md", "title: Daily log\n", "tags:\n- journal\n- daily\n"},
        {"obsidian:Templates/Meeting.md", "title: Meeting\n", "tags:\n- keep\n"},
    };
    for (const auto& e : expected) {
        const size_t at = map.find("\"" + e.key + "\"");
        ASSERT_NE(at, std::string::npos) << map;
        // The search starts at the entry's key, so it finds that entry's id and not an earlier
        // one. The text searched for is 7 characters long with its quotes, so adding 7 lands on
        // the first character of the id, which then runs up to the next quote.
        const size_t id_at = map.find("\"id\": \"", at) + 7;
        const std::string id = map.substr(id_at, map.find('"', id_at) - id_at);
        r = box.run({"open", id, "--vault", "~/v"});
        EXPECT_EQ(r.status, 0) << r.err;
        // Title and tags are searched for as one string, so the tags must follow directly after
        // the title line.
        EXPECT_NE(r.out.find(e.title_line + e.tags), std::string::npos) << r.out;
    }
}

// The test process takes the vault's lock itself and then runs four commands that would change the
// vault. They must end with status 1, print nothing to standard output and leave the notes as they
// were. Dry runs go through beside the lock, and a repair works again once it is released.
TEST(WholeVaultCommands, AnImportOrRepairBesideAnotherEndsAtOnceChangingNothing) {
    Sandbox box;
    const fs::path v = box.home() / "v";
    {
        Vault vault = Vault::create(v);
        add_note(vault, "Fine", "[[[[Fine]]]]\n");
    }
    // The source file, the ticket row and the mangled note give each command something to do, so
    // unchanged notes come from the lock and not from a lack of work.
    quillery_e2e::write_file(box.home() / "src" / "A.md", "a");
    SQLite::Database tickets((box.home() / "tickets.db").string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    tickets.exec("CREATE TABLE quillery_entries (id TEXT, title TEXT, content TEXT, tags_json TEXT, metadata_json TEXT, "
                 "workspace_id TEXT, created_at TEXT, updated_at TEXT, deleted_at TEXT);"
                 "INSERT INTO quillery_entries VALUES ('t1', 'T', 'c', NULL, NULL, NULL, '2025-01-01', '2025-01-01', NULL)");
    // Joins each file's path with its content, so an added, removed, renamed or rewritten note
    // changes the list. Sorting is needed because a directory walk has no fixed order.
    auto snapshot = [&] {
        std::vector<std::string> files;
        for (const auto& e : fs::recursive_directory_iterator(v / "notes"))
            if (e.is_regular_file()) files.push_back(e.path().string() + read_file(e.path()));
        std::sort(files.begin(), files.end());
        return files;
    };
    const auto before = snapshot();

    // Another import holds the vault's lock for the whole of its run.
    std::optional<quillery_core::VaultLock> running(quillery_core::VaultLock::acquire(v));
    const std::vector<std::vector<std::string>> commands = {
        {"import-obsidian", "--src", "~/src", "--vault", "~/v"},
        {"import-markdown", "--src", "~/src", "--vault", "~/v"},
        {"import-ruckle", "--db", "~/tickets.db", "--vault", "~/v"},
        {"links", "hygiene", "--vault", "~/v", "--fix"},
    };
    for (const auto& args : commands) {
        RunResult r = box.run(args);
        EXPECT_EQ(r.status, 1) << testing::PrintToString(args);
        EXPECT_EQ(r.out, "") << testing::PrintToString(args);
        EXPECT_EQ(r.err, "Error: another import or repair is running in this vault\n") << testing::PrintToString(args);
    }
    EXPECT_EQ(snapshot(), before);
    // A refused import must not leave a record of imported files either.
    EXPECT_FALSE(fs::exists(v / ".ulvo-quillery" / "import-map.json"));
    // Looking without changing needs no lock.
    EXPECT_EQ(box.run({"links", "hygiene", "--vault", "~/v", "--dry-run"}).status, 0);
    EXPECT_EQ(box.run({"import-obsidian", "--src", "~/src", "--vault", "~/v", "--dry-run"}).status, 0);

    // Destroying the lock object releases the lock. The repair refused above then succeeds with
    // the same arguments, which shows that the lock alone had stopped it.
    running.reset();
    RunResult fixed = box.run({"links", "hygiene", "--vault", "~/v", "--fix"});
    EXPECT_EQ(fixed.status, 0) << fixed.err;
}

// A rebuild goes on past bad notes: it ends with status 1 and names one of them, but the good ones
// must be searchable afterwards. The two bad files differ, one having invalid UTF-8 and the other
// front matter that is never closed, and the error must name the first in order, 0-latin1.md.
TEST(WholeVaultCommands, IndexRebuildIndexesEveryReadableNoteAndNamesTheFirstBadOne) {
    Sandbox box;
    const fs::path v = box.home() / "v";
    {
        Vault vault = Vault::create(v);
        add_note(vault, "Early", "a\n");
        add_note(vault, "Late", "z\n");
    }
    // Sorted before every note the program names (their ids start with a letter).
    quillery_e2e::write_file(v / "notes" / "0-latin1.md", "---\nid: 0-latin1\ntitle: caf\xE9\n---\n");
    quillery_e2e::write_file(v / "notes" / "1-broken.md", "---\ntitle: x\n");
    // Removed so that the last check can show the rebuild puts it back even when it ends with an
    // error.
    fs::remove(v / ".ulvo-quillery" / "meta.json");
    RunResult r = box.run({"index-rebuild", "--vault", "~/v"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.starts_with("Error: IO error: stream did not contain valid UTF-8\nNote file: notes/0-latin1.md\n"))
        << r.err;
    // Late comes after both bad files in order, so finding it shows that the rebuild did not stop
    // at them.
    RunResult found = box.run({"search", "--vault", "~/v", "Late"});
    EXPECT_NE(found.out.find("Late"), std::string::npos) << found.out;
    EXPECT_TRUE(fs::exists(v / ".ulvo-quillery" / "meta.json"));
}
