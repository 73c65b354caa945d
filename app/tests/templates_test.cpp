/*
 * Checks how templates become notes and how template files in a vault's templates folder are
 * listed, created and deleted. The expansion tests feed a fixed context through expand_vars and
 * note_from_template_with_expand, then compare whole strings, so a change in spacing or line feeds
 * shows up. The folder tests each work in their own TempHome, write files there and compare
 * results, error texts and what is left on disk. Ids tie the parts together: a file's stem gets
 * the prefix "vault:" in the listing, while deletion takes the bare stem.
 */
#include "templates.hpp"

#include "quillery_core/note.hpp"
#include "temp_home.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

using namespace ulvo_quillery::templates;
using quillery_core::Note;
using quillery_test::TempHome;
namespace fs = std::filesystem;

namespace {

// The fields are title, date and ticket, in that order. Fixed values keep the expected bodies
// independent of the day the tests run.
const TemplateContext fixed{"Ctx title", "2024-05-01", "RUK-288"};

// EXPECT_TRUE records a missing id but lets the test run on, so value_or supplies an empty
// Template where dereferencing the empty optional would be undefined.
Template by_id(std::string_view id) {
    const auto t = find_template(builtin_templates(), id);
    EXPECT_TRUE(t) << id;
    return t.value_or(Template{});
}

// Writes a template file as the program would, with the given front-matter title.
void write_template(const fs::path& file, const std::string& title, const std::string& body = "body\n") {
    Note note = Note::new_note(title, body);
    note.path = file;
    // Callers pass paths whose folder does not exist yet, so they rely on write() making the
    // parent folders.
    note.write();
}

// Puts down exact bytes, which allows front matter that does not parse. The stream is a temporary,
// so the file is flushed and closed when the statement ends and can be read straight after.
void write_raw(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

// Keeps the order of the list, so comparing ids checks the sorting as well as the content.
std::vector<std::string> ids(const std::vector<Template>& templates) {
    std::vector<std::string> out;
    for (const Template& t : templates) out.push_back(t.id);
    return out;
}

using V = std::vector<std::string>;

}  // namespace

TEST(Templates, BuiltinsExpandByteForByte) {
    EXPECT_EQ(ids(builtin_templates()), (V{"blank", "term-handoff", "runbook"}));

    const Note blank = note_from_template_with_expand(by_id("blank"), fixed);
    EXPECT_EQ(blank.frontmatter.title, "Untitled");
    EXPECT_EQ(blank.body, "");
    EXPECT_TRUE(blank.frontmatter.tags.empty());
    EXPECT_TRUE(blank.frontmatter.metas.empty());

    const Note term = note_from_template_with_expand(by_id("term-handoff"), fixed);
    // A template's own title wins over the context's "Ctx title".
    EXPECT_EQ(term.frontmatter.title, "Terminal handoff");
    EXPECT_EQ(term.body, "## Context\n\nCreated 2024-05-01\n\n## Ask\n\n\n## Notes\n\nTicket: RUK-288\n");
    EXPECT_EQ(term.frontmatter.tags, V{"term"});
    EXPECT_TRUE(term.frontmatter.metas.empty());
    // An empty ticket still counts as a known variable: the placeholder goes, and the label with
    // its trailing space stays.
    const Note no_ticket = note_from_template_with_expand(by_id("term-handoff"), {"T", "2024-05-01", ""});
    EXPECT_TRUE(no_ticket.body.ends_with("\n\nTicket: \n")) << no_ticket.body;

    // The window's context carries the template's own title.
    const Template runbook = by_id("runbook");
    const Note run = note_from_template_with_expand(runbook, {runbook.title, "2024-05-01", ""});
    EXPECT_EQ(run.frontmatter.title, "Runbook");
    EXPECT_EQ(run.body, "## Goal\n\nRunbook \u2014 2024-05-01\n\n## Steps\n\n1. \n\n## Rollback\n\n");
    EXPECT_EQ(run.frontmatter.tags, V{"ops"});
    EXPECT_EQ(run.frontmatter.metas.size(), 0u);
    EXPECT_EQ(run.frontmatter.id.size(), 24u);  // a new note of its own
    EXPECT_TRUE(run.path.empty());
}

TEST(Templates, ExpandVars) {
    // Names may be padded with whitespace, the no-break space included, but must match in case.
    // Unknown, empty and unclosed placeholders are copied as they are. In "{{x {{title}}" the name
    // runs from the first "{{" to the first "}}", giving "x {{title", which is unknown, so the
    // inner title is not replaced.
    const std::pair<std::string, std::string> cases[] = {
        {"{{title}}|{{ date }}|{{\tticket\u00a0}}", "Ctx title|2024-05-01|RUK-288"},
        {"{{Date}} {{foo}} {{}} {{ x }}", "{{Date}} {{foo}} {{}} {{ x }}"},
        {"a {{title", "a {{title"},
        {"{{x {{title}}", "{{x {{title}}"},
        {"}} {{title}}}}", "}} Ctx title}}"},
        {"no vars", "no vars"},
        {"", ""},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(expand_vars(text, fixed), want) << text;
    // Replaced values are not scanned again.
    EXPECT_EQ(expand_vars("{{title}}", {"{{date}}", "D", ""}), "{{date}}");
}

TEST(Templates, TitleFallbackTagsAndMetas) {
    Template t{"vault:x", "x", "{{title}}", {"{{ticket}}", "#raw"}, "# {{title}}\n", {{"{{title}}", "{{date}}"}}};
    Note note = note_from_template_with_expand(t, fixed);
    EXPECT_EQ(note.frontmatter.title, "Ctx title");  // {{title}} alone expands to nothing
    EXPECT_EQ(note.body, "# Ctx title\n");
    EXPECT_EQ(note.frontmatter.tags, (V{"RUK-288", "#raw"}));  // expanded, not cleaned
    // Only the values of metas are expanded; the key keeps its braces.
    EXPECT_EQ(note.frontmatter.metas, (std::map<std::string, std::string>{{"{{title}}", "2024-05-01"}}));

    // With the window's context a title of only {{title}} stays as written.
    note = note_from_template_with_expand(t, TemplateContext{t.title, "2024-05-01", ""});
    EXPECT_EQ(note.frontmatter.title, "{{title}}");

    t.title = "Log {{date}} {{title}}";
    t.tags.clear();
    note = note_from_template_with_expand(t, fixed);
    // The title is expanded with an empty {{title}}, which leaves "Log 2024-05-01 " with its
    // trailing space. That is not blank, so the context's title is not used, and the body's
    // {{title}} then takes this finished title.
    EXPECT_EQ(note.frontmatter.title, "Log 2024-05-01 ");
    EXPECT_EQ(note.body, "# Log 2024-05-01 \n");
    EXPECT_TRUE(note.frontmatter.tags.empty());
}

TEST(Templates, ContextForTemplate) {
    const TemplateContext c = TemplateContext::for_template(by_id("runbook"), " RUK-1 ");
    EXPECT_EQ(c.title, "Runbook");
    EXPECT_EQ(c.ticket, " RUK-1 ");
    ASSERT_EQ(c.date.size(), 10u) << c.date;
    // The date is not passed in, so only its shape can be checked: digits with dashes at positions
    // 4 and 7.
    for (std::size_t i = 0; i < c.date.size(); ++i) {
        if (i == 4 || i == 7) EXPECT_EQ(c.date[i], '-');
        else EXPECT_TRUE(c.date[i] >= '0' && c.date[i] <= '9') << c.date;
    }
}

TEST(Templates, SanitizeStem) {
    // Letters are lowercased, inner whitespace turns into dashes, and other characters are
    // dropped, not transliterated, so no dot or slash survives to form a path. Outer dashes go
    // before outer underscores, once each: "_-a-_" loses only its underscores and ends as "-a-".
    // An id with nothing left gives nullopt.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"  Meeting Notes ", "meeting-notes"},
        {"\u00dcn\u00efcode", "ncode"},
        {"--x--", "x"},
        {"___", std::nullopt},
        {"a.b", "ab"},
        {"_-a-_", "-a-"},
        {"a\u00a0b\tc", "a-b-c"},
        {"../etc/passwd", "etcpasswd"},
        {"", std::nullopt},
        {"\u3000", std::nullopt},
    };
    for (const auto& [id, want] : cases) EXPECT_EQ(sanitize_template_stem(id), want) << id;
}

TEST(Templates, ListsBuiltinsThenVaultFilesByName) {
    TempHome home;
    const fs::path root = home.path() / "vault";
    // No templates folder, or a file in its place: only the built-ins, no errors.
    TemplateListing listing = list_templates(root);
    EXPECT_EQ(ids(listing.templates), (V{"blank", "term-handoff", "runbook"}));
    EXPECT_TRUE(listing.errors.empty());
    write_raw(root / "templates", "not a folder");
    EXPECT_EQ(list_templates(root).templates.size(), 3u);
    // The plain file must go first, as a folder of the same name is made next.
    fs::remove(root / "templates");

    const fs::path dir = root / "templates";
    write_template(dir / "a.md", "Alpha #x", "A {{title}}\n");
    write_template(dir / "B.md", "Untitled");
    write_template(dir / "c.md", "");
    write_raw(dir / "notes.txt", "text");
    // The extension must be exactly ".md". Files with another one are passed over silently, while
    // a .md file that fails to parse adds an error.
    write_raw(dir / "upper.MD", "---\ntitle: skipped\n---\n");
    write_raw(dir / "broken.md", "---\ntitle: [unclosed\n");

    listing = list_templates(root);
    // Vault files sort by byte value, so "B" (0x42) comes before "a" (0x61).
    EXPECT_EQ(ids(listing.templates), (V{"blank", "term-handoff", "runbook", "vault:B", "vault:a", "vault:c"}));
    ASSERT_EQ(listing.errors.size(), 1u);
    EXPECT_TRUE(listing.errors[0].starts_with((dir / "broken.md").string() + ": ")) << listing.errors[0];

    const Template& b = listing.templates[3];
    EXPECT_EQ(b.label, "B");         // "Untitled" is listed under the stem ...
    EXPECT_EQ(b.title, "Untitled");  // ... but still titles new notes
    const Template& a = listing.templates[4];
    EXPECT_EQ(a.label, "Alpha #x");
    EXPECT_EQ(a.tags, V{"x"});
    EXPECT_EQ(a.body, "A {{title}}\n");
    EXPECT_EQ(listing.templates[5].label, "c");
    EXPECT_EQ(find_template(listing.templates, "vault:a"), a);
    EXPECT_EQ(find_template(listing.templates, "vault:A"), std::nullopt);

    // This list holds bare stems without the "vault:" prefix, and leaves out the built-ins and the
    // broken file.
    const std::vector<VaultTemplateFile> files = list_vault_template_files(root);
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[0], (VaultTemplateFile{"B", "B", dir / "B.md"}));
    EXPECT_EQ(files[1], (VaultTemplateFile{"a", "Alpha #x", dir / "a.md"}));
    EXPECT_EQ(vault_template_path(root, "a"), dir / "a.md");
}

TEST(Templates, UnlistableFolderGivesOneLine) {
    // Root can read a folder whatever its permission bits say, so the listing would succeed.
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not stop root";
    TempHome home;
    const fs::path dir = home.path() / "templates";
    write_template(dir / "a.md", "A");
    fs::permissions(dir, fs::perms::none);
    const TemplateListing listing = list_templates(home.path());
    // Access is restored before the checks, because a folder without permissions cannot be emptied
    // afterwards.
    fs::permissions(dir, fs::perms::owner_all);
    EXPECT_EQ(listing.templates.size(), 3u);
    EXPECT_EQ(listing.errors, V{"templates/: Permission denied (os error 13)"});
}

TEST(Templates, CreateVaultTemplate) {
    TempHome home;
    const fs::path root = home.path();
    // Refusals come before the folder is made.
    EXPECT_EQ(create_vault_template(root, "Blank", "x").error, "\u201cblank\u201d is a built-in template id.");
    EXPECT_EQ(create_vault_template(root, " ?! ", "x").error, "Template id must use letters, numbers, - or _.");
    EXPECT_FALSE(fs::exists(root / "templates"));

    const TemplateFileResult made = create_vault_template(root, "  Meeting Notes ", " Weekly sync ");
    ASSERT_FALSE(made.error) << *made.error;
    EXPECT_EQ(made.path, root / "templates" / "meeting-notes.md");
    const Note note = Note::read(made.path);
    EXPECT_EQ(note.frontmatter.title, "Weekly sync");
    EXPECT_TRUE(note.frontmatter.tags.empty());
    EXPECT_TRUE(note.frontmatter.metas.empty());
    // The placeholders are written literally; they are filled in when a note is made from the
    // template.
    EXPECT_EQ(note.body, "<!-- Variables at create: {{title}} {{date}} {{ticket}} -->\n\n## Notes\n\n");

    // A different spelling with the same stem, meeting-notes, collides with the existing file.
    EXPECT_EQ(create_vault_template(root, "meeting notes", "other").error,
              "Template already exists: templates/meeting-notes.md");
    EXPECT_EQ(Note::read(made.path), note);  // untouched

    const TemplateFileResult untitled = create_vault_template(root, "Plan", "   ");
    ASSERT_FALSE(untitled.error);
    // A blank title falls back to the sanitized stem, hence "plan" and not "Plan".
    EXPECT_EQ(Note::read(untitled.path).frontmatter.title, "plan");
    EXPECT_EQ(ids(list_templates(root).templates).back(), "vault:plan");
}

TEST(Templates, DeleteRemovesExactlyTheListedFile) {
    TempHome home;
    const fs::path root = home.path() / "vault";
    const fs::path dir = root / "templates";
    write_template(dir / "B.md", "Upper");
    // Needs a file system that tells case apart; otherwise both names would be one file and the
    // count below would be 2.
    write_template(dir / "b.md", "Lower");
    write_template(dir / "meeting-notes.md", "M");
    write_raw(root / "outside.md", "keep");

    const std::vector<VaultTemplateFile> files = list_vault_template_files(root);
    ASSERT_EQ(files.size(), 3u);
    ASSERT_EQ(files[0].stem, "B");
    // The stem is used exactly as listed. Sanitizing it would turn "B" into "b" and delete the
    // neighbour.
    const TemplateFileResult gone = delete_vault_template(root, files[0].stem);
    ASSERT_FALSE(gone.error) << *gone.error;
    EXPECT_EQ(gone.path, dir / "B.md");
    EXPECT_FALSE(fs::exists(dir / "B.md"));
    EXPECT_EQ(Note::read(dir / "b.md").frontmatter.title, "Lower");  // its neighbour stays

    EXPECT_EQ(delete_vault_template(root, "B").error, "Missing templates/B.md");
    EXPECT_EQ(delete_vault_template(root, "Meeting Notes").error, "Missing templates/Meeting Notes.md");
    // The explicit length keeps the NUL inside the string; built from the literal alone, it would
    // end at "a" and be a valid id.
    for (const std::string& bad : V{"", "../outside", "x/../../outside", std::string("a\0b", 3)}) {
        EXPECT_EQ(delete_vault_template(root, bad).error, "Invalid template id.") << bad;
    }
    EXPECT_TRUE(fs::exists(root / "outside.md"));

    // A folder named like a template is there but is not deleted: the system's refusal is the
    // message. A link is removed, not what it points to.
    fs::create_directories(dir / "folder.md");
    EXPECT_EQ(delete_vault_template(root, "folder").error, "Is a directory (os error 21)");
    EXPECT_TRUE(fs::is_directory(dir / "folder.md"));
    fs::create_symlink(root / "outside.md", dir / "link.md");
    EXPECT_FALSE(delete_vault_template(root, "link").error);
    // symlink_status looks at the link itself, where a plain exists would follow it to its target.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "link.md")));
    EXPECT_TRUE(fs::exists(root / "outside.md"));

    // A built-in id is not refused when a file of that name exists.
    write_template(dir / "blank.md", "B");
    EXPECT_FALSE(delete_vault_template(root, "blank").error);
    EXPECT_FALSE(fs::exists(dir / "blank.md"));
}

TEST(Templates, NameThatIsNotUtf8IsListedAsTemplateWithItsOwnPath) {
    TempHome home;
    const fs::path dir = home.path() / "templates";
    // The byte 0xE9 followed by a dot is not valid UTF-8, so the stem cannot be shown as text.
    const fs::path odd = dir / std::string("caf\xe9.md");
    write_template(odd, "Odd");
    const std::vector<VaultTemplateFile> files = list_vault_template_files(home.path());
    ASSERT_EQ(files.size(), 1u);
    // The stem falls back to "template", while the path keeps the raw bytes and still leads to the
    // file.
    EXPECT_EQ(files[0], (VaultTemplateFile{"template", "Odd", odd}));
    EXPECT_EQ(ids(list_templates(home.path()).templates).back(), "vault:template");
}
