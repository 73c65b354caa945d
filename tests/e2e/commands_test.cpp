// The subcommands that need no window, run as a user runs them, on vaults in a temporary HOME.
#include <gtest/gtest.h>

#include <algorithm>

#include "harness.hpp"
#include "quillery_core/note.hpp"
#include "quillery_core/vault.hpp"

using quillery_core::Note;
using quillery_core::Vault;
using quillery_e2e::read_file;
using quillery_e2e::RunResult;
using quillery_e2e::Sandbox;
namespace fs = std::filesystem;

namespace {

// Writes a note through the vault, so it is indexed as the program would index it.
Note add_note(Vault& vault, const std::string& title, const std::string& body) {
    Note note = Note::new_note(title, body);
    vault.write_note(note);
    return note;
}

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
    const std::string meta = read_file(v / ".ulvo-quillery" / "meta.json");
    EXPECT_NE(meta, "");
    EXPECT_FALSE(fs::exists(box.work() / "ulvo-quillery")) << "commands take no instance lock";

    // A relative path is printed as given.
    r = box.run({"init", "rel"});
    EXPECT_EQ(r.out, "Created vault at rel\n");
    EXPECT_TRUE(fs::is_directory(box.work() / "rel" / ".ulvo-quillery"));

    r = box.run({"init", v.string()});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Created vault at " + v.string() + "\n");
    EXPECT_EQ(read_file(v / ".ulvo-quillery" / "meta.json"), meta);
}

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
    EXPECT_EQ(r.out, file + "\n");

    r = box.run({"open", "nope", "--vault", "~/v"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: note not found: nope\n");

    // No vault there: the core's error, status 1.
    r = box.run({"open", id, "--vault", "~/missing"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.starts_with("Error: not a vault: ")) << r.err;
}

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

TEST(LinksReport, ShowsFiftyRowsAndCountsTheRest) {
    Sandbox box;
    const fs::path v = box.home() / "v";
    std::string id;
    {
        Vault vault = Vault::create(v);
        std::string body;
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
        for (int i = 0; i < 50; ++i) body += "[[M" + std::to_string(100 + i) + "]] ";
        add_note(vault, "Hub", body);
    }
    r = box50.run({"links", "report", "--vault", "~/v"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.find("more"), std::string::npos);
    EXPECT_TRUE(r.out.ends_with("→  [[M149]]\n")) << r.out;
}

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
    const std::string before = read_file(twice_path);
    RunResult r0 = box.run({"links", "report", "--vault", "~/v"});
    EXPECT_NE(r0.out.find("\nMangled wiki spans: 3 (in 2 note(s))\n"), std::string::npos) << r0.out;

    RunResult r = box.run({"links", "hygiene", "--vault", "~/v"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: pass --fix to apply mangled-bracket repairs (or --dry-run to preview)\n");

    // Notes are visited in id order; each line counts one note's repairs.
    auto note_lines = [&] {
        std::vector<std::pair<std::string, std::string>> rows = {{twice_id, "  Twice  (2 span(s))"},
                                                                 {once_id, "  Once  (1 span(s))"}};
        std::sort(rows.begin(), rows.end());
        return rows[0].first + rows[0].second + "\n" + rows[1].first + rows[1].second + "\n";
    };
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
    EXPECT_EQ(r.out, note_lines() + "Fixed 3 mangled span(s) in 2 note(s).\nIndex rebuilt. Unresolved wiki links: 1\n");
    EXPECT_NE(read_file(twice_path).find("See [[Alpha]] and [[Beta]]\n"), std::string::npos);

    // Nothing left to repair.
    r = box.run({"links", "hygiene", "--vault", "~/v", "--fix"});
    EXPECT_EQ(r.out, "Fixed 0 mangled span(s) in 0 note(s).\nIndex rebuilt. Unresolved wiki links: 1\n");
    r = box.run({"links", "report", "--vault", "~/v"});
    EXPECT_TRUE(r.out.starts_with("Unresolved wiki links: 1\nMangled wiki spans: 0 (in 0 note(s))\n")) << r.out;
}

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
    const std::string snippet = r.out.substr(first_break + 1);
    EXPECT_TRUE(snippet.starts_with("  ")) << r.out;
    EXPECT_NE(snippet.find("deploy"), std::string::npos) << r.out;
    // The snippet is printed as the index gives it (here with the body's final line feed).
    EXPECT_EQ(snippet.find("  Unrelated"), std::string::npos) << r.out;

    // At most 20 hits, each with its snippet line.
    r = box.run({"search", "common", "--vault", "~/v"});
    EXPECT_EQ(r.status, 0);
    size_t hits = 0, snippets = 0;
    for (size_t at = 0; (at = r.out.find("  Log ", at)) != std::string::npos; ++at) ++hits;
    for (size_t at = 0; (at = r.out.find("\n  **common** word", at)) != std::string::npos; ++at) ++snippets;
    EXPECT_EQ(hits, 20u) << r.out;
    EXPECT_EQ(snippets, 20u) << r.out;

    // A tag-only query lists notes without snippets: one line per hit.
    r = box.run({"search", "#ops", "--vault", "~/v"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out.starts_with(runbook_id + "  Runbook #ops  ")) << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;

    r = box.run({"search", "zebra", "--vault", "~/v"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "(no results)\n");
}
