/*
 * Exercises bringing outside notes into a vault, first the planning helpers on plain values, then
 * whole imports on disk. An import reads the source tree, gives clashing titles distinct names,
 * rewrites wiki links to those names, writes note files, saves the import map and rebuilds the
 * index. The map ties mode and source path to a note id and a source hash, which is how a later
 * run tells new, changed and unchanged sources apart. Later cases stop a run midway by a kill, a
 * file size limit, a held lock or a busy index, and check what stays on disk.
 */
#include "quillery_core/file_write.hpp"
#include "quillery_core/import_markdown.hpp"
#include "quillery_core/import_ruckle.hpp"
#include "quillery_core/vault_lock.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>

#include <set>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <SQLiteCpp/Database.h>

#include "quillery_core/error.hpp"
#include "quillery_core/index.hpp"
#include "quillery_core/index_health.hpp"
#include "quillery_core/note.hpp"
#include "vault_fixture.hpp"

namespace fs = std::filesystem;
using namespace quillery_core;
using quillery_test::error_of;
using quillery_test::read_bytes;
using quillery_test::TempHome;
using quillery_test::TempVault;
using quillery_test::write_bytes;

namespace {

// A folder that cannot be opened gives the end iterator at once through the error code, so a
// missing notes folder counts as 0 instead of throwing.
size_t files_under(const fs::path& folder) {
    size_t n = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); it != fs::recursive_directory_iterator(); ++it) {
        if (it->is_regular_file()) ++n;
    }
    return n;
}

// The label comes from parent_name, so the planning tests disambiguate with the same folder names
// that parent_name derives from the path.
PlannedNote planned(const std::string& rel_path, const std::string& title) {
    PlannedNote n;
    n.rel_path = rel_path;
    n.title = title;
    n.parent_label = parent_name(rel_path);
    return n;
}

// Keeps the input order, so the tests can see which entry got which title.
std::vector<std::string> titles_of(const std::vector<PlannedNote>& notes) {
    std::vector<std::string> out;
    for (const auto& n : notes) out.push_back(n.title);
    return out;
}

// A source folder and a vault, side by side in one temporary home.
struct ImportFixture {
    // Must stay declared before src, whose initializer reads t.home; members are initialised in
    // declaration order.
    TempVault t;
    fs::path src = t.home.path() / "source";

    void put(const std::string& rel, const std::string& text) { write_bytes(src / rel, text); }
    Note note_of(const std::string& id) { return t.vault.read_note(id); }
    // Loads the map from disk on each call, so a test sees what the last import saved and not a
    // cached copy.
    ImportMapFile map() { return load_import_map(t.root); }
    // Covers sources imported in Obsidian mode only; at() throws for a source the map does not
    // hold, which fails the test at that point.
    std::string id_of(const std::string& rel) { return map().entries.at("obsidian:" + rel).id; }
};

}  // namespace

TEST(ImportPlan, ParentNameAndWikiTarget) {
    EXPECT_EQ(parent_name("Work/Plan.md"), "Work");
    // Only the nearest folder is used, not the whole path; a note at the top has none.
    EXPECT_EQ(parent_name("a/b/c.md"), "b");
    EXPECT_EQ(parent_name("Plan.md"), std::nullopt);

    // The target ends at the first # or |, is trimmed, and has backslashes turned into slashes.
    // The extension is dropped as .md or .MD only, so "Plan.Md" keeps it. A pure heading link such
    // as "#Goals" leaves an empty target.
    const std::pair<const char*, const char*> targets[] = {
        {"Plan#Goals|the plan", "Plan"}, {" Work\\Plan.md ", "Work/Plan"}, {"#Goals", ""},
        {"Plan.MD", "Plan"},             {"Plan.Md", "Plan.Md"},           {"a|b#c", "a"},
        {"Notes/x.md#h", "Notes/x"},
    };
    for (const auto& [in, out] : targets) EXPECT_EQ(normalize_wiki_target(in), out) << in;
}

TEST(ImportPlan, DisambiguateTitles) {
    std::vector<PlannedNote> a = {planned("Work/Plan.md", "Plan"), planned("Plan.md", "Plan")};
    disambiguate_titles(a);
    // Place in the vector does not decide who keeps the plain title: the nested note is listed
    // first and still takes the folder label, while the top-level one stays "Plan".
    EXPECT_EQ(titles_of(a), (std::vector<std::string>{"Plan (Work)", "Plan"}));

    std::vector<PlannedNote> b = {planned("A/z.md", "T"), planned("A/x.md", "T"), planned("A/y.md", "t")};
    disambiguate_titles(b);
    // Titles clash without regard to case. A/x.md keeps "T", A/y.md becomes "t (A)", and A/z.md
    // finds "T (A)" taken by that one, so a second suffix is added and it ends as "T (A) (A)".
    EXPECT_EQ(titles_of(b), (std::vector<std::string>{"T (A) (A)", "T", "t (A)"}));

    std::vector<PlannedNote> c = {planned("a.md", "X"), planned("b.md", "X"), planned("P/Q/c.md", "X"),
                                  planned("R/Q/c.md", "X")};
    disambiguate_titles(c);
    // A top-level note has no folder label, so b.md falls back to its file name. Both nested notes
    // would be "X (Q)", so the second also gets its folder path, R/Q.
    EXPECT_EQ(titles_of(c), (std::vector<std::string>{"X", "X (b.md)", "X (Q)", "X (Q) (R/Q)"}));
}

TEST(ImportPlan, PathSuffixTable) {
    auto map = build_unique_path_suffix_map({planned("Projects/Alpha/Plan.md", "Plan"),
                                             planned("Other/Plan.MD", "Other plan"), planned("Solo.md", "Solo")});
    // Keys are lower case and have no extension. Each note offers its full path and every shorter
    // tail, but a tail shared by two notes is left out: "plan" would fit both Alpha/Plan and
    // Other/Plan, so only the longer tails remain. "solo" fits one note and stays.
    EXPECT_EQ(map, (std::map<std::string, std::string>{{"projects/alpha/plan", "Plan"},
                                                        {"alpha/plan", "Plan"},
                                                        {"other/plan", "Other plan"},
                                                        {"solo", "Solo"}}));
}

TEST(ImportPlan, RewriteWikiBody) {
    std::vector<PlannedNote> notes = {planned("Plan.md", "Plan"), planned("Work/Plan.md", "Plan")};
    disambiguate_titles(notes);
    WikiLookup lookup;
    // Keys are lower-case titles, values the titles to write. The value "[[Weird]]" carries
    // brackets on purpose: the rewritten link must not end up with doubled ones.
    lookup.titles = {{"plan", "Plan"}, {"plan (work)", "Plan (Work)"}, {"weird", "[[Weird]]"}};
    lookup.path_suffixes = build_unique_path_suffix_map(notes);
    lookup.stems = {{"plan", {"Plan", "Plan (Work)"}}};

    // The count is of links whose text changed, not of links resolved. "[[Plan]]" already names
    // its note and counts 0, while "[[Missing|shown]]" resolves to nothing but loses its alias and
    // counts 1. Aliases and headings are dropped from a rewritten link. In "[[[odd]]]" the extra
    // opening bracket goes and the extra closing one stays as text.
    const std::tuple<const char*, const char*, uint64_t> cases[] = {
        {"[[plan]]", "[[Plan]]", 1},
        {"[[Work/Plan.md]]", "[[Plan (Work)]]", 1},
        {"[[Work\\Plan]]", "[[Plan (Work)]]", 1},
        {"[[Plan|alias]] and [[Plan#Goals|the plan]]", "[[Plan]] and [[Plan]]", 2},
        {"[[Missing]]", "[[Missing]]", 0},
        {"[[Missing|shown]]", "[[Missing]]", 1},
        // A link to a heading of the same note is the user's, not a link to rewrite.
        {"see [[#Goals]] and [[ #Other|x ]]", "see [[#Goals]] and [[ #Other|x ]]", 0},
        {"[[Plan]]", "[[Plan]]", 0},
        {"[[weird]]", "[[Weird]]", 1},
        {"[[[odd]]]", "[[odd]]]", 1},
    };
    for (const auto& [in, out, count] : cases) {
        uint64_t rewrites = 0;
        EXPECT_EQ(rewrite_wiki_body(in, lookup, rewrites), out) << in;
        EXPECT_EQ(rewrites, count) << in;
    }

    // The path-suffix table answers before the title table; a shared stem is no stem match.
    WikiLookup meeting;
    meeting.titles = {{"meeting", "Meeting"}, {"weekly meeting", "Weekly meeting"}};
    meeting.path_suffixes = build_unique_path_suffix_map({planned("Notes/Meeting.md", "Weekly meeting")});
    uint64_t n = 0;
    // "meeting" is both a title and the file name of the note titled "Weekly meeting"; the file
    // name wins.
    EXPECT_EQ(rewrite_wiki_body("[[meeting]]", meeting, n), "[[Weekly meeting]]");
    WikiLookup shared;
    shared.stems = {{"plan", {"One", "Two"}}};
    shared.path_suffixes = build_unique_path_suffix_map({planned("A/Plan.md", "One"), planned("B/Plan.md", "Two")});
    // Two files are called Plan, so the bare name is missing from the suffix table and its stem
    // lists two titles. Picking either would be a guess, so the link stays as written.
    EXPECT_EQ(rewrite_wiki_body("[[Plan]]", shared, n), "[[Plan]]");
    shared.stems = {{"solo", {"Only"}}};
    // No path ends in x/Solo, but its last part is a stem with exactly one title, and that is
    // enough.
    EXPECT_EQ(rewrite_wiki_body("[[x/Solo]]", shared, n), "[[Only]]");
}

TEST(ImportFolder, ObsidianVaultIntoEmptyVault) {
    ImportFixture f;
    f.put(".obsidian/app.md", "settings");
    f.put(".trash/old.md", "gone");
    f.put(".git/HEAD.md", "git");
    f.put("node_modules/pkg/readme.md", "pkg");
    // Holds one link of each sort: by path, with an alias, with doubled brackets, to a heading,
    // and to no note. The #inbody at the end is there for the tag check.
    f.put("Plan.md", "Top plan. [[Work/Plan]] [[plan|alias]] [[[[Plan]]]] [[#Goals]] [[Missing]] #inbody");
    f.put("Work/Plan.md", "---\nother: kept out\ntags: [work]\n---\nWork plan [[idea]]");
    f.put("Work/Idea.md", "---\ntitle: 'Idea #x'\n---\nsee [[Plan]]");
    f.put("Blank.md", "---\ntitle: '   '\n---\nblank title");
    f.put("Secret.md", "---\nencrypted: true\n---\nciphertext");
    f.put("Work/pic.png", "png");
    f.put("board.canvas", "{}");

    ExternalImportReport r = import_obsidian_vault(f.src, f.t.vault, false);
    // The four are Plan, Work/Plan, Work/Idea and Blank. Notes under .obsidian, .trash, .git and
    // node_modules are not even counted as skipped; the one skipped is the encrypted note, and the
    // two attachments are the png and the canvas.
    EXPECT_EQ(r.imported, 4u);
    EXPECT_EQ(r.updated, 0u);
    EXPECT_EQ(r.skipped, 1u);
    EXPECT_EQ(r.attachments_skipped, 2u);
    // Plan.md: Work/Plan, plan|alias, the repaired [[[[Plan]]]]; Work/Plan.md: [[idea]] names the
    // note titled 'Idea #x' by its path; Work/Idea.md: [[Plan]] stays.
    EXPECT_EQ(r.wiki_rewrites, 4u);
    EXPECT_EQ(r.errors, std::vector<std::string>{"Secret.md: skipped encrypted note"});
    EXPECT_EQ(r.unresolved_links, 2u);  // [[Missing]] and the heading link kept as written

    ImportMapFile map = f.map();
    EXPECT_EQ(map.entries.size(), 4u);
    EXPECT_FALSE(map.entries.count("obsidian:Secret.md"));
    // The hash is of the source bytes, not of the rewritten note. A hash of the written text would
    // make each source with a changed link look edited on the next run.
    EXPECT_EQ(map.entries.at("obsidian:Plan.md").source_hash, sha256_hex(read_bytes(f.src / "Plan.md")));

    Note top = f.note_of(f.id_of("Plan.md"));
    EXPECT_EQ(top.path, f.t.root / "notes" / (f.id_of("Plan.md") + ".md"));
    EXPECT_EQ(top.frontmatter.title, "Plan");
    EXPECT_EQ(top.body, "Top plan. [[Plan (Work)]] [[Plan]] [[Plan]] [[#Goals]] [[Missing]] #inbody");
    // The heading link [[#Goals]] must not be read as a tag.
    EXPECT_EQ(top.frontmatter.tags, std::vector<std::string>{"inbody"});

    Note work = f.note_of(f.id_of("Work/Plan.md"));
    EXPECT_EQ(work.path.parent_path(), f.t.root / "notes" / "Work");
    EXPECT_EQ(work.frontmatter.title, "Plan (Work)");
    EXPECT_EQ(work.frontmatter.tags, std::vector<std::string>{"work"});
    // The source's unknown key "other" is not carried over into the note.
    EXPECT_TRUE(work.frontmatter.metas.empty());
    EXPECT_EQ(work.frontmatter.created_at, work.frontmatter.updated);
    const std::string text = read_bytes(work.path);
    // The origin keys come straight after updated and close the front matter, so comparing the end
    // of the file pins their order without knowing the id or the times.
    const std::string tail = "updated: " + work.frontmatter.updated +
                             "\nimport_path: Work/Plan.md\nimport_source: obsidian\n---\nWork plan [[Idea #x]]";
    EXPECT_TRUE(text.ends_with(tail)) << text;

    // The source has no tags and no hashtag in its body; "x" comes from the "#x" in its title.
    EXPECT_EQ(f.note_of(f.id_of("Work/Idea.md")).frontmatter.tags, std::vector<std::string>{"x"});
    // A title of spaces only counts as missing, so the file name without its extension is used.
    EXPECT_EQ(f.note_of(f.id_of("Blank.md")).frontmatter.title, "Blank");

    // The index was rebuilt from the written files.
    EXPECT_EQ(index::list_note_summaries(f.t.vault.conn, NoteSort::Title).size(), 4u);
}

TEST(ImportFolder, MarkdownModeWalksObsidianFolderAndKeysByMode) {
    ImportFixture f;
    f.put(".obsidian/app.md", "settings");
    f.put("a.md", "a");
    ExternalImportReport r = import_markdown_folder(f.src, f.t.vault, false);
    // Markdown mode takes .obsidian/app.md as an ordinary note, where Obsidian mode leaves that
    // folder out.
    EXPECT_EQ(r.imported, 2u);
    ImportMapFile map = f.map();
    EXPECT_TRUE(map.entries.count("markdown:.obsidian/app.md"));
    EXPECT_TRUE(map.entries.count("markdown:a.md"));
    // The other mode has entries of its own: the same folder is new to it.
    EXPECT_EQ(import_obsidian_vault(f.src, f.t.vault, false).imported, 1u);
}

TEST(ImportFolder, DryRunWritesNothing) {
    ImportFixture f;
    f.put("One.md", "[[two]]");
    f.put("Sub/Two.md", "x");
    ExternalImportReport r = import_obsidian_vault(f.src, f.t.vault, true);
    EXPECT_EQ(r.imported, 2u);
    // Links are resolved against the planned notes, so the count is known before anything is
    // written.
    EXPECT_EQ(r.wiki_rewrites, 1u);
    // Left unset rather than 0: this figure is given only for a real run.
    EXPECT_EQ(r.unresolved_links, std::nullopt);
    EXPECT_EQ(files_under(f.t.root / "notes"), 0u);
    EXPECT_FALSE(fs::exists(f.t.root / ".ulvo-quillery" / "import-map.json"));

    // A dry run after a real import counts a changed source as an update and writes nothing.
    import_obsidian_vault(f.src, f.t.vault, false);
    const std::string before = read_bytes(f.t.root / ".ulvo-quillery" / "import-map.json");
    f.put("One.md", "changed");
    ExternalImportReport again = import_obsidian_vault(f.src, f.t.vault, true);
    EXPECT_EQ(again.updated, 1u);
    EXPECT_EQ(again.skipped, 1u);
    EXPECT_EQ(read_bytes(f.t.root / ".ulvo-quillery" / "import-map.json"), before);
    // The body is still that of the real import, with the link already rewritten, and not
    // "changed".
    EXPECT_EQ(f.note_of(f.id_of("One.md")).body, "[[Two]]");
}

TEST(ImportFolder, ReimportSkipsUnchangedAndUpdatesChanged) {
    ImportFixture f;
    f.put("Same.md", "same");
    f.put("Edit.md", "first");
    import_obsidian_vault(f.src, f.t.vault, false);
    const std::string edit_id = f.id_of("Edit.md");
    const Note first = f.note_of(edit_id);
    const std::string same_text = read_bytes(f.note_of(f.id_of("Same.md")).path);

    f.put("Edit.md", "second");
    ExternalImportReport r = import_obsidian_vault(f.src, f.t.vault, false);
    EXPECT_EQ(r.imported, 0u);
    EXPECT_EQ(r.updated, 1u);
    EXPECT_EQ(r.skipped, 1u);
    EXPECT_EQ(r.unresolved_links, 0u);
    // The id has to survive an update, or links and index rows that use it would lose their note.
    EXPECT_EQ(f.id_of("Edit.md"), edit_id);
    EXPECT_EQ(f.map().entries.at("obsidian:Edit.md").source_hash, sha256_hex("second"));
    Note second = f.note_of(edit_id);
    EXPECT_EQ(second.body, "second");
    // An update takes the creation time from the existing note; only a first import sets a new
    // one.
    EXPECT_EQ(second.frontmatter.created_at, first.frontmatter.created_at);
    // A skipped note is not rewritten at all, so even its updated line stays the same.
    EXPECT_EQ(read_bytes(f.note_of(f.id_of("Same.md")).path), same_text);
    EXPECT_EQ(files_under(f.t.root / "notes"), 2u);

    // Without the map every source is new again, next to the old notes.
    fs::remove(f.t.root / ".ulvo-quillery" / "import-map.json");
    EXPECT_EQ(import_obsidian_vault(f.src, f.t.vault, false).imported, 2u);
    EXPECT_EQ(files_under(f.t.root / "notes"), 4u);
}

TEST(ImportFolder, MovedNoteComesBackWithItsCreationTime) {
    ImportFixture f;
    f.put("Work/Plan.md", "plan");
    import_obsidian_vault(f.src, f.t.vault, false);
    const std::string id = f.id_of("Work/Plan.md");
    const std::string created = *f.note_of(id).frontmatter.created_at;
    // Takes the note out of the folder that mirrors its source path. The source itself does not
    // change in this test, so what turns the later runs from a skip into an update is the note's
    // place and not its hash.
    f.t.vault.move_note(id, "Elsewhere");
    ASSERT_TRUE(f.t.has("Elsewhere/" + id + ".md"));

    // While the mirror folder cannot be written, the moved copy must survive the failed write.
    fs::remove(f.t.root / "notes" / "Work");
    write_bytes(f.t.root / "notes" / "Work", "a file in the way");
    ExternalImportReport blocked = import_obsidian_vault(f.src, f.t.vault, false);
    EXPECT_EQ(blocked.updated, 0u);
    ASSERT_EQ(blocked.errors.size(), 1u);
    EXPECT_TRUE(blocked.errors[0].starts_with("Work/Plan.md: IO error: ")) << blocked.errors[0];
    // The old copy may go only after the new one is written; the other order would lose the note
    // here.
    EXPECT_TRUE(f.t.has("Elsewhere/" + id + ".md"));
    EXPECT_EQ(f.note_of(id).body, "plan");

    fs::remove(f.t.root / "notes" / "Work");
    ExternalImportReport r = import_obsidian_vault(f.src, f.t.vault, false);
    EXPECT_EQ(r.updated, 1u);
    EXPECT_TRUE(r.errors.empty());
    EXPECT_FALSE(f.t.has("Elsewhere/" + id + ".md"));
    Note back = f.note_of(id);
    EXPECT_EQ(back.path, f.t.root / "notes" / "Work" / (id + ".md"));
    EXPECT_EQ(back.frontmatter.created_at, created);
    // The index stores the path relative to the vault root, and it must point to the new place.
    EXPECT_EQ(*index::path_for_id(f.t.vault.conn, id), "notes/Work/" + id + ".md");
}

TEST(ImportFolder, UnsafeIdInImportMapIsAnErrorLine) {
    ImportFixture f;
    f.put("Plan.md", "plan");
    f.put("Other.md", "other");
    ImportMapFile map;
    // This id would lead out of the notes folder once joined to it. The hash "old" does not match
    // the source, so the entry takes the update path.
    map.entries["obsidian:Plan.md"] = {"../../escaped", "old"};
    // Here the hash does match, so the source is unchanged, yet the run reports an error and not a
    // skip: the id is checked in that case too. A leading dot is refused for ids that come from
    // outside the vault.
    map.entries["obsidian:Other.md"] = {".hidden", sha256_hex("other")};
    save_import_map(f.t.root, map);

    ExternalImportReport r = import_obsidian_vault(f.src, f.t.vault, false);
    EXPECT_EQ(r.imported + r.updated + r.skipped, 0u);
    ASSERT_EQ(r.errors.size(), 2u);
    for (const auto& line : r.errors) EXPECT_NE(line.find(": unsafe note id \""), std::string::npos) << line;
    EXPECT_FALSE(fs::exists(f.t.home.path() / "escaped.md"));
    EXPECT_FALSE(fs::exists(f.t.root / "escaped.md"));
    EXPECT_EQ(files_under(f.t.root / "notes"), 0u);
    EXPECT_EQ(f.map().entries.at("obsidian:Plan.md").id, "../../escaped");  // left for the user to mend
}

TEST(ImportFolder, IdThatNearlyFillsAFileNameIsWritten) {
    ImportFixture f;
    f.put("Plan.md", "plan");
    // 240 + 3 = 243 bytes for the note's own name. The usual temporary form adds two dots, 12
    // characters and ".tmp", which would make 261 and pass the usual limit of 255.
    const std::string id(240, 'a');  // id + ".md" fits a file name; a temporary name must too
    ImportMapFile map;
    map.entries["obsidian:Plan.md"] = {id, "old"};
    save_import_map(f.t.root, map);

    ExternalImportReport r = import_obsidian_vault(f.src, f.t.vault, false);
    EXPECT_TRUE(r.errors.empty()) << r.errors.front();
    EXPECT_EQ(r.updated, 1u);
    EXPECT_EQ(f.note_of(id).body, "plan");
}

TEST(ImportFolder, BadInputLosesNothing) {
    ImportFixture f;
    quillery_test::TempHome other;
    f.t.add("keep", "Keep me", "precious");
    // Taken before the imports, so the last check can show that the vault's own note did not
    // change by a byte.
    const std::string kept = f.t.file("keep.md");

    // Not a folder.
    write_bytes(other.path() / "file.md", "x");
    try {
        import_obsidian_vault(other.path() / "file.md", f.t.vault, false);
        ADD_FAILURE() << "no error";
    } catch (const QuilleryError& e) {
        EXPECT_EQ(e.kind(), ErrorKind::Message);
        EXPECT_EQ(std::string(e.what()), "not a directory: " + (other.path() / "file.md").string());
    }

    // A damaged import map stops the import before anything is written and stays as it was.
    f.put("New.md", "new");
    write_bytes(f.t.root / ".ulvo-quillery" / "import-map.json", "{\"entries\": {}}");
    try {
        import_obsidian_vault(f.src, f.t.vault, false);
        ADD_FAILURE() << "no error";
    } catch (const QuilleryError& e) {
        EXPECT_EQ(e.kind(), ErrorKind::Json);
        EXPECT_EQ(std::string(e.what()), "JSON error: missing field `version`");
    }
    EXPECT_EQ(read_bytes(f.t.root / ".ulvo-quillery" / "import-map.json"), "{\"entries\": {}}");
    // The one file is keep.md, so New.md was not written before the map was found damaged.
    EXPECT_EQ(files_under(f.t.root / "notes"), 1u);
    fs::remove(f.t.root / ".ulvo-quillery" / "import-map.json");

    // Files that cannot be read become error lines; the rest is imported beside the vault's note.
    f.put("Latin1.md", "caf\xe9");
    // Opening this file succeeds but reading from its start fails with EIO, for root too, whereas
    // taking away the read permission would not stop root.
    fs::create_symlink("/proc/self/mem", f.src / "Unreadable.md");
    ExternalImportReport r = import_obsidian_vault(f.src, f.t.vault, false);
    EXPECT_EQ(r.imported, 1u);
    // Sorted so that the check does not depend on the order in which the folder is walked.
    std::sort(r.errors.begin(), r.errors.end());
    EXPECT_EQ(r.errors, (std::vector<std::string>{"Latin1.md: stream did not contain valid UTF-8",
                                                  "Unreadable.md: Input/output error (os error 5)"}));
    EXPECT_EQ(f.t.file("keep.md"), kept);
    EXPECT_EQ(index::list_note_summaries(f.t.vault.conn, NoteSort::Title).size(), 2u);
}

TEST(ImportFolder, AByteOrderMarkHidesNoFrontMatter) {
    ImportFixture f;
    // The three mark bytes stand before the opening dashes. If they were not removed first, the
    // front matter would not start the text and would be imported as body.
    f.put("Marked.md", "\xEF\xBB\xBF---\ntitle: Kept title\ntags: [one, two]\n---\nbody text\n");
    f.put("Plain.md", "\xEF\xBB\xBFno front matter #here\n");
    ExternalImportReport r = import_obsidian_vault(f.src, f.t.vault, false);
    EXPECT_EQ(r.imported, 2u);
    EXPECT_TRUE(r.errors.empty());
    const Note marked = f.note_of(f.id_of("Marked.md"));
    EXPECT_EQ(marked.frontmatter.title, "Kept title");
    EXPECT_EQ(marked.frontmatter.tags, (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(marked.body, "body text\n");
    const Note plain = f.note_of(f.id_of("Plain.md"));
    EXPECT_EQ(plain.frontmatter.title, "Plain");
    EXPECT_EQ(plain.body, "no front matter #here\n");
    // The mark is not carried into the vault file either.
    EXPECT_FALSE(read_bytes(plain.path).starts_with("\xEF\xBB\xBF"));
}

TEST(ImportFolder, TheIndexIsMarkedStaleUntilTheClosingRebuildCommits) {
    ImportFixture f;
    const fs::path mark = index_stale_mark(f.t.root);
    f.put("First.md", "first");
    import_obsidian_vault(f.src, f.t.vault, false);
    EXPECT_FALSE(fs::exists(mark));

    // A run stopped between its first write and its closing rebuild (killed once its files are
    // staged) leaves the mark, and its files, for the next reader.
    f.put("Second.md", "second");
    // The run that gets killed needs a process of its own. The child also opens its own Vault, as
    // an SQLite connection must not be carried across a fork.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::setenv("ULVO_QUILLERY_KILL_AFTER_STAGING", "1", 1);
        try {
            Vault own = Vault::open(f.t.root);
            import_obsidian_vault(f.src, own, false);
        } catch (const std::exception&) {
        }
        // Ends the child without running destructors, so the copied fixture is not torn down while
        // the parent still uses the folders.
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // If the kill did not happen, the child would leave through _exit(0) and the checks below
    // would prove nothing, so the test stops here.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_TRUE(fs::exists(mark));
    auto batch_files = [&] {
        size_t n = 0;
        for (const auto& e : fs::recursive_directory_iterator(f.t.root / "notes"))
            n += is_batch_temp_file_name(e.path().filename().string()) ? 1 : 0;
        return n;
    };
    // Only Second.md was staged; First.md was unchanged and skipped.
    EXPECT_EQ(batch_files(), 1u);

    IndexState state;
    // Opening finds the mark, refills the index from the note files and clears away the staged
    // file along with the mark.
    Vault reader = open_vault_repaired(f.t.root, state);
    EXPECT_EQ(state.kind, IndexState::Kind::Refilled);
    EXPECT_FALSE(fs::exists(mark));
    EXPECT_EQ(batch_files(), 0u) << "the rebuild a stale mark starts holds the lock";
    // Only the first note counts, since the staged one never got its final name.
    EXPECT_EQ(index::list_note_summaries(reader.conn, NoteSort::Title).size(), 1u);
    EXPECT_EQ(import_obsidian_vault(f.src, reader, false).imported, 1u) << "the second note, written again";
}

TEST(ImportFolder, FailedClosingRebuildLeavesImportedNotesIndexed) {
    ImportFixture f;
    f.t.put("broken.md", "---\nid: [unclosed\n");  // a vault note that no rebuild can read
    f.put("New.md", "new");
    try {
        import_obsidian_vault(f.src, f.t.vault, false);
        ADD_FAILURE() << "no error";
    } catch (const QuilleryError& e) {
        EXPECT_EQ(std::string(e.what()), "unclosed frontmatter");
    }
    const std::string id = f.id_of("New.md");  // the map was saved before the rebuild
    auto notes = index::list_note_summaries(f.t.vault.conn, NoteSort::Title);
    // The closing rebuild threw, yet the new note is listed: its row was in place before the
    // rebuild and the failed rebuild did not take it away.
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].id, id);
    EXPECT_EQ(f.t.file("broken.md"), "---\nid: [unclosed\n");
}

namespace {

bool is_temp(const fs::path& p) { return is_note_temp_file_name(p.filename().string()); }

// Unlike files_under this throws when the folder is missing, and it leaves temporary names out of
// the count.
size_t md_files_under(const fs::path& folder) {
    size_t n = 0;
    for (const auto& e : fs::recursive_directory_iterator(folder)) n += e.path().extension() == ".md" && !is_temp(e.path());
    return n;
}

}  // namespace

TEST(ImportFolder, StaleTemporaryFilesOfNoteWritesAreRemoved) {
    ImportFixture f;
    // Old enough to count as abandoned; the files not marked old keep the time of their writing,
    // as a save in progress would have.
    const auto old_time = fs::file_time_type::clock::now() - std::chrono::minutes(2);
    struct Case {
        std::string rel;
        bool old;
        bool removed;         // by anyone
        bool removed_locked;  // by a holder of the import/repair lock
    };
    // The two name forms differ so that a clean-up can judge them separately: a single save may
    // run without the lock, a batch may not.
    const std::string ours = note_temp_file_name("abc.md");
    const std::string batch = batch_temp_file_name("abc.md");
    // Paths are relative to the notes folder, so "../.ulvo-quillery/" reaches the marker folder.
    // The rows with near-miss names check that only the exact pattern is removed, whatever the age
    // of the file.
    const Case cases[] = {
        {ours, true, true, true},
        {"Sub/Deeper/" + note_temp_file_name("x.md"), true, true, true},
        {"Sub/" + note_temp_file_name("fresh.md"), false, false, false},  // a save may still be under way
        // A stopped batch's files: no batch is under way while the lock is held.
        {batch, true, true, true},
        {"Sub/" + batch_temp_file_name("fresh.md"), false, false, true},
        {".abc.md.0123456789AB.tmp", true, false, false},  // not our alphabet
        {".abc.md.0123456789a.tmp", true, false, false},   // too short
        {".abc.md.0123456789a.batch.tmp", false, false, false},
        {"abc.md.0123456789ab.tmp", true, false, false},   // not hidden
        {".abc.md.0123456789ab.tmp.md", true, false, false},
        {"keep.md", true, false, false},
        // The marker folder's own files are replaced the same way.
        {"../.ulvo-quillery/" + note_temp_file_name("meta.json"), true, true, true},
        {"../.ulvo-quillery/" + note_temp_file_name("import-map.json"), false, false, false},
        {"../.ulvo-quillery/index.db-journal", true, false, false},
    };
    EXPECT_TRUE(is_note_temp_file_name(ours)) << ours;
    EXPECT_TRUE(is_batch_temp_file_name(batch)) << batch;
    EXPECT_FALSE(is_note_temp_file_name(batch)) << "a single save's clean-up tells them apart";
    EXPECT_FALSE(is_batch_temp_file_name(ours));
    // Run again before each round. Writing a file anew gives it the present time, so the old ones
    // must be dated back each time.
    auto plant = [&] {
        for (const auto& c : cases) {
            write_bytes(f.t.root / "notes" / c.rel, "x");
            if (c.old) fs::last_write_time(f.t.root / "notes" / c.rel, old_time);
        }
    };
    auto check = [&](const char* when, bool locked) {
        for (const auto& c : cases)
            EXPECT_EQ(fs::exists(f.t.root / "notes" / c.rel), !(locked ? c.removed_locked : c.removed))
                << when << ": " << c.rel;
    };
    plant();
    // The four are the two old single-save files in notes, the old batch file and the old
    // meta.json one.
    EXPECT_EQ(f.t.vault.remove_stale_temp_files(), 4u);
    check("direct", false);
    plant();
    {
        // Held for this block only; the import further down takes the lock itself and would fail
        // if it were still held.
        const VaultLock lock = VaultLock::acquire(f.t.root);
        // One more than without the lock: the fresh batch file, which is a leftover for certain
        // once the lock is held.
        EXPECT_EQ(f.t.vault.remove_stale_temp_files(&lock), 5u);
    }
    check("direct under the lock", true);
    plant();
    try {
        f.t.vault.rebuild_index();  // keep.md holds no front matter: any outcome of the rebuild will do
    } catch (const QuilleryError&) {
    }
    // A plain rebuild cleans as the call without a lock does, so the fresh batch file stays.
    check("rebuild", false);
    plant();
    f.put("N.md", "n");
    import_obsidian_vault(f.src, f.t.vault, true);
    EXPECT_TRUE(fs::exists(f.t.root / "notes" / ours)) << "a dry run changes nothing";
    import_obsidian_vault(f.src, f.t.vault, false);
    // A real import holds the lock, so it also removes the fresh batch file.
    check("import", true);
}

TEST(ImportFolder, AFullDiskNeverLeavesNotesTheMapDoesNotKnow) {
    ImportFixture f;
    constexpr int kSources = 200;
    for (int i = 0; i < kSources; ++i) f.put("Folder" + std::to_string(i % 3) + "/N" + std::to_string(i) + ".md", "note");

    // A child runs the import with room for each small note file but not for the import map,
    // which is what a disk that fills up during an import does.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Without this, the first write past the limit would kill the child by signal; ignored,
        // the write fails with an error that the import can report.
        signal(SIGXFSZ, SIG_IGN);
        // 8192 bytes per file is ample for a one-word note. The map holds a 64-digit hash for each
        // source, so 200 sources need 12800 bytes for the hashes alone. The limit is set after the
        // fork and so binds only the child.
        rlimit limit{8192, 8192};
        setrlimit(RLIMIT_FSIZE, &limit);
        try {
            Vault own = Vault::open(f.t.root);
            import_obsidian_vault(f.src, own, false);
        } catch (const QuilleryError&) {
            _exit(1);
        }
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1) << "the map could not be saved: the import fails";
    // Every note that stands is one the map knows.
    std::set<std::string> known;
    // Names are compared and not just counted, so a leftover temporary file in the notes folder
    // fails the check as well.
    for (const auto& [key, entry] : f.map().entries) known.insert(entry.id + ".md");
    for (const auto& e : fs::recursive_directory_iterator(f.t.root / "notes")) {
        if (e.is_regular_file()) {
            EXPECT_TRUE(known.count(e.path().filename().string())) << e.path();
        }
    }

    ExternalImportReport r = import_obsidian_vault(f.src, f.t.vault, false);
    EXPECT_TRUE(r.errors.empty());
    // Exactly 200, so the second run neither lost a source nor wrote one twice beside a leftover
    // of the failed run.
    EXPECT_EQ(md_files_under(f.t.root / "notes"), static_cast<size_t>(kSources));
    EXPECT_EQ(f.map().entries.size(), static_cast<size_t>(kSources));
    EXPECT_EQ(index::list_note_summaries(f.t.vault.conn, NoteSort::Title).size(), static_cast<size_t>(kSources));
}

TEST(ImportFolder, AMissingMetaJsonIsWrittenAgainButNotByOpening) {
    ImportFixture f;
    f.put("N.md", "n");
    const fs::path meta = f.t.root / ".ulvo-quillery" / "meta.json";
    // Removes the file, opens the vault and reports whether it is still missing, so each use also
    // checks that opening does not write it.
    auto gone = [&] {
        fs::remove(meta);
        Vault::open(f.t.root);
        return !fs::exists(meta);
    };
    ASSERT_TRUE(gone());
    import_obsidian_vault(f.src, f.t.vault, true);
    EXPECT_FALSE(fs::exists(meta)) << "a dry run changes nothing";
    import_obsidian_vault(f.src, f.t.vault, false);
    EXPECT_EQ(f.t.vault.meta().vault_version, 1u);

    ASSERT_TRUE(gone());
    // A rebuild writes the missing file as well, not only an import.
    f.t.vault.rebuild_index();
    EXPECT_EQ(f.t.vault.meta().vault_version, 1u);

    // One that is there, even unreadable, is left alone.
    write_bytes(meta, "{not json");
    f.t.vault.rebuild_index();
    EXPECT_EQ(read_bytes(meta), "{not json");
}

TEST(ImportFolder, ASecondImportOrRepairEndsAtOnceChangingNothing) {
    ImportFixture f;
    f.put("N.md", "n");
    // Kept in an optional so that it can be given back in the middle of the test.
    std::optional<VaultLock> held(VaultLock::acquire(f.t.root));
    EXPECT_EQ(error_of([&] { VaultLock::acquire(f.t.root); }), "another import or repair is running in this vault");
    EXPECT_EQ(error_of([&] { import_obsidian_vault(f.src, f.t.vault, false); }),
              "another import or repair is running in this vault");
    // The database named here does not exist, yet the lock error is the one reported, so the lock
    // is taken before the source is opened.
    EXPECT_EQ(error_of([&] { import_ruckle_db(f.t.home.path() / "none.db", f.t.vault); }),
              "another import or repair is running in this vault");
    EXPECT_FALSE(fs::exists(f.t.root / ".ulvo-quillery" / "import-map.json"));
    EXPECT_EQ(md_files_under(f.t.root / "notes"), 0u);
    EXPECT_EQ(import_obsidian_vault(f.src, f.t.vault, true).imported, 1u) << "a dry run needs no lock";

    held.reset();
    EXPECT_EQ(import_obsidian_vault(f.src, f.t.vault, false).imported, 1u);
    // acquire throws while the lock is held, so getting past this line is the check.
    VaultLock again = VaultLock::acquire(f.t.root);  // given back when the import ended
}

TEST(ImportFolder, ALockedIndexEndsAnImportBeforeItsFirstNote) {
    struct Case {
        const char* what;
        // Prepares the sources before the index is blocked. run is then called twice, once while
        // the index is locked and once after.
        std::function<void(ImportFixture&)> before;
        std::function<void(ImportFixture&)> run;
    };
    auto folder_import = [](ImportFixture& f) { import_obsidian_vault(f.src, f.t.vault, false); };
    const Case cases[] = {
        {"first import", [](ImportFixture& f) { f.put("A.md", "a"), f.put("Sub/B.md", "b"); }, folder_import},
        {"re-import of a changed and a new source",
         [&](ImportFixture& f) {
             f.put("A.md", "a");
             folder_import(f);
             f.put("A.md", "changed");
             f.put("C.md", "c");
         },
         folder_import},
        {"tickets",
         [](ImportFixture& f) {
             SQLite::Database db((f.t.home.path() / "tickets.db").string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
             db.exec("CREATE TABLE quillery_entries (id TEXT, title TEXT, content TEXT, tags_json TEXT, "
                     "metadata_json TEXT, workspace_id TEXT, created_at TEXT, updated_at TEXT, deleted_at TEXT);"
                     "INSERT INTO quillery_entries VALUES ('t1', 'T', 'c', NULL, NULL, NULL, '2025-01-01', "
                     "'2025-01-01', NULL)");
         },
         [](ImportFixture& f) { import_ruckle_db(f.t.home.path() / "tickets.db", f.t.vault); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ImportFixture f;
        c.before(f);
        // Collects path and content of the files outside the marker folder, where the index lives,
        // and adds the import map on its own. It is sorted because the order of a folder walk is
        // not fixed.
        auto snapshot = [&] {
            std::vector<std::string> files;
            for (const auto& e : fs::recursive_directory_iterator(f.t.root))
                if (e.is_regular_file() && e.path().parent_path().filename() != ".ulvo-quillery")
                    files.push_back(e.path().string() + ":" + read_bytes(e.path()));
            const fs::path map = f.t.root / ".ulvo-quillery" / "import-map.json";
            if (fs::exists(map)) files.push_back(read_bytes(map));
            std::sort(files.begin(), files.end());
            return files;
        };
        const auto before = snapshot();
        {
            SQLite::Database holder(f.t.vault.index_path().string(), SQLite::OPEN_READWRITE);
            // A second connection in an exclusive transaction keeps the import from writing to the
            // index. Leaving the block closes it and rolls back, which frees the index for the
            // second run.
            holder.exec("BEGIN EXCLUSIVE");
            EXPECT_NE(error_of([&] { c.run(f); }).find("database is locked"), std::string::npos);
            EXPECT_EQ(snapshot(), before);
            // Nothing was written, so the index must not be marked stale; a mark left here would
            // make the next opening rebuild it for no reason.
            EXPECT_FALSE(fs::exists(index_stale_mark(f.t.root)));
        }
        EXPECT_NO_THROW(c.run(f)) << "nothing of the stopped run is in the way";
    }
}
