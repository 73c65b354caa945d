// The Settings window: its pure helpers, the draft's checks and edits, the template rows and the
// window's outcome in the main window.
#include <gtest/gtest.h>

// The request tables name only the member each case sets; the rest keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <nlohmann/json.hpp>

#include "app_handles.hpp"
#include "headless.hpp"
#include "settings_form.hpp"
#include "settings_draft.hpp"
#include "settings_window.hpp"
#include "temp_home.hpp"
#include "templates.hpp"
#include "vault_fixture.hpp"
#include "quillery_core/config.hpp"
#include "quillery_core/vault.hpp"

using namespace ulvo_quillery;
using namespace ulvo_quillery::settings_panel;
using namespace ulvo_quillery::settings_form;
namespace fs = std::filesystem;

namespace {

// Builds the text of a template file: front matter between two --- lines, then a one-line body.
// The tags argument is pasted in as YAML, so it has to be a list in brackets such as "[term]".
std::string template_file(const std::string& id, const std::string& title, const std::string& tags = "[]") {
    return "---\nid: " + id + "\ntitle: " + title + "\ntags: " + tags +
           "\nmetas: {}\nupdated: 2025-01-01T00:00:00+00:00\n---\nbody\n";
}

}  // namespace

// The limit n counts characters and includes the ellipsis, and it is the end of the path that
// survives, where paths in one folder differ.
TEST(SettingsForm, TruncatePath) {
    struct Case {
        std::string text;
        size_t n;
        std::string want;
    };
    const std::string long_path = "/home/someone/Documents/vaults/work/projects/2025/alpha";  // 55 characters
    // At exactly 48 characters the text stays whole; at 55 the ellipsis and the last 47 make 48.
    // "/ä/ö/ü/ß" has 8 characters in 12 bytes, and a limit of 4 leaves the ellipsis and the last
    // three. A limit of 0 still gives the ellipsis, so there the result is longer than n.
    const Case cases[] = {
        {"", 48, ""},
        {"/short", 48, "/short"},
        {long_path.substr(0, 48), 48, long_path.substr(0, 48)},
        {long_path, 48, "…" + long_path.substr(long_path.size() - 47)},
        {"/ä/ö/ü/ß", 4, "…ü/ß"},  // counted in characters, not bytes
        {"abc", 1, "…"},
        {"abc", 0, "…"},
        {"abc", 3, "abc"},
    };
    for (const Case& c : cases) EXPECT_EQ(truncate_path(c.text, c.n), c.want) << c.text << " " << c.n;
}

TEST(SettingsForm, SnippetIsValidJsonForEveryPath) {
    // The whole text is compared, so a change of indent, key order or the final newline fails
    // here.
    EXPECT_EQ(cursor_mcp_snippet("/opt/uq/ulvo-quillery-mcp"),
              "{\n  \"mcpServers\": {\n    \"ulvo-quillery\": {\n      \"command\": \"/opt/uq/ulvo-quillery-mcp\",\n"
              "      \"args\": []\n    }\n  }\n}\n");
    // JSON doubles each backslash, and C++ doubles it again in this literal. The quotes in the
    // searched text make sure the value is matched from start to end.
    EXPECT_NE(cursor_mcp_snippet("C:\\Tools\\ulvo-quillery-mcp").find("\"C:\\\\Tools\\\\ulvo-quillery-mcp\""),
              std::string::npos);
    // Characters that JSON must escape: backslash, quote, tab, newline and a control byte. The
    // last path has a letter outside ASCII.
    const std::string paths[] = {"/opt/uq/ulvo-quillery-mcp", "C:\\Tools\\ulvo-quillery-mcp",
                                 "/home/a \"quoted\" dir/ulvo-quillery-mcp", std::string("/tmp/tab\there\nline\x01/mcp"),
                                 "/home/jürgen/mcp"};
    for (const std::string& path : paths) {
        const std::string snippet = cursor_mcp_snippet(path);
        // An ASSERT, because the parse on the next line throws on invalid JSON.
        ASSERT_TRUE(nlohmann::json::accept(snippet)) << snippet;
        // Parsing gives back the very path that went in, which shows that the escaping neither
        // loses nor adds a character.
        EXPECT_EQ(nlohmann::json::parse(snippet)["mcpServers"]["ulvo-quillery"]["command"], path);
        EXPECT_EQ(snippet.back(), '\n');
    }
    // Bytes that are not UTF-8 still give valid JSON.
    EXPECT_TRUE(nlohmann::json::accept(cursor_mcp_snippet("/tmp/\xff/mcp")));
}

// The rows also fix which message wins. Being disabled hides the other problems, as the first row
// has a differing vault and no sidecar and mentions neither. When enabled, a differing vault is
// named before a missing sidecar: the third row has both and reports the vault.
TEST(SettingsForm, McpStatusLines) {
    struct Case {
        // Filled by position in the rows below: enabled, mcp.json present, vaults differ, sidecar
        // found. Reordering the members would change the meaning of the rows without a compile
        // error.
        McpFacts facts;
        const char* want;
    };
    const Case cases[] = {
        {{false, false, true, false}, "Disabled (mcp.json not created yet — Save or Sync to create)"},
        {{false, true, true, true}, "Disabled"},
        {{true, false, true, false}, "Enabled — MCP vault differs from GUI vault (Sync recommended)"},
        {{true, true, false, false}, "Enabled — sidecar binary not found (build/install ulvo-quillery-mcp beside Quillery)"},
        {{true, true, false, true}, "Enabled — ready"},
    };
    for (const Case& c : cases) EXPECT_EQ(mcp_status_line(c.facts), c.want);
}

TEST(SettingsDraft, FromSettingsAndStatusFollowTheFields) {
    quillery_test::TempHome home;
    AppSettings settings;
    settings.vault_path = "~/v";
    SettingsDraft draft = SettingsDraft::from_settings(settings);
    // No mcp.json exists in the fresh home, so the draft takes the MCP vault from the GUI's own
    // setting and starts disabled.
    EXPECT_EQ(draft.mcp_vault_path, "~/v");
    EXPECT_FALSE(draft.mcp_enabled);
    EXPECT_EQ(draft.mcp_status, "Disabled (mcp.json not created yet — Save or Sync to create)");
    EXPECT_EQ(draft.sidecar_path, sidecar_path_for(running_executable()));
    // The sidecar is looked for under its own name in the program's folder. When the program's
    // path is unknown or has no folder part, the bare name is left.
    EXPECT_EQ(sidecar_path_for(fs::path("/opt/uq/ulvo-quillery")), "/opt/uq/ulvo-quillery-mcp");
    EXPECT_EQ(sidecar_path_for(std::nullopt), "ulvo-quillery-mcp");
    EXPECT_EQ(sidecar_path_for(fs::path("ulvo-quillery")), "ulvo-quillery-mcp");

    // Sync with blanks around the path writes the trimmed text.
    draft.vault_path = "  ~/v  ";
    draft.mcp_enabled = true;
    // Sync updates both the draft's copy of the MCP path and the file; the file is loaded again
    // below to show that it was written. The path is trimmed but its "~" is not expanded.
    sync_vault_to_mcp(draft);
    EXPECT_EQ(draft.mcp_vault_path, "~/v");
    EXPECT_EQ(draft.status, "Synced GUI vault into mcp.json.");
    EXPECT_EQ(quillery_core::config::load_mcp_config().vault_path, "~/v");

    // "~" on one side and the full path on the other are the same folder.
    draft.vault_path = (home.path() / "v").string();
    // An empty file is enough here: the status asks whether the sidecar is there and does not run
    // it.
    quillery_test::write_bytes(home.path() / "bin" / "ulvo-quillery-mcp", "");
    draft.sidecar_path = (home.path() / "bin" / "ulvo-quillery-mcp").string();
    // The status is stored text, so a changed field shows in it only after a refresh.
    draft.refresh_mcp_status();
    EXPECT_EQ(draft.mcp_status, "Enabled — ready");
    // The sync above has created mcp.json, so this time the text is the plain "Disabled" without
    // the hint about a missing file.
    draft.mcp_enabled = false;
    draft.refresh_mcp_status();
    EXPECT_EQ(draft.mcp_status, "Disabled");
}

// The vault is checked before the hotkey, and the first failure is the one reported. Several rows
// pair a bad vault with an empty hotkey and still expect the vault's message.
TEST(SettingsDraft, SaveChecksInOrder) {
    quillery_test::TempHome home;
    quillery_core::Vault::create(home.path() / "vault");
    fs::create_directories(home.path() / "plain");
    // A folder sits where the index database belongs. The marker folder exists, so this passes as
    // a vault by its looks and fails only when it is opened.
    fs::create_directories(home.path() / "broken" / ".ulvo-quillery" / "index.db");
    const std::string h = home.path().string();
    struct Case {
        // The want_error text is only the start of the message, since "Cannot open vault: " is
        // followed by a reason the test does not fix.
        std::string vault_path, hotkey, want_error;
    };
    // A path typed with "~" is reported in full: "~/plain" comes back under the home folder's
    // path.
    const Case cases[] = {
        {"", "Ctrl+Shift+A", "Vault path is required."},
        {"   ", "", "Vault path is required."},
        {h + "/missing", "", "Path does not exist: " + h + "/missing"},
        {"~/plain", "", "Not a Ulvo vault (missing .ulvo-quillery): " + h + "/plain"},
        {h + "/broken", "", "Cannot open vault: "},
        {"~/vault", "  ", "Invalid hotkey. Use modifiers + key, e.g. Ctrl+Shift+A."},
        {"~/vault", "Ctrl+Shift", "Invalid hotkey. Use modifiers + key, e.g. Ctrl+Shift+A."},
    };
    for (const Case& c : cases) {
        SettingsDraft draft;
        draft.vault_path = c.vault_path;
        draft.global_hotkey = c.hotkey;
        // A failed check sets the error but has to leave an earlier status text as it was.
        draft.status = "kept";
        SettingsAction action;
        save_check(draft, action);
        EXPECT_EQ(action.kind, SettingsAction::Kind::None) << c.vault_path;
        // An ASSERT, because the next line reads the error's text.
        ASSERT_TRUE(draft.error) << c.vault_path;
        // rfind with position 0 can match only at the start, so a result of 0 means that the
        // message begins with want_error.
        EXPECT_EQ(draft.error->rfind(c.want_error, 0), 0u) << *draft.error;
        EXPECT_EQ(draft.status, "kept");
    }
    SettingsDraft draft;
    draft.vault_path = " ~/vault ";
    draft.global_hotkey = "Ctrl+Alt+K";
    // An error from an earlier try has to be gone after a check that passes.
    draft.error = "old";
    SettingsAction action;
    save_check(draft, action);
    ASSERT_EQ(action.kind, SettingsAction::Kind::Save);
    EXPECT_FALSE(draft.error);
    // The check trims and expands the path for its own use only; the action's draft keeps the
    // blanks and the "~", so whoever applies it has to resolve the path again.
    EXPECT_EQ(action.draft->vault_path, " ~/vault ") << "carried as typed";
}

// Requests are gathered while the rows are drawn and applied afterwards in one call. Each case
// starts from the same two vaults, may change the draft first, and then looks at both the draft
// and the resulting action.
TEST(SettingsDraft, LibraryRequests) {
    using quillery_core::vault_library::VaultLibraryEntry;
    // A new draft for each case, so that a removal or a rename in one does not reach the next.
    // Alpha starts unpinned and Beta pinned, which gives both pin cases something to change.
    auto draft_with = [] {
        SettingsDraft d;
        d.vaults = {VaultLibraryEntry{"a", "Alpha", "~/a", false, std::nullopt},
                    VaultLibraryEntry{"b", "Beta", "/b", true, std::nullopt}};
        return d;
    };
    struct Case {
        const char* name;
        LibraryRequests requests;
        // May be null when a case needs no preparation; the loop tests it before the call.
        std::function<void(SettingsDraft&)> before;
        std::function<void(const SettingsDraft&, const SettingsAction&)> check;
    };
    const Case cases[] = {
        {"pin", {.pin = std::pair<std::string, bool>{"a", true}}, nullptr,
         [](const SettingsDraft& d, const SettingsAction& a) {
             EXPECT_TRUE(d.vaults[0].pinned);
             // Pinning only edits the draft. The kind None means that the main window is asked for
             // nothing.
             EXPECT_EQ(a.kind, SettingsAction::Kind::None);
         }},
        {"unpin", {.pin = std::pair<std::string, bool>{"b", false}}, nullptr,
         [](const SettingsDraft& d, const SettingsAction&) { EXPECT_FALSE(d.vaults[1].pinned); }},
        {"remove ends its rename", {.remove = std::string("a")},
         [](SettingsDraft& d) {
             // A rename is under way on the very vault that is removed. Left standing, its id
             // would name an entry that no longer exists.
             d.renaming_vault_id = "a";
             d.rename_label.assign(1, 'x');
         },
         [](const SettingsDraft& d, const SettingsAction&) {
             // The ASSERT leaves only this lambda, which is enough to keep vaults[0] below from
             // being read in an empty list.
             ASSERT_EQ(d.vaults.size(), 1u);
             EXPECT_EQ(d.vaults[0].id, "b");
             EXPECT_FALSE(d.renaming_vault_id);
             EXPECT_EQ(d.rename_label, "");
         }},
        {"rename start", {.rename_start = std::pair<std::string, std::string>{"b", "Beta"}},
         [](SettingsDraft& d) { d.renaming_vault_id = "a"; },
         [](const SettingsDraft& d, const SettingsAction&) {
             // Starting a rename on "b" replaces the one still open on "a", and the text field
             // begins with the label that came with the request.
             EXPECT_EQ(d.renaming_vault_id, "b");
             EXPECT_EQ(d.rename_label, "Beta");
         }},
        {"rename commit", {.rename_commit = true},
         [](SettingsDraft& d) {
             d.renaming_vault_id = "a";
             d.rename_label = "  Work  ";
         },
         [](const SettingsDraft& d, const SettingsAction&) {
             // The new label is stored without the blanks around it.
             EXPECT_EQ(d.vaults[0].label, "Work");
             EXPECT_FALSE(d.renaming_vault_id);
         }},
        {"rename to blanks keeps the label", {.rename_commit = true},
         [](SettingsDraft& d) {
             d.renaming_vault_id = "a";
             d.rename_label = "   ";
         },
         [](const SettingsDraft& d, const SettingsAction&) {
             // A label of blanks only is dropped, but the rename still ends and its text is
             // cleared, just as after a successful one.
             EXPECT_EQ(d.vaults[0].label, "Alpha");
             EXPECT_FALSE(d.renaming_vault_id);
             EXPECT_EQ(d.rename_label, "");
         }},
        {"rename cancel", {.rename_cancel = true},
         [](SettingsDraft& d) {
             d.renaming_vault_id = "a";
             d.rename_label = "Other";
         },
         [](const SettingsDraft& d, const SettingsAction&) {
             EXPECT_EQ(d.vaults[0].label, "Alpha");
             EXPECT_FALSE(d.renaming_vault_id);
         }},
        {"open", {.open = std::string("~/a")}, nullptr,
         [](const SettingsDraft& d, const SettingsAction& a) {
             // The path goes into the draft and into the action as the library holds it, with "~"
             // unexpanded.
             EXPECT_EQ(d.vault_path, "~/a");
             EXPECT_EQ(a.kind, SettingsAction::Kind::SwitchVault);
             EXPECT_EQ(a.text, "~/a");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SettingsDraft d = draft_with();
        if (c.before) c.before(d);
        SettingsAction action;
        apply_library_requests(d, c.requests, action);
        c.check(d, action);
    }
}

// Adding a folder changes only the draft, as add_existing_vault() is given no action to fill.
// Creating one also asks the main window to switch to it.
TEST(SettingsDraft, NewAndExistingVaults) {
    quillery_test::TempHome home;
    SettingsDraft draft;
    // Listed in its short form on purpose of the last add below, which passes the same folder by
    // its full path.
    draft.vaults.push_back({"x", "dup", "~/dup", false, std::nullopt});
    fs::create_directories(home.path() / "empty");
    fs::create_directories(home.path() / "dup");
    // A folder whose only content is a dot file, to tell an empty folder from one that merely
    // looks empty.
    quillery_test::write_bytes(home.path() / "hidden" / ".keep", "");

    // No folder was chosen: the call returns without a message.
    add_existing_vault(draft, std::nullopt);
    EXPECT_FALSE(draft.status);
    add_existing_vault(draft, home.path() / "empty");
    EXPECT_EQ(draft.status, "Added " + (home.path() / "empty").string() + " to library");
    // An empty folder is accepted by turning it into a vault, so the marker is there afterwards.
    EXPECT_TRUE(quillery_core::vault_library::path_looks_like_vault(home.path() / "empty"));
    EXPECT_EQ(draft.vaults.size(), 2u);
    // The dot file counts as content, so this folder is refused and not turned into a vault.
    add_existing_vault(draft, home.path() / "hidden");
    EXPECT_EQ(draft.error, "Not a Ulvo vault (missing .ulvo-quillery): " + (home.path() / "hidden").string());
    add_existing_vault(draft, home.path() / "missing");
    EXPECT_EQ(draft.error, "Path does not exist: " + (home.path() / "missing").string());
    // Paths are compared after "~" is expanded, so this one matches the entry "~/dup" and the
    // count stays at 2. The success also clears the error left by the missing folder.
    add_existing_vault(draft, home.path() / "dup");
    EXPECT_EQ(draft.status, "Added " + (home.path() / "dup").string() + " to library");
    EXPECT_EQ(draft.vaults.size(), 2u) << "listed as ~/dup already";
    EXPECT_FALSE(draft.error);

    SettingsAction action;
    // The folder "fresh" does not exist before; the call creates it, lists it as the third entry
    // and puts its full path into both the draft and the action.
    new_vault(draft, home.path() / "fresh", action);
    EXPECT_EQ(action.kind, SettingsAction::Kind::SwitchVault);
    EXPECT_EQ(action.text, (home.path() / "fresh").string());
    EXPECT_EQ(draft.vault_path, (home.path() / "fresh").string());
    EXPECT_EQ(draft.status, "Created vault at " + (home.path() / "fresh").string());
    EXPECT_EQ(draft.vaults.size(), 3u);
}

// Deleting takes two requests: the first only records which file is meant, the second confirms and
// removes it. The draft carries that state between calls, so the order of the steps in this test
// matters.
TEST(SettingsDraft, TemplateCreateAndDelete) {
    quillery_test::TempVault v;
    SettingsDraft draft;
    draft.vault_path = v.root.string();
    const fs::path dir = v.root / "templates";

    // Create: a built-in id fails and keeps the fields; a new one opens in the editor.
    draft.new_template_id = "runbook";
    draft.new_template_title = "Mine";
    SettingsAction action;
    apply_template_requests(draft, {.create = true}, action);
    EXPECT_TRUE(draft.error);
    // The fields survive the failure, so the user can correct the id without typing the title
    // again.
    EXPECT_EQ(draft.new_template_id, "runbook");
    EXPECT_EQ(action.kind, SettingsAction::Kind::None);
    // The id is cleaned for the file name: "Stand Up" becomes stand-up.md.
    draft.new_template_id = "Stand Up";
    apply_template_requests(draft, {.create = true}, action);
    EXPECT_FALSE(draft.error);
    EXPECT_EQ(action.kind, SettingsAction::Kind::EditTemplate);
    EXPECT_EQ(action.template_file, dir / "stand-up.md");
    EXPECT_EQ(draft.status, "Created " + (dir / "stand-up.md").string());
    // After a success both fields are emptied for the next template.
    EXPECT_EQ(draft.new_template_id, "");
    EXPECT_EQ(draft.new_template_title, "");

    // A file whose name is not the cleaned id is deleted by its own path.
    quillery_test::write_bytes(dir / "Meeting Notes.md", template_file("meeting", "Meeting"));
    const std::vector<templates::VaultTemplateFile> files = templates::list_vault_template_files(v.root);
    // The template created above and the one just written. The ASSERT guards the read of files[0].
    ASSERT_EQ(files.size(), 2u);
    const templates::VaultTemplateFile meeting = files[0];
    ASSERT_EQ(meeting.path, dir / "Meeting Notes.md");
    // The action still holds EditTemplate from the creation and has to be cleared, or the check
    // for TemplatesChanged would start from an old value.
    action = {};
    // The path and stem come from the listing. Cleaning the name "Meeting Notes" again would lead
    // to a different file.
    apply_template_requests(draft, {.delete_asked = PendingTemplateDelete{v.root, meeting.path, meeting.stem}}, action);
    ASSERT_TRUE(draft.pending_template_delete);
    apply_template_requests(draft, {.delete_confirmed = true}, action);
    EXPECT_FALSE(fs::exists(meeting.path));
    EXPECT_FALSE(draft.pending_template_delete);
    // The message names the file as it stands on disk, not the id "meeting" from its front matter.
    EXPECT_EQ(draft.status, "Deleted templates/Meeting Notes.md");
    EXPECT_EQ(action.kind, SettingsAction::Kind::TemplatesChanged);

    // A file removed meanwhile: the message, and the confirmation stays. Other actions win.
    const fs::path gone = dir / "stand-up.md";
    draft.pending_template_delete = PendingTemplateDelete{v.root, gone, "stand-up"};
    fs::remove(gone);
    action = {};
    // Two requests in one call: the delete fails and sets the error, while the open still sets its
    // action. The file x.md was never written, so the action is given without a look at the disk.
    apply_template_requests(draft, {.delete_confirmed = true, .open = dir / "x.md"}, action);
    EXPECT_EQ(draft.error, "Missing templates/stand-up.md");
    EXPECT_TRUE(draft.pending_template_delete);
    EXPECT_EQ(action.kind, SettingsAction::Kind::EditTemplate);
    // Cancelling is what ends a confirmation whose file has gone.
    apply_template_requests(draft, {.delete_cancelled = true}, action);
    EXPECT_FALSE(draft.pending_template_delete);

    // A name that is not UTF-8 is listed and deleted by its path.
    quillery_test::write_bytes(dir / "caf\xe9.md", template_file("cafe", "Cafe"));
    const std::vector<templates::VaultTemplateFile> odd = templates::list_vault_template_files(v.root);
    // Both earlier templates are deleted by now, which leaves this one.
    ASSERT_EQ(odd.size(), 1u);
    // The path is passed on as listed, byte for byte. Rebuilding it from text shown on screen
    // could not give back the lone byte \xe9.
    draft.pending_template_delete = PendingTemplateDelete{v.root, odd[0].path, odd[0].stem};
    action = {};
    apply_template_requests(draft, {.delete_confirmed = true}, action);
    EXPECT_FALSE(fs::exists(dir / "caf\xe9.md")) << draft.error.value_or("");

    // Nothing outside the templates folder is ever deleted.
    EXPECT_EQ(delete_template_file(v.root, v.root / "notes" / "n.md", "n"), "Invalid template id.");
}

// Both vaults hold a templates/daily.md, so a confirmation that outlived the change of vault could
// hit a file the user was not asked about.
TEST(SettingsDraft, PendingDeleteIsForgottenWhenTheVaultChanges) {
    quillery_test::TempHome home;
    const fs::path a = home.path() / "a", b = home.path() / "b";
    quillery_test::write_bytes(a / "templates" / "daily.md", "---\ntitle: A\n---\n");
    quillery_test::write_bytes(b / "templates" / "daily.md", "---\ntitle: B\n---\n");
    SettingsDraft draft;
    draft.vault_path = a.string();
    draft.pending_template_delete = PendingTemplateDelete{a, a / "templates" / "daily.md", "daily"};
    // The pending delete remembers its vault. While that is still the draft's vault, it stays.
    forget_stale_template_delete(draft);
    EXPECT_TRUE(draft.pending_template_delete);
    draft.vault_path = b.string();
    forget_stale_template_delete(draft);
    EXPECT_FALSE(draft.pending_template_delete);
    SettingsAction action;
    // With the pending delete gone, a late confirmation has no file to act on, and both files
    // remain.
    apply_template_requests(draft, {.delete_confirmed = true}, action);
    EXPECT_TRUE(fs::exists(a / "templates" / "daily.md"));
    EXPECT_TRUE(fs::exists(b / "templates" / "daily.md"));
}

namespace {

struct App {
    quillery_test::TempVault v;
    std::unique_ptr<gui::QuilleryApp> app = gui::QuilleryApp::create(v.root.string(), AppSettings{}, std::nullopt,
                                                                     std::nullopt, quillery_test::quiet_handles(v.root),
                                                                     quillery_test::quiet_start());
    std::vector<std::string> switched;
    // Records the folder it was asked for and sets a status as a real switch would, so a test can
    // see both the path and what is appended to the text.
    std::function<void(const std::string&)> switcher = [this](const std::string& f) {
        switched.push_back(f);
        app->status = "Switched";
    };
    // Opens the window with a new draft of the current settings. A successful save drops the
    // draft, so this is called again before a later step that needs one.
    void open() {
        app->settings_window.settings_open = true;
        app->settings_window.settings_draft = SettingsDraft::from_settings(app->settings);
    }
};

}  // namespace

TEST(SettingsOutcome, SaveCopySwitchAndTemplates) {
    App t;
    headless::Host host;
    // Save with only the hotkey changed.
    t.open();
    // A copy, because applying the save clears the window's own draft.
    SettingsDraft draft = *t.app->settings_window.settings_draft;
    draft.global_hotkey = "Ctrl+Alt+K";
    draft.minimize_to_tray = false;
    // The fields of the action are its kind, the draft, a text and a template file; the kinds
    // below fill only those they use.
    gui::apply_settings_action(*t.app, {SettingsAction::Kind::Save, draft, {}, {}}, t.switcher);
    EXPECT_EQ(t.app->status, "Settings saved. Restart Quillery to apply hotkey.");
    EXPECT_FALSE(t.app->settings_window.settings_open);
    EXPECT_FALSE(t.app->settings_window.settings_draft);
    EXPECT_FALSE(t.app->minimize_to_tray);
    // The vault is the same as before, so the save must not switch to it again.
    EXPECT_TRUE(t.switched.empty());
    EXPECT_EQ(settings::parse_settings(quillery_test::read_bytes(settings::settings_path()))->global_hotkey, "Ctrl+Alt+K");
    // Saving the settings writes mcp.json as well.
    EXPECT_TRUE(fs::exists(quillery_core::config::mcp_config_path()));

    // Another vault and a changed hotkey: switched, and the hotkey note after the switch's text.
    quillery_core::Vault::create(t.v.home.path() / "other");
    t.open();
    draft = *t.app->settings_window.settings_draft;
    draft.vault_path = "~/other";
    draft.global_hotkey = "Ctrl+Alt+J";
    gui::apply_settings_action(*t.app, {SettingsAction::Kind::Save, draft, {}, {}}, t.switcher);
    // The switcher receives the expanded path, although the draft held "~/other".
    EXPECT_EQ(t.switched, std::vector<std::string>{(t.v.home.path() / "other").string()});
    // The hotkey note is added after the switch has set its own status; set earlier, it would be
    // overwritten.
    EXPECT_EQ(t.app->status, "Switched; restart Quillery to apply hotkey.");

    // Copy leaves the window open with both texts.
    t.open();
    // The copy runs inside a frame, where an ImGui context is there to take the clipboard text.
    host.frame([&] {
        gui::apply_settings_action(*t.app, {SettingsAction::Kind::CopyToClipboard, std::nullopt, "{}", {}}, t.switcher);
    });
    EXPECT_TRUE(t.app->settings_window.settings_open);
    // The action brings no draft of its own, so this text goes into the draft of the window, which
    // is still open.
    EXPECT_EQ(t.app->settings_window.settings_draft->status, "Copied Cursor mcpServers JSON to clipboard.");
    EXPECT_EQ(t.app->status, "Copied Cursor MCP config to clipboard.");

    // A template opens in the editor in place of the note.
    const fs::path tmpl = t.v.root / "templates" / "daily.md";
    quillery_test::write_bytes(tmpl, template_file("daily", "Daily", "[term]"));
    gui::apply_settings_action(*t.app, {SettingsAction::Kind::EditTemplate, std::nullopt, {}, tmpl}, t.switcher);
    // The editor holds either a note or a template: with the template's path set, the note id has
    // to be empty.
    EXPECT_EQ(t.app->open_note.editing_template, tmpl);
    EXPECT_FALSE(t.app->open_note.id);
    // Comes from the tag "[term]" in the file written above.
    EXPECT_TRUE(t.app->open_note.term_flag);
    EXPECT_FALSE(t.app->settings_window.settings_open);
    EXPECT_EQ(t.app->status, "Editing template " + tmpl.string());

    // With unsaved changes the template waits.
    t.open();
    // Opening the template would replace the editor's text, so unsaved changes have to block it.
    t.app->open_note.editor->dirty = true;
    gui::apply_settings_action(*t.app, {SettingsAction::Kind::EditTemplate, std::nullopt, {}, tmpl}, t.switcher);
    EXPECT_EQ(t.app->status, "Save or discard the current note before editing a template.");
    // The window stays open with its draft, so the user can save the note and try again.
    EXPECT_TRUE(t.app->settings_window.settings_open);

    // The library switch takes the draft's library.
    t.app->settings_window.settings_draft->vaults.push_back({"z", "Zed", "~/zed", true, std::nullopt});
    // This action brings no draft either, so the library, including the entry just added, is taken
    // from the window's draft. Without that, the edits would be lost when the window closes.
    gui::apply_settings_action(*t.app, {SettingsAction::Kind::SwitchVault, std::nullopt, "~/zed", {}}, t.switcher);
    EXPECT_FALSE(t.app->settings_window.settings_open);
    EXPECT_EQ(t.app->settings.vaults.back().label, "Zed");
    // Passed on with its "~", unlike the path of a save, so the switcher has to cope with both
    // forms.
    EXPECT_EQ(t.switched.back(), "~/zed");
}
