// The window's actions, dialogs, palette and dispatch: pure rules as tables, the rest on a
// temporary vault (and a headless GUI context where something is drawn).
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <map>

#include <GLFW/glfw3.h>
#include <imgui_internal.h>
#include <toolkit_version.h>

#include "app_handles.hpp"
#include "command_table.hpp"
#include "vault_fixture.hpp"
#include "window_fakes.hpp"
#include "create_vault.hpp"
#include "deeplink.hpp"
#include "dialogs_frame.hpp"
#include "dialogs.hpp"
#include "file_dialogs.hpp"
#include "folder_rules.hpp"
#include "gui.hpp"
#include "headless.hpp"
#include "palette.hpp"
#include "palette_frame.hpp"
#include "palette_rows.hpp"
#include "query_runner.hpp"
#include "sidebar_tree.hpp"
#include "theme.hpp"
#include "titlebar.hpp"
#include "wait_until.hpp"

using namespace ulvo_quillery;
using namespace ulvo_quillery::gui;
namespace fs = std::filesystem;
using command_ids::CommandId;

namespace {

// ---- Fixture: a vault and a window state on it ------------------------------------------------



// Folder dialogs that answer from a list, recording what they were asked.
class ListDialogs : public file_dialogs::FileDialogs {
public:
    // Taken from the front, one per pick_folder call. A nullopt entry plays a cancelled picker,
    // and so does an empty list, so a case that sets no answers gets Cancel. With {nullopt,
    // source} the first call cancels and the second returns source.
    std::vector<std::optional<fs::path>> answers;
    // One entry per pick_folder call, nullopt where the caller gave no title. Its size therefore
    // tells how often a folder was asked for.
    std::vector<std::optional<std::string>> titles;
    std::optional<fs::path> pick_folder(const std::optional<std::string>& title) override {
        // Recorded before the answers are looked at, so a call that ends in Cancel is counted too.
        // The route table relies on this: its pickers are all cancelled and it still checks that
        // they were asked once.
        titles.push_back(title);
        if (answers.empty()) return std::nullopt;
        auto answer = answers.front();
        answers.erase(answers.begin());
        return answer;
    }
    // Picking and saving files is a plain Cancel here and leaves no trace in titles; a case that
    // needs answers from these two has to use the scripted dialogs instead.
    std::optional<fs::path> pick_file(const file_dialogs::FileFilter&) override { return std::nullopt; }
    std::optional<fs::path> save_file(const std::string&, const std::string&, const file_dialogs::FileFilter&) override {
        return std::nullopt;
    }
};

// A running app on a temporary vault with three notes. The vault is declared before the app, so
// the app is destroyed first, while its folder still exists. The dialogs are shared with the app,
// which lets a case change the answers or read the titles after the app was built.
struct Fixture {
    quillery_test::TempVault v;
    std::unique_ptr<QuilleryApp> app;
    std::shared_ptr<ListDialogs> dialogs = std::make_shared<ListDialogs>();
    std::vector<std::string> opened_urls;  // by the url opener a case sets up

    Fixture() {
        // The three notes lie at depth zero, one and two: n1 in the vault root, n2 in Projects, n3
        // in Projects/Deep. Cases depend on these places, on the bodies ("body one" and so on) and
        // on the count of three, so a change here reaches far.
        v.add("n1", "First note", "body one");
        v.add("n2", "Second note", "body two", "Projects");
        v.add("n3", "Third note", "body three", "Projects/Deep");
        StartOptions options;
        // The update check answers that there is none, so no case depends on an outside answer.
        // The InstallUpdate row of the route table needs this: it expects available_update to be
        // empty.
        options.update_check = [] { return std::optional<quillery_core::updater::UpdateInfo>(); };
        // The meta file is replaced by one written from a default VaultMeta, before the app is
        // created on the vault, so that each case starts from the same stored state.
        fs::remove(v.vault.meta_path());
        v.vault.save_meta(quillery_core::VaultMeta{});
        // No note is open after this. Cases that need one call load_note or open_dirty themselves,
        // and the held-Enter case counts on open_note.id being empty at the start.
        app = QuilleryApp::create(v.root.string(), AppSettings{}, std::nullopt, std::nullopt, quillery_test::quiet_handles(v.root), options);
        app->file_dialogs = dialogs;
        app->vault_watcher.reset();  // the tests' own writes are not to be re-indexed behind them
    }

    // Opens `id` and types into its buffer, leaving it dirty.
    void open_dirty(const std::string& id, const std::string& typed = " typed") {
        // The text is written straight into the editor's public field, as typing would leave it,
        // so sync_edit_to_rope has to follow to bring the rope in line with it. The other cases
        // that assign the text by hand do the same pair of steps.
        app->load_note(id);
        app->open_note.editor->text += typed;
        app->open_note.editor->sync_edit_to_rope();
        // A fatal assertion in a helper leaves only the helper, not the calling test. The caller
        // goes on after a failure here, with the failure recorded.
        ASSERT_TRUE(app->has_unsaved_changes());
    }

    // Reads through the fixture's own Vault object and not through the app, so it shows what was
    // really saved, also after the app has switched to another vault. An id with no note makes
    // read_note throw.
    std::string body_on_disk(const std::string& id) { return v.vault.read_note(id).body; }
    std::string folder_on_disk(const std::string& id) {
        // The folder is the note's path below notes/ without the file name:
        // notes/Projects/Deep/n3.md becomes Projects/Deep/n3.md and then "Projects/Deep", while
        // notes/n1.md gives the empty text. generic_string keeps the separators as forward
        // slashes.
        return quillery_core::folder_from_rel_path(
            v.vault.read_note(id).path.lexically_relative(v.root / "notes").generic_string());
    }
};

using SA = sidebar_tree::SidebarAction;

titlebar::TitlebarAction title(CommandId command) {
    return {titlebar::TitlebarAction::Kind::Command, command, 0};
}
// The index counts into the library passed to dispatch_titlebar along with the action, not into
// the app's settings.
titlebar::TitlebarAction vault_row(size_t index) { return {titlebar::TitlebarAction::Kind::SwitchVault, {}, index}; }

// The labels of the rows `build_rows` lists for `query`.
std::vector<std::string> row_labels(std::string_view query, const std::vector<quillery_core::NoteHit>& hits = {}) {
    // Uses the built-in templates alone, so the expected rows do not depend on template files in a
    // vault.
    const std::vector<templates::Template> tmpls = templates::builtin_templates();
    std::vector<std::string> out;
    for (const palette_rows::PaletteRow& row : palette_rows::build_rows(query, hits, tmpls)) {
        // Each kind of row gets its own prefix, so one list of texts can check both the order and
        // the kind. The last branch uses std::get, which throws if a row is neither a command, a
        // template nor a note, so a new kind of row cannot pass unnoticed.
        if (const auto* c = std::get_if<palette_rows::CommandRow>(&row))
            out.emplace_back(palette_rows::command_info(c->id)->label);
        else if (const auto* t = std::get_if<palette_rows::TemplateRow>(&row))
            out.push_back("New: " + t->label);
        else
            out.push_back("note " + std::get<palette_rows::NoteRow>(row).hit.id);
    }
    return out;
}

// Draws the delete confirmation and clicks its "Delete" button.
void press_delete(headless::Host& host, QuilleryApp& app, const char* window) {
    // Kept as one callable because the dialog must be drawn in each frame, also in those the click
    // below goes through: ImGui reports a button as clicked when the mouse is released over it,
    // not when it is pressed.
    auto draw = [&] { delete_confirmation_frame(app); };
    host.frame(draw);
    host.frame(draw);  // an auto-sized window has its size from the second frame
    const std::optional<headless::Item> button = host.item("Delete", window);
    // Without the button there is no position to click, so the helper stops here. The calling test
    // still runs on and its own checks on the status then fail as well.
    ASSERT_TRUE(button) << window;
    host.click(button->centre(), [&] { host.frame(draw); });
}

}  // namespace

// ---- Palette rows ------------------------------------------------------------------------------

TEST(PaletteRows, QueriesListTemplatesCommandsAndNotes) {
    const std::vector<quillery_core::NoteHit> hits{{"a", "Alpha", "notes/a.md", "", std::nullopt},
                                                   {"b", "Beta", "notes/b.md", "", std::string("snip")}};
    std::vector<std::string> all = row_labels("", hits);
    // The rows come in three blocks: templates at 0 to 2, commands at 3 to 15, hits at 16 and 17.
    // The fixed positions below are the edges of these blocks, so adding a template or a command
    // moves them and the sum has to change too.
    ASSERT_EQ(all.size(), 3u + 13u + 2u) << "every template, every command, every hit";
    EXPECT_EQ(all[0], "New: Blank");
    EXPECT_EQ(all[3], "Save note");
    EXPECT_EQ(all[15], "Pick ticket in Ruckle");
    EXPECT_EQ(all[16], "note a");

    struct Case {
        const char* query;
        std::vector<std::string> rows;
    };
    // Queries are trimmed and compared without regard to ASCII case, as "  GRAPH " shows. A row
    // may match by label or by keyword: "ne" lists two commands whose labels do not contain it,
    // and "trash" finds "Delete note". The order of the expected rows is part of the check.
    const std::vector<Case> cases{
        {"graph", {"Toggle link graph"}},
        {"  GRAPH ", {"Toggle link graph"}},
        {"dock", {"Pop out / dock preview", "Pop out / dock editor"}},
        {"ne", {"New: Blank", "New: Term handoff", "New: Runbook", "Toggle link graph", "Attach ticket…"}},
        {"trash", {"Delete note"}},
        {"runbook", {"New: Runbook"}},
        {"new: term", {"New: Term handoff"}},
        {"move to", {"Move to folder…"}},  // a blank matches through the label only
        // The command the query names first: Enter on "move" runs Move, not Delete ("remove").
        {"move", {"Move to folder…", "Remove #term", "Delete note"}},
        {"ticket meta", {}},                // ... never through two keywords
        {"nothing-like-this", {}},
        {"Ü", {}},  // non-ASCII letters are compared as typed
    };
    for (const Case& c : cases) EXPECT_EQ(row_labels(c.query), c.rows) << c.query;
    // Neither hit has "graph" in its id or title, yet both stay in the list: the rows are filtered
    // for templates and commands, while notes are taken over from the search without a second
    // test.
    EXPECT_EQ(row_labels("graph", hits).back(), "note b") << "hits are listed as the search gave them";
}

// ---- Folder rules ------------------------------------------------------------------------------

TEST(FolderRules, NewFolderRenameAndMoveTargets) {
    using folder_rules::PathOrRefusal;
    using folder_rules::Refused;
    // The one refusal text shared by both rules, for a name with a slash inside and, when
    // renaming, for a name with nothing left of it.
    const Refused single{"Enter a single folder name (no slashes)."};
    // Each row feeds the same typed text to two rules, creating below parent and renaming a folder
    // that lies in parent, because they agree on most names and differ on the empty one.
    struct NameCase {
        const char* parent;
        const char* typed;
        PathOrRefusal created;
        PathOrRefusal renamed;  // renaming folder "parent/old" (or "old" at the root)
    };
    // Where nothing is left of the typed name, creating falls back to "Untitled Folder" but
    // renaming is refused: "" and ".." show both. Slashes at the ends are dropped, so "/lead/"
    // gives "lead", while one in the middle, forward or backward, is refused by both rules.
    const std::vector<NameCase> names{
        {"", "Ideas", std::string("Ideas"), std::string("Ideas")},
        {"a", "b", std::string("a/b"), std::string("a/b")},
        {"a", "", std::string("a/Untitled Folder"), single},
        {"", " . ", std::string(" . "), std::string(" . ")},  // only "." and ".." segments go
        {"", "..", std::string("Untitled Folder"), single},
        {"", "a/b", single, single},
        {"x", "a\\b", single, single},
        {"", "/lead/", std::string("lead"), std::string("lead")},
    };
    for (const NameCase& c : names) {
        EXPECT_EQ(folder_rules::new_folder_path(c.parent, c.typed), c.created) << c.parent << " + " << c.typed;
        // Renaming changes the last segment only. With parent "a" the old path is "a/old" and
        // typing "b" gives "a/b"; with an empty parent the path is plain "old", since "/old" would
        // start with an empty segment.
        const std::string old = std::string(c.parent).empty() ? "old" : std::string(c.parent) + "/old";
        EXPECT_EQ(folder_rules::rename_path(old, c.typed), c.renamed) << old << " -> " << c.typed;
    }

    using Plan = folder_rules::MoveFolderPlan;
    struct MoveCase {
        const char* dragged;
        const char* target;
        Plan plan;
    };
    // A default plan means that the folder already lies in the target: "a/b" onto "a", or "a" onto
    // the root. Otherwise the folder's last segment goes below the target. "a" onto "ab" is a real
    // move, to "ab/a", which shows that "inside itself" is judged by whole segments and not by a
    // shared text prefix.
    const std::vector<MoveCase> moves{
        {"a/b", "a", {}},
        {"a", "", {}},
        {"a", "a", {Plan::Kind::IntoItself, ""}},
        {"a", "a/b", {Plan::Kind::IntoItself, ""}},
        {"a", "ab", {Plan::Kind::Move, "ab/a"}},
        {"a/b", "", {Plan::Kind::Move, "b"}},
        {"x", "y/z", {Plan::Kind::Move, "y/z/x"}},
    };
    for (const MoveCase& c : moves)
        EXPECT_EQ(folder_rules::plan_move_folder(c.dragged, c.target), c.plan) << c.dragged << " onto " << c.target;
}

TEST(MoveModal, TargetsAreTheNotesFoldersOnceInByteOrder) {
    // The leading "notes/" is cut, b appears once although two notes lie in it, and a note
    // directly in the root adds no target. Byte order puts "B" before "b", so the list is not
    // sorted the way a reader of names might expect.
    EXPECT_EQ(dialogs::move_targets_from_paths({"notes/b/x.md", "notes/a.md", "notes/B/y.md", "notes/b/z.md",
                                                "notes/b/c/d.md"}),
              (std::vector<std::string>{"B", "b", "b/c"}));
    EXPECT_TRUE(dialogs::move_targets_from_paths({"notes/a.md"}).empty());
}

// ---- Scripted dialogs --------------------------------------------------------------------------

TEST(FileDialogs, ScriptAnswersLineByLineAndEmptyOrMissingLinesCancel) {
    quillery_test::TempHome home;
    const fs::path script = home.path() / "answers.txt";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the dialogs are made. The first line ends in a carriage return as well, which must not
    // become part of the path.
    std::ofstream(script) << "/tmp/first\r\n\n/tmp/third\n";
    ::setenv(file_dialogs::kScriptEnv, script.c_str(), 1);
    // The variable matters only for this call. It is cleared straight afterwards so that later
    // cases in the same process do not get scripted dialogs, while d goes on reading the file.
    std::unique_ptr<file_dialogs::FileDialogs> d = file_dialogs::from_environment();
    ::unsetenv(file_dialogs::kScriptEnv);
    EXPECT_EQ(d->pick_folder(std::nullopt), fs::path("/tmp/first"));
    // The empty second line is used up as a Cancel. Folder, file and save pickers share one
    // sequence of lines, so the next call, of another kind, gets the third line.
    EXPECT_EQ(d->pick_file(file_dialogs::kSqliteFilter), std::nullopt);
    // Lines appended while the program runs are read too.
    std::ofstream(script, std::ios::app) << "/tmp/fourth\n";
    EXPECT_EQ(d->save_file("Export", "graph-export.md", {"Markdown", {"md"}}), fs::path("/tmp/third"));
    EXPECT_EQ(d->pick_folder(std::string("t")), fs::path("/tmp/fourth"));
    EXPECT_EQ(d->pick_folder(std::nullopt), std::nullopt) << "no line left";
    // A script that does not exist acts like one with no lines left: the picker cancels, without
    // an exception.
    EXPECT_EQ(file_dialogs::make_scripted(home.path() / "missing")->pick_folder(std::nullopt), std::nullopt);
}

// ---- Creating a vault in a picked folder -------------------------------------------------------

TEST(CreateVaultAt, CreatesOpensOrRefuses) {
    quillery_test::TempHome home;
    const fs::path h = home.path();
    fs::create_directories(h / "empty");
    // A folder with a loose text file in it, which is still accepted as the place for a new vault.
    // What leads to a refusal below is a .obsidian folder or a notes folder that belongs to no
    // vault.
    quillery_test::write_bytes(h / "text/readme.txt", "hi");
    fs::create_directories(h / "obsidian/.obsidian");
    fs::create_directories(h / "other/notes");
    quillery_core::Vault::create(h / "existing");
    fs::create_directories(h / "broken/.ulvo-quillery/index.db");  // a folder where the index belongs

    using create_vault::VaultMessage;
    using create_vault::VaultPath;
    // Neither missing nor missing/deep exists beforehand, so the parents are made too. The answer
    // holds the path as it was handed in, in text form.
    EXPECT_EQ(create_vault::create_vault_at(h / "missing/deep"), (std::variant<VaultPath, VaultMessage>(VaultPath{(h / "missing/deep").string()})));
    for (const char* made : {"empty", "text", "existing"}) {
        EXPECT_TRUE(std::holds_alternative<VaultPath>(create_vault::create_vault_at(h / made))) << made;
        // The returned path alone would not show that a usable vault is there, so it is opened
        // again. For "existing" this also shows that a folder that is a vault already is accepted
        // and stays one.
        EXPECT_NO_THROW(quillery_core::Vault::open(h / made)) << made;
    }
    for (const char* refused : {"obsidian", "other"}) {
        auto result = create_vault::create_vault_at(h / refused);
        ASSERT_TRUE(std::holds_alternative<VaultMessage>(result)) << refused;
        EXPECT_EQ(std::get<VaultMessage>(result).text, create_vault::kFolderHasContent);
    }
    // The folder .ulvo-quillery makes this count as a vault that exists already, so it is opened
    // and not created, and opening fails on the index. Only the start of the message is compared,
    // as the rest is the text of the underlying error.
    auto broken = create_vault::create_vault_at(h / "broken");
    ASSERT_TRUE(std::holds_alternative<VaultMessage>(broken));
    EXPECT_TRUE(std::get<VaultMessage>(broken).text.starts_with("Cannot open existing vault: "));
}

// ---- Creating notes ----------------------------------------------------------------------------

TEST(CreateNote, GoesToTheDefaultFolderWithItsTemplate) {
    Fixture f;
    f.app->create_note_in_folder(std::nullopt);
    // Fatal, because the id is dereferenced in the next checks. No note was open and no folder
    // selected, which is why the new note lands in the vault root.
    ASSERT_TRUE(f.app->open_note.id);
    EXPECT_EQ(f.app->status, "Created from Blank in vault root");
    EXPECT_EQ(f.folder_on_disk(*f.app->open_note.id), "");

    // The open note's folder wins over the selected one; its default template is used.
    f.app->load_note("n2");
    f.app->sidebar_values.selected_folder = "Elsewhere";
    f.app->ui_state.folder_default_templates["Projects"] = "runbook";
    f.app->create_note_in_folder(std::nullopt);
    EXPECT_EQ(f.app->status, "Created from Runbook in Projects");
    EXPECT_EQ(f.folder_on_disk(*f.app->open_note.id), "Projects");

    // A default that names no template any more falls back to Blank.
    f.app->ui_state.folder_default_templates["Gone"] = "vault:removed";
    // A folder named in the call wins over the folder of the open note, which is Projects at this
    // point.
    f.app->create_note_in_folder(std::string("Gone"));
    EXPECT_EQ(f.app->status, "Created from Blank in Gone");
    // A template asked for by id is treated more strictly than a stale folder default: the unknown
    // id is reported and no fallback to Blank takes place.
    f.app->create_from_template_in("nope", std::nullopt);
    EXPECT_EQ(f.app->status, "Unknown template: nope");
}

TEST(CreateNote, SavesUnsavedChangesFirstAndCreatesNothingWhenThatFails) {
    Fixture f;
    f.open_dirty("n1", " kept");
    const size_t notes = f.app->note_summaries.size();
    // Creating a note opens it in the editor, so n1's typed text would be lost if it were not
    // written out first.
    f.app->create_note_in_folder(std::nullopt);
    EXPECT_EQ(f.body_on_disk("n1"), "body one kept") << "saved before the new note replaced the buffer";
    EXPECT_EQ(f.app->note_summaries.size(), notes + 1);

    // A folder took the place of the note's file behind the window: the save stops there, as at
    // any entry another program put in its place, and nothing is created.
    f.open_dirty("n2", " unsaved");
    fs::remove(f.v.root / "notes/Projects/n2.md");
    fs::create_directory(f.v.root / "notes/Projects/n2.md");
    // Counted again, since the first half of the case added a note. The loop compares with this
    // number after each attempt.
    const size_t listed = f.app->note_summaries.size();
    // Five ways to create a note, and each one must pass through the save of the open buffer
    // first. A refused save changes nothing, so n2 stays open and dirty and the next way starts
    // from the same state; a new way to create notes belongs in this list.
    for (auto create : std::vector<std::function<void()>>{
             [&] { f.app->create_note_in_folder(std::nullopt); },
             [&] { f.app->dispatch_titlebar(title(CommandId::NewNote), {}); },
             [&] { f.app->dispatch_sidebar(SA::NewNote{}, f.app->note_summaries); },
             [&] { f.app->dispatch_sidebar(SA::NewNoteInFolder{"Projects"}, f.app->note_summaries); },
             [&] { f.app->create_from_template_in("runbook", std::nullopt); },
         }) {
        create();
        EXPECT_EQ(f.app->status, "Note changed on disk — Ctrl+S to choose");
        EXPECT_EQ(f.app->open_note.id, "n2");
        ASSERT_TRUE(f.app->open_note.editor);
        EXPECT_EQ(f.app->open_note.editor->text, "body two unsaved");
        EXPECT_TRUE(f.app->open_note.editor->dirty);
        EXPECT_EQ(f.app->note_summaries.size(), listed) << "nothing created";
    }
}

// ---- Unsaved-changes question ------------------------------------------------------------------

TEST(UnsavedQuestion, EveryKindAfterSaveDiscardAndCancel) {
    using Kind = UnsavedDialogKind::Kind;
    using Answer = UnsavedAnswer;
    struct Case {
        Kind kind;
        Answer answer;
        // What the open note's file holds afterwards, and where n1 lies.
        std::string n1_body;
        std::string n1_folder;
        // Empty means that no note is open afterwards, which is the case once the vault has been
        // switched.
        std::optional<std::string> open_after;
    };
    // The typed text is " typed", appended to "body one" by open_dirty. Of the three answers only
    // Save may bring it to the disk.
    const std::string saved = "body one typed", original = "body one";
    // Six kinds times three answers. The rows for MoveFolder keep n1 in the root because that
    // question moves Projects, where n1 does not lie; the effect on n2 is checked separately
    // below. Cancel gives the same result for each kind: original file, old folder, n1 still open.
    const std::vector<Case> cases{
        {Kind::OpenNote, Answer::Save, saved, "", "n2"},
        {Kind::OpenNote, Answer::Discard, original, "", "n2"},
        {Kind::OpenNote, Answer::Cancel, original, "", "n1"},
        {Kind::SwitchVault, Answer::Save, saved, "", std::nullopt},
        {Kind::SwitchVault, Answer::Discard, original, "", std::nullopt},
        {Kind::SwitchVault, Answer::Cancel, original, "", "n1"},
        {Kind::Quit, Answer::Save, saved, "", "n1"},
        {Kind::Quit, Answer::Discard, original, "", "n1"},
        {Kind::Quit, Answer::Cancel, original, "", "n1"},
        {Kind::MoveToFolder, Answer::Save, saved, "Archive", "n1"},
        {Kind::MoveToFolder, Answer::Discard, original, "Archive", "n1"},
        {Kind::MoveToFolder, Answer::Cancel, original, "", "n1"},
        {Kind::MoveFolder, Answer::Save, saved, "", "n1"},
        {Kind::MoveFolder, Answer::Discard, original, "", "n1"},
        {Kind::MoveFolder, Answer::Cancel, original, "", "n1"},
        {Kind::MoveNotes, Answer::Save, saved, "Archive", "n1"},
        {Kind::MoveNotes, Answer::Discard, original, "Archive", "n1"},
        {Kind::MoveNotes, Answer::Cancel, original, "", "n1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << static_cast<int>(c.kind) << " answer " << static_cast<int>(c.answer));
        // A fresh vault and app for each row, as most answers change files or the open note.
        Fixture f;
        quillery_test::TempVault other;
        f.open_dirty("n1");
        UnsavedDialogKind q;
        q.kind = c.kind;
        // Each kind reads other fields of the question. The folder field serves several of them:
        // it is the new vault's path for SwitchVault, the target folder for the two note moves and
        // the new path of the folder itself for MoveFolder.
        switch (c.kind) {
            case Kind::OpenNote: q.note_id = "n2"; break;
            case Kind::SwitchVault: q.folder = other.root.string(); break;
            // The state the app is in when it asks this question. Cancel has to take the request
            // back, otherwise the window would go on quitting after the user chose to stay.
            case Kind::Quit: f.app->quit_requested = true; break;
            case Kind::MoveToFolder:
                q.note_id = "n1";
                q.folder = "Archive";
                break;
            case Kind::MoveFolder:
                q.source_folder = "Projects";
                q.folder = "Moved";
                break;
            case Kind::MoveNotes:
                q.note_ids = {"n1", "n2"};
                q.folder = "Archive";
                break;
        }
        // The question is put in place directly, without the action that would ask it, so the
        // table tests the answers apart from the routes that lead to them.
        f.app->questions.pending_question = q;
        headless::Host host;
        quillery_test::FakeViewport closer;
        viewport::attach(host.context(), &closer);
        answer_unsaved_question(*f.app, c.answer, host.context());
        // The fake is declared after the host and so is destroyed before it. It is detached here
        // so that the context does not keep a pointer to an object that is gone.
        viewport::attach(host.context(), nullptr);

        EXPECT_FALSE(f.app->questions.pending_question);
        EXPECT_EQ(f.body_on_disk("n1"), c.n1_body);
        EXPECT_EQ(f.folder_on_disk("n1"), c.n1_folder);
        EXPECT_EQ(f.app->open_note.id, c.open_after);
        // Closing the window belongs to Quit alone, and only when the answer was not Cancel.
        EXPECT_EQ(closer.closed, c.kind == Kind::Quit && c.answer != Answer::Cancel);
        if (c.kind == Kind::Quit) {
            EXPECT_EQ(f.app->quit_requested, c.answer != Answer::Cancel);
        }
        const bool switched = c.kind == Kind::SwitchVault && c.answer != Answer::Cancel;
        // When the vault is switched the app's root is the other vault's, yet the checks on n1
        // above still hold, because they read through the fixture's vault.
        EXPECT_EQ(f.app->vault.root, switched ? other.root : f.v.root);
        // The question turns the path Projects into Moved, so n2 ends up in Moved and not in
        // Moved/Projects.
        if (c.kind == Kind::MoveFolder && c.answer != Answer::Cancel) {
            EXPECT_EQ(f.folder_on_disk("n2"), "Moved");
        }
        if (c.answer == Answer::Cancel) {
            EXPECT_TRUE(f.app->has_unsaved_changes()) << "Cancel keeps the typed text";
            // Cancel must leave the buffer as it was and not read the note again from disk, which
            // would give back "body one".
            EXPECT_EQ(f.app->open_note.editor->text, "body one typed");
        } else if (c.open_after == "n1" && c.kind != Kind::Quit) {
            EXPECT_FALSE(f.app->has_unsaved_changes());
        }
    }
}

TEST(UnsavedQuestion, AFailedSaveKeepsTheQuestionAndTheBuffer) {
    Fixture f;
    f.open_dirty("n1");
    UnsavedDialogKind q;
    q.kind = UnsavedDialogKind::Kind::OpenNote;
    q.note_id = "n2";
    f.app->questions.pending_question = q;
    // The file has to go first, as create_symlink fails on a path that exists. Following a link to
    // itself never reaches a file, so the system refuses the write, also for a user whom file
    // permissions would not stop.
    fs::remove(f.v.root / "notes/n1.md");
    fs::create_symlink("n1.md", f.v.root / "notes/n1.md");  // a link to itself: no file can be written there
    answer_unsaved_question(*f.app, UnsavedAnswer::Save, nullptr);
    // The question stays so that the user can still choose Discard or Cancel. Opening n2 after the
    // failed save would have replaced the only copy of the typed text.
    EXPECT_TRUE(f.app->questions.pending_question);
    EXPECT_EQ(f.app->open_note.id, "n1");
    EXPECT_EQ(f.app->open_note.editor->text, "body one typed");
    EXPECT_TRUE(f.app->status.starts_with("IO error: ")) << f.app->status;
}

TEST(UnsavedQuestion, MoveQuestionMovesTheDraggedNoteNotTheSelection) {
    Fixture f;
    f.open_dirty("n1");
    f.app->sidebar_values.selection = {"n2", "n3"};
    // n1 is dragged alone onto Archive while n2 and n3 are selected.
    f.app->dispatch_sidebar(SA::MoveNoteToFolder{"n1", "Archive"}, f.app->note_summaries);
    ASSERT_TRUE(f.app->questions.pending_question);
    // The id is stored in the question when it is asked. The answer comes later, when the
    // selection may be another one.
    EXPECT_EQ(f.app->questions.pending_question->note_id, "n1");
    // Set once more just before the answer, so that the case does not depend on whether asking the
    // question touched the selection. If the answer went by the selection, n2 and n3 would land in
    // Archive and the checks below would fail.
    f.app->sidebar_values.selection = {"n2", "n3"};
    answer_unsaved_question(*f.app, UnsavedAnswer::Discard, nullptr);
    EXPECT_EQ(f.folder_on_disk("n1"), "Archive");
    EXPECT_EQ(f.folder_on_disk("n2"), "Projects");
    EXPECT_EQ(f.folder_on_disk("n3"), "Projects/Deep");
}

// ---- Moving ------------------------------------------------------------------------------------

TEST(MoveFolder, ReloadsOnlyANoteInsideAndNeverOverUnsavedChanges) {
    Fixture f;
    // The open note lies elsewhere and has unsaved changes: moving Projects leaves it alone.
    f.open_dirty("n1", " mine");
    // The second path is the folder to move into, not the new path: Projects into Archive becomes
    // Archive/Projects, and Projects/Deep goes along to Archive/Projects/Deep.
    f.app->dispatch_sidebar(SA::MoveFolder{"Projects", "Archive"}, f.app->note_summaries);
    EXPECT_EQ(f.app->status, "Moved folder to Archive/Projects.");
    EXPECT_EQ(f.app->open_note.editor->text, "body one mine");
    EXPECT_TRUE(f.app->has_unsaved_changes());
    EXPECT_EQ(f.folder_on_disk("n3"), "Archive/Projects/Deep");

    // Renaming the folder of the open, unsaved note keeps the buffer; saving reaches the moved file.
    f.app->save_current(false);
    // From here on the open note lies inside the folder that is renamed, the opposite of the first
    // part. Its buffer has unsaved text, so it must not be read again, yet the app has to learn
    // the new place.
    f.open_dirty("n3", " deep");
    f.app->dispatch_sidebar(SA::StartRenameFolder{"Archive/Projects/Deep"}, f.app->note_summaries);
    ASSERT_TRUE(f.app->sidebar_values.rename_row);
    // The row starts with the last segment only; the parent part of the path is not for editing
    // and is put back when the rename is committed.
    EXPECT_EQ(f.app->sidebar_values.rename_row->name, "Deep");
    f.app->sidebar_values.rename_row->name = "Deeper";
    f.app->dispatch_sidebar(SA::CommitRename{}, f.app->note_summaries);
    EXPECT_EQ(f.app->status, "Renamed folder to Archive/Projects/Deeper.");
    EXPECT_EQ(f.app->open_note.editor->text, "body three deep");
    // This save is the real check: it succeeds only if the app writes to the note's new path, and
    // the next two lines show that the text arrived in the renamed folder.
    ASSERT_TRUE(f.app->save_current(false));
    EXPECT_EQ(f.body_on_disk("n3"), "body three deep");
    EXPECT_EQ(f.folder_on_disk("n3"), "Archive/Projects/Deeper");

    // A clean open note inside is read again (its folder follows).
    f.app->dispatch_sidebar(SA::MoveFolder{"Archive/Projects", ""}, f.app->note_summaries);
    EXPECT_EQ(f.app->status, "Moved folder to Projects.");
    EXPECT_EQ(f.app->sidebar_values.selected_folder, "Projects/Deeper");
}

TEST(MoveFolder, UiKeysFollowTheFolder) {
    Fixture f;
    // Three kinds of key: the folder itself, a folder inside it, and "ab", which merely begins
    // with the same letter.
    f.app->ui_state.open_folders = {"a", "a/x", "ab"};
    f.app->ui_state.folder_default_templates = {{"a/x", "runbook"}, {"ab", "blank"}};
    f.app->sidebar_values.selected_folder = "a/x";
    f.app->remap_folder_ui_keys("a", "b/a");
    // Moving "a" to "b/a" rewrites "a" and "a/x" to "b/a" and "b/a/x". "ab" stays, so keys are
    // matched by whole segments; the template defaults and the selected folder follow the same
    // rule.
    EXPECT_EQ(f.app->ui_state.open_folders, (std::set<std::string>{"ab", "b/a", "b/a/x"}));
    EXPECT_EQ(f.app->ui_state.folder_default_templates,
              (std::map<std::string, std::string>{{"ab", "blank"}, {"b/a/x", "runbook"}}));
    EXPECT_EQ(f.app->sidebar_values.selected_folder, "b/a/x");
    // Opening the deepest folder alone would not make it visible in the tree, so its parents are
    // opened along with it.
    f.app->expand_folder_path("p/q/r");
    EXPECT_TRUE(f.app->ui_state.open_folders.contains("p") && f.app->ui_state.open_folders.contains("p/q") &&
                f.app->ui_state.open_folders.contains("p/q/r"));
}

TEST(MoveNotes, SeveralToTheRootAndAFailure) {
    Fixture f;
    f.app->sidebar_values.selection = {"n2", "n3"};
    f.app->perform_move_to_folder("");
    EXPECT_EQ(f.app->status, "Moved 2 notes to vault root.");
    EXPECT_TRUE(f.app->sidebar_values.selection.empty());
    EXPECT_EQ(f.folder_on_disk("n3"), "");
    // The notes are moved one after the other and there is no rollback: n1 is in X already when
    // "gone" fails, and the status names the failure and not the note that was moved.
    f.app->perform_move_notes_to_folder({"n1", "gone"}, "X");
    EXPECT_EQ(f.app->status, "note not found: gone");
    EXPECT_EQ(f.folder_on_disk("n1"), "X");
    // The first move emptied the selection and no note was opened in this case, so there is
    // nothing left to act on.
    f.app->perform_move_to_folder("Y");
    EXPECT_EQ(f.app->status, "No note selected.");
}

// ---- Deleting ----------------------------------------------------------------------------------

TEST(DeleteNotes, ReportsWhatWasDeletedAndWhatWasNotThere) {
    struct Case {
        std::vector<std::string> ids;
        std::string status;
    };
    // Ids without a note do not stop the others from being deleted; they are listed after the
    // count, joined by commas. One deleted note is worded as "Note deleted." and not as a count of
    // one. An id that could leave the notes folder is refused by the vault.
    const std::vector<Case> cases{
        {{"n1"}, "Note deleted."},
        {{"n1", "n2", "n3"}, "Deleted 3 notes."},
        {{"n1", "ghost"}, "Note deleted; not found: ghost"},
        {{"n1", "n2", "ghost", "spook"}, "Deleted 2 notes; not found: ghost, spook"},
        {{"ghost"}, "Nothing deleted; not found: ghost"},
        {{"../x"}, "unsafe note id \"../x\""},  // the vault's refusal, whatever its explanation
    };
    for (const Case& c : cases) {
        Fixture f;
        f.app->load_note("n1");
        f.app->sidebar_values.selection = {c.ids.begin(), c.ids.end()};
        // An arbitrary position, there only to see whether it survives. It is dropped even for the
        // lone ghost, where nothing was deleted, and kept only when the vault refuses the id.
        f.app->sidebar_values.keyboard_index = 1;
        f.app->delete_notes(c.ids);
        EXPECT_TRUE(f.app->status.starts_with(c.status)) << f.app->status;
        // Rows went away: the keyboard cursor does not jump to the note that took the old place.
        EXPECT_EQ(f.app->sidebar_values.keyboard_index.has_value(), c.ids.front() == "../x");
        for (const std::string& id : c.ids)
            if (id.starts_with("n")) {
                EXPECT_THROW(f.v.vault.read_note(id), std::exception) << id;
            }
        // n1 is open in each case, so only the lists that begin with it delete the open note. The
        // id and the editor must then go together: an editor left behind could write the deleted
        // note again.
        const bool open_deleted = c.ids.front() == "n1";
        EXPECT_EQ(f.app->open_note.id.has_value(), !open_deleted);
        EXPECT_EQ(f.app->open_note.editor.has_value(), !open_deleted);
    }
}

TEST(DeleteNotes, SidebarDeleteOnANoteThatIsNotOpenDeletesThatNoteOnly) {
    Fixture f;
    f.open_dirty("n1");
    // Deleting from the sidebar also tries to open the note, and n1's unsaved text holds that up.
    // Two questions are therefore open at once, and the confirmation must remember n2 by itself
    // and not rely on the open note.
    f.app->dispatch_sidebar(SA::DeleteNote{"n2"}, f.app->note_summaries);
    EXPECT_TRUE(f.app->modals.delete_confirmation);
    ASSERT_TRUE(f.app->questions.pending_question) << "opening n2 asks about n1's changes first";
    headless::Host host;
    press_delete(host, *f.app, "Delete note?###delete_notes");
    EXPECT_FALSE(f.app->modals.delete_confirmation);
    EXPECT_EQ(f.app->status, "Note deleted.");
    EXPECT_THROW(f.v.vault.read_note("n2"), std::exception);
    // The file still has the old text and the buffer the typed one: answering the confirmation
    // neither saved nor dropped n1's changes.
    EXPECT_EQ(f.body_on_disk("n1"), "body one") << "the open note is untouched";
    EXPECT_EQ(f.app->open_note.editor->text, "body one typed");
}

TEST(DeleteNotes, TitleBarDeleteTakesTheSelectionOfThreeEvenWithAnotherNoteOpen) {
    Fixture f;
    f.v.add("n4", "Fourth note", "body four");
    // The note was added through the fixture's vault, and the fixture has switched off the
    // watcher, so the app does not see n4 until its list is refreshed.
    f.app->refresh_note_list();
    f.app->load_note("n1");
    // The open note n1 is left out on purpose. If the command took the open note instead of the
    // selection, n1 would be the one to go.
    f.app->sidebar_values.selection = {"n2", "n3", "n4"};
    f.app->dispatch_titlebar(title(CommandId::DeleteNote), {});
    ASSERT_TRUE(f.app->modals.delete_confirmation);
    headless::Host host;
    press_delete(host, *f.app, "Delete 3 notes?###delete_notes");
    EXPECT_EQ(f.app->status, "Deleted 3 notes.");
    EXPECT_TRUE(f.app->sidebar_values.selection.empty());
    EXPECT_EQ(f.app->open_note.id, "n1");
    EXPECT_EQ(f.body_on_disk("n1"), "body one");
    EXPECT_FALSE(f.app->modals.delete_confirmation);
}

TEST(DeleteNotes, SidebarMovePromptOnAnotherNoteMovesThatNote) {
    Fixture f;
    f.open_dirty("n1");
    f.app->dispatch_sidebar(SA::MoveNotePrompt{"n3"}, f.app->note_summaries);
    EXPECT_EQ(f.app->modals.move_to_folder_input, "Projects/Deep");
    // The targets are fixed when the prompt opens, so the dialog moves n3 although n1 is the open
    // note; the suggested folder is that of n3 as well.
    EXPECT_EQ(f.app->modals.move_targets, std::vector<std::string>{"n3"});
}

// ---- Deep links and palette commands -----------------------------------------------------------

TEST(PaletteCommands, DeepLinkIsEncodedAndCommandsReport) {
    // Ids with such characters come from imports and hand-written files; the link must still name them.
    Fixture f;
    headless::Host host;
    f.app->load_note("n1");
    // Only the id in the app's state is changed; no such note exists in the vault. That is enough
    // here because the command builds the link from this id.
    f.app->open_note.id = "a&b+c#d";
    run_palette_command(*f.app, CommandId::CopyDeepLink);
    EXPECT_EQ(f.app->status, "Copied ulvo-quillery:// link.");
    // In a query "&" would start another parameter, "#" would start the fragment, and "+" is often
    // read as a blank. They become %26, %23 and %2B, and parsing the link again must give back the
    // same id.
    EXPECT_STREQ(ImGui::GetClipboardText(), "ulvo-quillery://open?id=a%26b%2Bc%23d");
    std::optional<deeplink::DeepLink> parsed = deeplink::parse(ImGui::GetClipboardText());
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->id, "a&b+c#d");

    // Puts a real id back after the made-up one, before commands run that work on the note.
    f.app->load_note("n1");
    struct Case {
        CommandId command;
        std::string status;
    };
    // The rows run in this order on one app and build on each other: the second toggle closes what
    // the first opened, and the second AddTerm and RemoveTerm find their work done already. They
    // cannot be reordered or run alone.
    const std::vector<Case> cases{
        {CommandId::ToggleLinkGraph, "Link graph"},
        {CommandId::ToggleLinkGraph, "Closed link graph"},
        {CommandId::AddTerm, "Added #term — Terminal handoff enabled."},
        {CommandId::AddTerm, "Already has #term."},
        {CommandId::RemoveTerm, "Removed #term."},
        {CommandId::RemoveTerm, "No #term tag on this note."},
        {CommandId::TitleFromHeading, "No ATX heading (# … ###) found in body."},
    };
    for (const Case& c : cases) {
        run_palette_command(*f.app, c.command);
        EXPECT_EQ(f.app->status, c.status);
    }
    // The tag was added and taken away again, so the note ends as it began, but the moment of the
    // first edit stays set.
    EXPECT_TRUE(f.app->open_note.first_unsaved_edit_at) << "the #term change starts the autosave clock";

    // The key has blanks around it and is still found as the ticket entry, so the dialog starts
    // with the value RUK-7 already filled in.
    f.app->open_note.editor->meta_rows = {{" ticket ", "RUK-7"}};
    run_palette_command(*f.app, CommandId::AttachTicket);
    EXPECT_EQ(f.app->modals.attach_ticket_input, "RUK-7");
    run_palette_command(*f.app, CommandId::MoveToFolder);
    EXPECT_EQ(f.app->modals.move_to_folder_input, "");

    // Editor and id are cleared together, as when no note is open. Each command must then answer
    // with its own message and not reach into the missing editor.
    f.app->open_note.editor.reset();
    f.app->open_note.id.reset();
    const std::vector<Case> closed{
        {CommandId::CopyDeepLink, "No note selected."},
        {CommandId::MoveToFolder, "Open a note to move."},
        {CommandId::AddTerm, "Open a note first."},
        {CommandId::AttachTicket, "Open a note to attach a ticket."},
        {CommandId::PickTicket, "Open a note first."},
    };
    for (const Case& c : closed) {
        run_palette_command(*f.app, c.command);
        EXPECT_EQ(f.app->status, c.status);
    }
}

// ---- One command, every route -----------------------------------------------------------------

// Every command of the table, reached from each of its routes (the title bar, the palette, a
// shortcut, the sidebar), makes the same change, with the status text of the route it came from.
TEST(CommandTable, EachCommandDoesTheSameFromEveryRouteWithThatRoutesText) {
    using command_ids::CommandId;
    using command_ids::Route;
    // One way to reach a command, with the text it leaves in the status line. The text belongs to
    // the route and not to the command, since the same change can be reported differently.
    struct Via {
        Route route;
        // An empty text is something else than none: "" expects the route to clear the status,
        // none expects "before" to be still there.
        std::optional<std::string> status;  // none: left as it was
    };
    struct Case {
        CommandId command;
        std::vector<Via> routes;
        // Runs on a fresh fixture before the status and the focus request are reset, so whatever
        // it leaves in those two does not count.
        std::function<void(Fixture&)> setup;
        std::function<void(Fixture&)> check;  // the change every route makes
    };
    // The setup shared by commands that need nothing but an open, unchanged note.
    auto open_n1 = [](Fixture& f) { f.app->load_note("n1"); };
    const std::vector<Case> cases{
        {CommandId::NewNote,
         {{Route::TitleBar, "Created from Blank in vault root"},
          {Route::Shortcut, "Created from Blank in vault root"},
          {Route::Sidebar, "Created from Blank in vault root"}},
         open_n1,
         [](Fixture& f) {
             EXPECT_NE(f.app->open_note.id, "n1");
             EXPECT_EQ(f.app->note_summaries.size(), 4u);
         }},
        {CommandId::Save,
         {{Route::TitleBar, "Saved."}, {Route::Palette, "Saved."}, {Route::Shortcut, "Saved."}},
         [](Fixture& f) { f.open_dirty("n1"); },
         [](Fixture& f) {
             EXPECT_FALSE(f.app->has_unsaved_changes());
             EXPECT_EQ(f.body_on_disk("n1"), "body one typed");
         }},
        {CommandId::DeleteNote,
         {{Route::TitleBar, std::nullopt}, {Route::Palette, std::nullopt}, {Route::Sidebar, std::nullopt}},
         open_n1,
         [](Fixture& f) {
             EXPECT_TRUE(f.app->modals.delete_confirmation);
             EXPECT_TRUE(f.app->question_open());
             EXPECT_FALSE(f.app->switches.focus_editor_request) << "the question has the keyboard";
         }},
        {CommandId::MoveToFolder,
         {{Route::Palette, std::nullopt}, {Route::Sidebar, std::nullopt}},
         [](Fixture& f) { f.app->load_note("n2"); },
         [](Fixture& f) {
             EXPECT_EQ(f.app->modals.move_to_folder_input, "Projects");
             EXPECT_FALSE(f.app->switches.focus_editor_request);
         }},
        {CommandId::CommandPalette,
         {{Route::TitleBar, std::nullopt}, {Route::Shortcut, std::nullopt}},
         open_n1,
         [](Fixture& f) {
             EXPECT_TRUE(f.app->palette.palette_open);
             EXPECT_TRUE(f.app->palette.palette_focus_request);
             EXPECT_FALSE(f.app->switches.focus_editor_request);
         }},
        {CommandId::ToggleLinkGraph,
         {{Route::TitleBar, "Link graph"}, {Route::Palette, "Link graph"}},
         open_n1,
         [](Fixture& f) {
             EXPECT_TRUE(f.app->switches.graph_page_open);
             EXPECT_TRUE(f.app->graph_state.focus_dim_init);
             EXPECT_EQ(f.app->main_view_keys(), command_ids::KeysTo::GraphCanvas);
             EXPECT_FALSE(f.app->switches.focus_editor_request) << "the canvas takes the keyboard";
         }},
        {CommandId::ToggleLinkGraph,
         {{Route::TitleBar, ""}, {Route::Palette, "Closed link graph"}},
         [](Fixture& f) {
             // The same command has two rows because it is a toggle. Here the page is open
             // beforehand, so the command closes it; the title bar then leaves an empty status
             // while the palette says what it did.
             f.app->load_note("n1");
             f.app->switches.graph_page_open = true;
         },
         [](Fixture& f) {
             EXPECT_FALSE(f.app->switches.graph_page_open);
             EXPECT_TRUE(f.app->switches.focus_editor_request) << "back to the note";
         }},
        {CommandId::CopyDeepLink,
         {{Route::TitleBar, "Copied ulvo-quillery:// link."}, {Route::Palette, "Copied ulvo-quillery:// link."}},
         open_n1,
         [](Fixture&) { EXPECT_STREQ(ImGui::GetClipboardText(), "ulvo-quillery://open?id=n1"); }},
        {CommandId::TogglePreview,
         {{Route::Palette, std::nullopt}, {Route::Shortcut, std::nullopt}},
         open_n1,
         [](Fixture& f) { EXPECT_FALSE(f.app->switches.preview_shown); }},
        {CommandId::PopOutPreview,
         {{Route::Palette, std::nullopt}},
         [](Fixture& f) {
             f.app->load_note("n1");
             // Hidden first, so that the check can tell that popping out also shows the preview.
             // With the preview already shown this would pass either way.
             f.app->switches.preview_shown = false;
         },
         [](Fixture& f) {
             EXPECT_TRUE(f.app->switches.preview_shown) << "a popped-out preview is shown";
             EXPECT_TRUE(f.app->switches.preview_popped_out);
         }},
        {CommandId::PopOutEditor,
         {{Route::Palette, std::nullopt}},
         open_n1,
         [](Fixture& f) { EXPECT_TRUE(f.app->switches.editor_popped_out); }},
        {CommandId::TitleFromHeading,
         {{Route::Palette, "Title set from heading: Fresh title"}},
         [](Fixture& f) {
             f.app->load_note("n1");
             // The heading is neither on the first line nor of the first level, and it is still
             // the one taken as the title.
             f.app->open_note.editor->text = "intro\n## Fresh title\nbody";
             f.app->open_note.editor->sync_edit_to_rope();
         },
         [](Fixture& f) {
             EXPECT_EQ(f.app->open_note.editor->title, "Fresh title");
             EXPECT_TRUE(f.app->has_unsaved_changes());
         }},
        {CommandId::AddTerm,
         {{Route::Palette, "Added #term — Terminal handoff enabled."}},
         open_n1,
         [](Fixture& f) {
             EXPECT_TRUE(f.app->open_note.editor->has_term_tag());
             EXPECT_TRUE(f.app->open_note.term_flag);
         }},
        {CommandId::RemoveTerm,
         {{Route::Palette, "Removed #term."}},
         [](Fixture& f) {
             f.app->load_note("n1");
             // The tag in the editor and the flag in the app's state are two separate things. Both
             // are set here because the command has to clear both.
             f.app->open_note.editor->add_tag("term");
             f.app->open_note.term_flag = true;
         },
         [](Fixture& f) {
             EXPECT_FALSE(f.app->open_note.editor->has_term_tag());
             EXPECT_FALSE(f.app->open_note.term_flag);
         }},
        {CommandId::AttachTicket,
         {{Route::Palette, std::nullopt}},
         open_n1,
         [](Fixture& f) {
             EXPECT_EQ(f.app->modals.attach_ticket_input, "");
             EXPECT_TRUE(f.app->question_open());
         }},
        {CommandId::PickTicket,
         {{Route::Palette, "Opened Ruckle — confirm Link on a ticket."}},
         [](Fixture& f) {
             f.app->load_note("n1");
             // Replaces the real opener, so no browser starts and the address can be looked at.
             // Capturing the fixture by reference is fine since it outlives the command.
             f.app->url_opener = [&f](const std::string& url) { f.opened_urls.push_back(url); };
         },
         [](Fixture& f) {
             ASSERT_EQ(f.opened_urls.size(), 1u);
             EXPECT_NE(f.opened_urls[0].find("n1"), std::string::npos) << f.opened_urls[0];
         }},
        {CommandId::Find,
         {{Route::Shortcut, std::nullopt}},
         open_n1,
         [](Fixture& f) {
             EXPECT_TRUE(f.app->find_state.open);
             EXPECT_TRUE(f.app->find_state.focus);
             EXPECT_FALSE(f.app->switches.focus_editor_request) << "the find field takes the keyboard";
         }},
        {CommandId::Settings,
         {{Route::TitleBar, std::nullopt}},
         open_n1,
         [](Fixture& f) { EXPECT_TRUE(f.app->settings_window.settings_open); }},
        // The folder pickers are answered with Cancel: asked once, nothing changes.
        {CommandId::OpenVault,
         {{Route::TitleBar, std::nullopt}},
         open_n1,
         [](Fixture& f) {
             // Exactly one entry and no title: the picker was asked once, and its Cancel left the
             // vault as it was.
             EXPECT_EQ(f.dialogs->titles, (std::vector<std::optional<std::string>>{std::nullopt}));
             EXPECT_EQ(f.app->vault.root, f.v.root);
         }},
        {CommandId::NewVault,
         {{Route::TitleBar, std::nullopt}},
         open_n1,
         [](Fixture& f) {
             EXPECT_EQ(f.dialogs->titles, (std::vector<std::optional<std::string>>{"Create new vault"}));
             EXPECT_EQ(f.app->vault.root, f.v.root);
         }},
        {CommandId::ImportObsidian,
         {{Route::TitleBar, std::nullopt}},
         open_n1,
         [](Fixture& f) {
             EXPECT_EQ(f.dialogs->titles.size(), 1u);
             EXPECT_EQ(f.app->note_summaries.size(), 3u);
         }},
        {CommandId::ImportMarkdownFolder,
         {{Route::TitleBar, std::nullopt}},
         open_n1,
         [](Fixture& f) {
             EXPECT_EQ(f.dialogs->titles.size(), 1u);
             EXPECT_EQ(f.app->note_summaries.size(), 3u);
         }},
        // Without an update found there is nothing to install: the command does nothing.
        {CommandId::InstallUpdate,
         {{Route::TitleBar, std::nullopt}},
         open_n1,
         [](Fixture& f) { EXPECT_FALSE(f.app->available_update); }},
    };
    // Ties the cases to the real table: a command added there without a row here makes this fail.
    // Only the id is looked for, so the routes of a command still have to be listed by hand.
    for (const CommandEntry& entry : command_table())
        EXPECT_TRUE(std::any_of(cases.begin(), cases.end(), [&](const Case& c) { return c.command == entry.id; }))
            << entry.name << " has no row";
    for (const Case& c : cases) {
        for (const Via& via : c.routes) {
            SCOPED_TRACE(std::string(command_entry(c.command).name) + " from route " + std::to_string(static_cast<int>(via.route)));
            // Built anew for each route and not just for each command, as the first route has
            // already made the change that the next one has to make.
            Fixture f;
            headless::Host host;  // the clipboard
            c.setup(f);
            // Set after the setup, so the checks see only what the command itself does: a status
            // still reading "before" was not touched, and a focus request still false was not
            // raised.
            f.app->status = "before";
            f.app->switches.focus_editor_request = false;
            const std::string note = f.app->open_note.id.value_or("");
            switch (via.route) {
                case Route::TitleBar: f.app->dispatch_titlebar(title(c.command), {}); break;
                case Route::Palette:
                    ASSERT_TRUE(palette_rows::command_info(c.command)) << "the palette lists it";
                    run_palette_command(*f.app, c.command);
                    break;
                case Route::Shortcut:
                // Shortcuts are run through run_command with the route named in the call, which is
                // how the command learns where it came from. No row of the table uses SidePanel;
                // it would take the same way.
                case Route::SidePanel: f.app->run_command(c.command, CommandCall{via.route, {}}); break;
                case Route::Sidebar:
                    // The sidebar has action types of its own in place of command ids, so the
                    // three commands that have a sidebar route are translated by hand. A new
                    // sidebar row in the table fails below until it gets a translation here.
                    if (c.command == CommandId::NewNote) f.app->dispatch_sidebar(SA::NewNote{}, f.app->note_summaries);
                    else if (c.command == CommandId::DeleteNote) f.app->dispatch_sidebar(SA::DeleteNote{note}, f.app->note_summaries);
                    else if (c.command == CommandId::MoveToFolder) f.app->dispatch_sidebar(SA::MoveNotePrompt{note}, f.app->note_summaries);
                    else FAIL() << "no sidebar route";
                    break;
            }
            EXPECT_EQ(f.app->status, via.status.value_or("before"));
            c.check(f);
        }
    }
}

// ---- Title bar ---------------------------------------------------------------------------------

TEST(TitlebarDispatch, VaultsAndImportsThroughTheFolderPicker) {
    Fixture f;
    quillery_test::TempVault other;
    other.add("o1", "Other vault note", "x");
    const fs::path source = f.v.home.path() / "md-source";
    quillery_test::write_bytes(source / "Alpha.md", "# Alpha\nSee [[Beta]].\n");
    quillery_test::write_bytes(source / "sub/Beta.md", "beta text\n");

    // Two answers for two commands: the Obsidian import gets the Cancel, the Markdown import the
    // folder.
    f.dialogs->answers = {std::nullopt, source};
    f.app->status = "before";
    f.app->dispatch_titlebar(title(CommandId::ImportObsidian), {});
    EXPECT_EQ(f.app->status, "before") << "a cancelled picker does nothing";
    f.app->dispatch_titlebar(title(CommandId::ImportMarkdownFolder), {});
    // Files in subfolders are imported too, so sub/Beta.md counts and the total is two. With the
    // fixture's three notes this makes the five checked next.
    EXPECT_EQ(f.app->status, "Imported 2, updated 0, skipped 0 (attachments: 0).");
    EXPECT_EQ(f.app->note_summaries.size(), 5u);

    f.dialogs->answers = {other.root};
    f.app->dispatch_titlebar(title(CommandId::OpenVault), {});
    EXPECT_EQ(f.app->vault.root, other.root);
    EXPECT_EQ(f.app->status, "Switched vault: " + other.root.string());

    const fs::path fresh = f.v.home.path() / "fresh";
    f.dialogs->answers = {fresh};
    f.app->dispatch_titlebar(title(CommandId::NewVault), {});
    EXPECT_EQ(f.dialogs->titles.back(), "Create new vault");
    EXPECT_EQ(f.app->vault.root, fresh);
    // Being switched to is not all: the new vault must also be entered in the list of known vaults
    // in the settings.
    EXPECT_TRUE(std::any_of(f.app->settings.vaults.begin(), f.app->settings.vaults.end(),
                            [&](const auto& e) { return e.path == fresh.string(); }));

    fs::create_directories(f.v.home.path() / "obs/.obsidian");
    quillery_test::write_bytes(f.v.home.path() / "obs/a.md", "x");
    f.dialogs->answers = {f.v.home.path() / "obs"};
    f.app->dispatch_titlebar(title(CommandId::NewVault), {});
    // Creating is refused because of the .obsidian folder, the same rule as in CreateVaultAt, and
    // the app stays on the vault it had.
    EXPECT_EQ(f.app->status, create_vault::kFolderHasContent);
    EXPECT_EQ(f.app->vault.root, fresh);

    quillery_core::vault_library::Library library{{"id", "Main", f.v.root.string(), false, std::nullopt}};
    // The library has one entry, so 1 is the first index outside it. Such an index can come from a
    // menu row drawn before the list got shorter.
    f.app->dispatch_titlebar(vault_row(1), library);
    EXPECT_EQ(f.app->vault.root, fresh) << "an index past the list does nothing";
    f.app->dispatch_titlebar(vault_row(0), library);
    EXPECT_EQ(f.app->vault.root, f.v.root);
}

// ---- Sidebar -----------------------------------------------------------------------------------

TEST(SidebarDispatch, FoldersSelectionAndTemplates) {
    Fixture f;
    // A reference to the app's own list, so it follows along when a dispatch refreshes the list.
    // The range selection further down works on a copy, to keep the order fixed.
    const auto& shown = f.app->note_summaries;
    f.app->dispatch_sidebar(SA::NewSubfolder{"Projects"}, shown);
    ASSERT_TRUE(f.app->sidebar_values.new_folder_row);
    f.app->sidebar_values.new_folder_row->name = "a/b";
    f.app->dispatch_sidebar(SA::CommitPendingFolder{}, shown);
    EXPECT_EQ(f.app->status, "Enter a single folder name (no slashes).");
    EXPECT_FALSE(f.app->sidebar_values.new_folder_row) << "a refused name ends the row";
    f.app->dispatch_sidebar(SA::NewSubfolder{"Projects"}, shown);
    // Committed without an edit of the name, so the fallback name from the folder rules is used,
    // below the parent the row was opened on.
    f.app->dispatch_sidebar(SA::CommitPendingFolder{}, shown);
    EXPECT_EQ(f.app->status, "Created folder Projects/Untitled Folder.");
    EXPECT_TRUE(fs::is_directory(f.v.root / "notes/Projects/Untitled Folder"));

    f.app->dispatch_sidebar(SA::MoveFolder{"Projects", "Projects/Deep"}, shown);
    EXPECT_EQ(f.app->status, "Cannot move a folder into itself.");

    // Selected first, to show that deleting a folder also drops a selection that points to it; new
    // notes would otherwise still be aimed at the deleted path.
    f.app->sidebar_values.selected_folder = "Projects/Untitled Folder";
    f.app->dispatch_sidebar(SA::DeleteFolder{"Projects/Untitled Folder"}, shown);
    EXPECT_EQ(f.app->status, "Deleted folder Projects/Untitled Folder.");
    EXPECT_FALSE(f.app->sidebar_values.selected_folder);
    // Only empty folders can be deleted. Projects still holds n2 and n3, so the vault's refusal
    // appears as the status and nothing is removed.
    f.app->dispatch_sidebar(SA::DeleteFolder{"Projects"}, shown);
    EXPECT_EQ(f.app->status, "folder is not empty (contains notes)");

    f.app->dispatch_sidebar(SA::SetFolderTemplate{"Projects", "runbook"}, shown);
    EXPECT_EQ(f.app->status, "Default template for Projects: Runbook");
    // Choosing Blank is the same as having no default, so the entry is cleared and the status says
    // so.
    f.app->dispatch_sidebar(SA::SetFolderTemplate{"Projects", "blank"}, shown);
    EXPECT_EQ(f.app->status, "Default template cleared for Projects");

    // Range selection in the order of the shown list, from no anchor.
    const std::vector<quillery_core::NoteSummary> list = f.app->note_summaries;
    // With no anchor to start from, the range is just the clicked note, which becomes the anchor
    // for the next one.
    f.app->dispatch_sidebar(SA::SelectRange{list[2].id}, list);
    EXPECT_EQ(f.app->sidebar_values.selection, std::set<std::string>{list[2].id});
    // The range runs from the anchor at position 2 up to position 0, so it works upwards too and
    // takes in the note between them: three in all.
    f.app->dispatch_sidebar(SA::SelectRange{list[0].id}, list);
    EXPECT_EQ(f.app->sidebar_values.selection.size(), 3u);
    // The note was part of the range, so toggling takes it out again and two are left.
    f.app->dispatch_sidebar(SA::ToggleSelect{list[1].id}, list);
    EXPECT_EQ(f.app->sidebar_values.selection.size(), 2u);
    f.app->dispatch_sidebar(SA::OpenNote{list[1].id}, list);
    EXPECT_TRUE(f.app->sidebar_values.selection.empty());
    EXPECT_EQ(f.app->open_note.id, list[1].id);
}

// ---- Drawn: the palette and the modals ---------------------------------------------------------

TEST(PaletteView, TypingBeforeAClickLandsFirstAndEnterRunsTheSelectedRow) {
    headless::Host host;
    theme::apply(host.context());
    const std::vector<templates::Template> tmpls = templates::builtin_templates();
    std::vector<quillery_core::NoteHit> hits;
    std::string query;
    size_t selected = 0;
    bool focus = true;
    palette::PaletteOutcome out;
    auto draw = [&] {
        // Place and size are fixed so that the same screen point lies on the same row in each
        // frame; the click below uses hard-coded coordinates.
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(520, 600));
        ImGui::Begin("Command Palette");
        out = palette::show_palette(query, hits, tmpls, selected, focus);
        ImGui::End();
    };
    host.frame(draw);
    EXPECT_FALSE(focus) << "the request is taken";
    host.frame(draw);

    // A point inside the first row, found by clicking it alone.
    const ImVec2 row(200, 190);
    auto click = [&] {
        host.mouse_move(row);
        host.mouse_button(0, true);
        host.frame(draw);
        // The outcome is that of a single frame and the next frame overwrites it. The click may be
        // reported on the press or on the release, so the press is kept and used if the release
        // says nothing.
        const palette::PaletteOutcome pressed = out;
        host.mouse_button(0, false);
        host.frame(draw);
        return out.kind != palette::PaletteOutcome::Kind::None ? out : pressed;
    };
    EXPECT_EQ(click().kind, palette::PaletteOutcome::Kind::NewFromTemplate);
    // The click took the keyboard away from the query field, so the focus is asked for again
    // before the next typing.
    focus = true;
    host.frame(draw);
    host.frame(draw);
    // The same click right after a typed character, before a frame: the typing lands first, then
    // the click acts on the rows of the query as typed.
    host.mouse_move(row);
    host.type("g");
    // The character, the press and the release are all waiting before a single frame is drawn. The
    // first frame reports the changed query, and the click is worked off in the two frames after
    // it, on rows that already fit "g".
    host.mouse_button(0, true);
    host.mouse_button(0, false);
    host.frame(draw);
    EXPECT_EQ(out.kind, palette::PaletteOutcome::Kind::QueryChanged);
    EXPECT_EQ(query, "g");
    host.frame(draw);
    host.frame(draw);
    EXPECT_NE(out.kind, palette::PaletteOutcome::Kind::None);
    EXPECT_EQ(query, "g");
    focus = true;
    host.frame(draw);
    host.frame(draw);
    host.type("raph");
    host.frame(draw);
    EXPECT_EQ(out.kind, palette::PaletteOutcome::Kind::QueryChanged);
    // Far past the end, as may happen when the list shrinks under a selection made on a longer
    // one. "graph" leaves one row, so Enter must act on row 0 and not on a row that is gone.
    selected = 7;
    host.key(GLFW_KEY_ENTER, true);
    host.frame(draw);
    host.key(GLFW_KEY_ENTER, false);
    EXPECT_EQ(selected, 0u) << "clamped to the one row";
    EXPECT_EQ(out.kind, palette::PaletteOutcome::Kind::RunCommand);
    EXPECT_EQ(out.command, CommandId::ToggleLinkGraph);
}

TEST(Modals, CentredAndEnterOrEscapeAnswer) {
    headless::Host host;
    theme::apply(host.context());
    std::string text = "RUK-1";
    dialogs::Choice choice = dialogs::Choice::None;
    auto attach = [&] { choice = dialogs::show_attach_ticket_modal(text); };
    host.frame(attach);
    // The window sizes itself to its content and knows that size only after it was drawn once, so
    // the position is checked after the second frame.
    host.frame(attach);
    ImGuiWindow* w = ImGui::FindWindowByName("Attach ticket###attach_ticket");
    ASSERT_NE(w, nullptr);
    // The point (550, 360) is the middle of an area of 1100 by 720. One pixel of tolerance allows
    // for positions rounded to whole pixels.
    EXPECT_NEAR(w->Pos.x + w->Size.x / 2, 550, 1);
    EXPECT_NEAR(w->Pos.y + w->Size.y / 2, 360, 1);
    EXPECT_EQ(choice, dialogs::Choice::None);
    host.type("2");
    host.frame(attach);
    EXPECT_EQ(text, "2") << "the field has the keyboard from the start, its text selected";
    host.key(GLFW_KEY_ENTER, true);
    host.frame(attach);
    host.key(GLFW_KEY_ENTER, false);
    EXPECT_EQ(choice, dialogs::Choice::Confirm);

    auto unsaved = [&] { choice = dialogs::show_unsaved_dialog(); };
    // One frame lets the dialog appear before Escape is pressed. Escape counts as Cancel, the
    // answer that changes nothing.
    host.frame(unsaved);
    host.key(GLFW_KEY_ESCAPE, true);
    host.frame(unsaved);
    host.key(GLFW_KEY_ESCAPE, false);
    EXPECT_EQ(choice, dialogs::Choice::Cancel);

    std::string folder = "x";
    auto move = [&] { choice = dialogs::show_move_folder_modal(folder, {"Archive", "Projects"}); };
    host.frame(move);
    host.frame(move);
    ImGuiWindow* m = ImGui::FindWindowByName("Move to folder###move_to_folder");
    ASSERT_NE(m, nullptr);
    EXPECT_NEAR(m->Pos.x + m->Size.x / 2, 550, 1);
}

// ---- The palette window and the title bar's imports, as the frame runs them --------------------

TEST(PaletteWindow, EnterOnACommandTogglesTheLinkGraphAndOnANoteOpensIt) {
    Fixture f;
    headless::Host host;
    theme::apply(host.context());
    auto frame = [&] { palette_frame(*f.app); };
    // Presses and releases Enter over two frames, so the second frame also shows whether anything
    // still happens after the palette has acted.
    auto enter = [&] {
        host.key(GLFW_KEY_ENTER, true);
        host.frame(frame);
        host.key(GLFW_KEY_ENTER, false);
        host.frame(frame);
    };
    f.app->palette.palette_open = true;
    f.app->palette.palette_query = "graph";
    f.app->refresh_palette_hits();
    // The search runs on a worker. Without the wait Enter could arrive before the hits and be held
    // back, which is a behaviour with a test of its own further down.
    EXPECT_TRUE(f.app->palette.search->wait_idle(quillery_test::wait_limit()));
    host.frame(frame);
    enter();
    EXPECT_TRUE(f.app->switches.graph_page_open);
    EXPECT_EQ(f.app->status, "Link graph");
    EXPECT_FALSE(f.app->palette.palette_open);
    EXPECT_FALSE(f.app->switches.focus_editor_request) << "the graph canvas has the keyboard, not the editor";

    // Opening a note from the palette closes the graph page; unsaved changes are asked about.
    f.open_dirty("n1");
    f.app->palette.palette_open = true;
    f.app->palette.palette_query = "Third";
    f.app->refresh_palette_hits();
    EXPECT_TRUE(f.app->palette.search->wait_idle(quillery_test::wait_limit()));
    f.app->switches.graph_page_open = true;
    host.frame(frame);
    enter();
    EXPECT_FALSE(f.app->switches.graph_page_open);
    // n1 has unsaved text, so n3 is not opened at once: the question carries its id and n1 stays
    // open until there is an answer. The graph page is closed already at this point.
    ASSERT_TRUE(f.app->questions.pending_question);
    EXPECT_EQ(f.app->questions.pending_question->note_id, "n3");
    EXPECT_EQ(f.app->open_note.id, "n1");

    // Escape closes the palette.
    f.app->palette.palette_open = true;
    host.frame(frame);
    host.key(GLFW_KEY_ESCAPE, true);
    host.frame(frame);
    host.key(GLFW_KEY_ESCAPE, false);
    EXPECT_FALSE(f.app->palette.palette_open);
}

TEST(TitlebarDispatch, ScriptedDialogAnswersTheImport) {
    Fixture f;
    const fs::path source = f.v.home.path() / "obsidian";
    fs::create_directories(source / ".obsidian");
    quillery_test::write_bytes(source / "Idea.md", "An idea linking [[Plan]].\n");
    quillery_test::write_bytes(source / "Plan.md", "The plan.\n");
    // Not a note, but it is counted: it is the one attachment in the status below, next to the two
    // imported notes.
    quillery_test::write_bytes(source / "diagram.png", "png");
    const fs::path script = f.v.home.path() / "dialogs.txt";
    quillery_test::write_bytes(script, source.string() + "\n");
    ::setenv(file_dialogs::kScriptEnv, script.c_str(), 1);
    // Takes the place of the fixture's list dialogs, so this case goes through the same
    // environment switch that the running program reads.
    f.app->file_dialogs = file_dialogs::from_environment();
    ::unsetenv(file_dialogs::kScriptEnv);

    f.app->dispatch_titlebar(title(CommandId::ImportObsidian), {});
    EXPECT_EQ(f.app->status, "Imported 2, updated 0, skipped 0 (attachments: 1).");
    std::vector<std::string> titles;
    for (const auto& row : f.app->note_summaries) titles.push_back(row.title);
    // The files have no heading, so the titles come from the file names. They are searched for and
    // not compared by position, as the order of the list is not the subject here.
    EXPECT_NE(std::find(titles.begin(), titles.end(), "Idea"), titles.end());
    EXPECT_NE(std::find(titles.begin(), titles.end(), "Plan"), titles.end());
    // The script has no second line: the next picker is a Cancel and changes nothing.
    f.app->dispatch_titlebar(title(CommandId::OpenVault), {});
    EXPECT_EQ(f.app->vault.root, f.v.root);
}

// ---- Completion --------------------------------------------------------------------------------

TEST(Completion, AcceptingAWikiRowClosesTheLinkOnceAndACreateRowThatFailsInsertsNothing) {
    using completion::CompletionOutcome;
    Fixture f;
    headless::Host host;
    f.app->load_note("n1");
    // Hands over an accepted row the way the completion popup would. The range covers the typed
    // part after "[[" and excludes the brackets: in "see [[Sec" it is 6 to 9. The text is set anew
    // on each call, so one call does not depend on what the last inserted.
    auto accept = [&](std::string body, size_t start, size_t end, completion::CompletionItem item) {
        f.app->open_note.editor->text = std::move(body);
        f.app->open_note.editor->sync_edit_to_rope();
        CompletionOutcome outcome;
        outcome.type = CompletionOutcome::Type::Accepted;
        outcome.item = std::move(item);
        outcome.range = {start, end};
        outcome.kind = completion::CompletionKind::WikiLink;
        f.app->handle_completion_outcome(outcome);
    };
    completion::CompletionItem second{"n2", "Second note", "Second note", std::nullopt,
                                            completion::CompletionItemKind::Note, ""};
    accept("see [[Sec", 6, 9, second);
    EXPECT_EQ(f.app->open_note.editor->text, "see [[Second note]]");
    // The closing brackets were missing and are added, and the caret goes behind them: 4 for "see
    // ", 2 for "[[", 11 for the title and 2 for "]]" make 19.
    EXPECT_EQ(f.app->open_note.pending_editor_selection, std::make_pair(size_t{19}, size_t{19}));
    accept("see [[Sec]] after", 6, 9, second);
    EXPECT_EQ(f.app->open_note.editor->text, "see [[Second note]] after");
    // The brackets were there already and are not doubled. The caret stops at the end of the
    // title, at 4 + 2 + 11 = 17, in front of them.
    EXPECT_EQ(f.app->open_note.pending_editor_selection, std::make_pair(size_t{17}, size_t{17}));
    EXPECT_TRUE(f.app->open_note.first_unsaved_edit_at);

    // The folder of the open note cannot take a file: nothing is created, nothing inserted.
    completion::CompletionItem create{"", "Create", "Brand new", std::nullopt,
                                            completion::CompletionItemKind::CreateNote, "Brand new"};
    f.app->sidebar_values.selected_folder.reset();
    // A plain file with the name of the target folder, so creating the folder, and the note inside
    // it, has to fail.
    quillery_test::write_bytes(f.v.root / "notes" / "blocker", "a file where a folder would go");
    f.app->load_note("n1");
    // Without an open note id the selected folder decides where a new note goes; the folder of n1
    // would otherwise win and the creation would succeed.
    f.app->open_note.id.reset();
    f.app->sidebar_values.selected_folder = "blocker";
    accept("x [[Bra", 4, 7, create);
    // The link must not be completed when its note could not be made, since it would then point to
    // nothing. The user finds the typed text unchanged and a reason in the status.
    EXPECT_EQ(f.app->open_note.editor->text, "x [[Bra");
    EXPECT_FALSE(f.app->status.empty());
    f.app->sidebar_values.selected_folder.reset();
    // The same call with the blocked folder no longer selected. It shows that the refusal came
    // from the folder and not from the row or the range.
    accept("x [[Bra", 4, 7, create);
    EXPECT_EQ(f.app->status, "Created note \"Brand new\" in vault root");
    EXPECT_EQ(f.app->open_note.editor->text, "x [[Brand new]]");
}

// While the hits of the query as typed are on their way, Enter is held and runs on them when they
// arrive; the frames in between neither wait nor act on the older hits.
TEST(PaletteWindow, EnterBeforeTheHitsArriveIsHeldAndRunsOnThem) {
    Fixture f;
    headless::Host host;
    theme::apply(host.context());
    auto frame = [&] { palette_frame(*f.app); };
    f.app->palette.palette_open = true;
    f.app->palette.palette_query = "Second";
    f.app->refresh_palette_hits();
    EXPECT_TRUE(f.app->palette.search->wait_idle(quillery_test::wait_limit()));
    host.frame(frame);
    // The worker's result reaches the palette when a frame is drawn, so the hits are looked at
    // after the frame and not right after the wait.
    ASSERT_EQ(f.app->palette.palette_hits.size(), 1u);
    EXPECT_EQ(f.app->palette.palette_hits[0].id, "n2");

    // A job that keeps the worker busy until released, then the query as typed behind it.
    std::promise<void> release;
    // A shared future can be copied, and so can the job that captures it; a plain future would
    // make the lambda move-only.
    std::shared_future<void> gate = release.get_future().share();
    std::promise<void> holding;
    f.app->palette.search->submit([gate, &holding](query_runner::Connection) {
        holding.set_value();
        gate.wait();
        return std::vector<quillery_core::NoteHit>{};
    });
    // Waits until the worker is really inside the job. Only then is it certain that the next query
    // has to wait behind it and that its hits are pending when Enter is pressed.
    holding.get_future().wait();
    f.app->palette.palette_query = "Third";
    f.app->refresh_palette_hits();
    ASSERT_TRUE(f.app->palette_hits_pending());

    host.key(GLFW_KEY_ENTER, true);
    host.frame(frame);
    host.key(GLFW_KEY_ENTER, false);
    host.frame(frame);
    EXPECT_TRUE(f.app->palette.palette_open) << "the older hits (Second note) are not acted on";
    EXPECT_FALSE(f.app->open_note.id);
    // Enter is remembered as the row it was meant for, here the first, and not as the note shown
    // in that row, since the row will hold another note once the new hits are in.
    EXPECT_EQ(f.app->palette.pending_row, std::optional<size_t>(0));
    EXPECT_EQ(f.app->palette.palette_hits[0].id, "n2") << "the last hits stay shown meanwhile";

    // Lets the blocking job finish, after which the worker gets to the query for "Third". Waiting
    // for idle also ensures that the job no longer uses the local promise.
    release.set_value();
    EXPECT_TRUE(f.app->palette.search->wait_idle(quillery_test::wait_limit()));
    // One frame is enough and no key is pressed again: it takes in the new hits, runs the held
    // Enter on row 0, which is now n3, closes the palette and clears the held row, so it cannot
    // run twice.
    host.frame(frame);
    EXPECT_EQ(f.app->open_note.id, "n3");
    EXPECT_FALSE(f.app->palette.palette_open);
    EXPECT_FALSE(f.app->palette.pending_row);
}
