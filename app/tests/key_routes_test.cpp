// Every key has one owner: whole frames of the main window on the headless host. Each route that
// acts on a key or moves the keyboard focus, shortcuts included, is driven with the key held for
// one frame, held for half a second (the toolkit's auto-repeat starts) and as a zero-length tap
// (a shortcut's modifier let go with the key). Afterwards the note
// text, its dirty flag and the files on disk are as the route leaves them, the route did its job,
// and the next typing lands in the right place.
#include <gtest/gtest.h>

#include <GLFW/glfw3.h>
#include <imgui_internal.h>
#include <toolkit_version.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include "app_handles.hpp"
#include "gui.hpp"
#include "headless.hpp"
#include "main_frames.hpp"
#include "sidebar_frame.hpp"
#include "titlebar.hpp"
#include "theme.hpp"
#include "vault_fixture.hpp"
#include "widgets.hpp"
#include "wait_until.hpp"
#include "window_fakes.hpp"

using namespace ulvo_quillery;
using namespace ulvo_quillery::gui;
namespace fs = std::filesystem;

namespace {

enum class Mode { OneFrame, Held, Tap };
const char* mode_name(Mode m) { return m == Mode::OneFrame ? "held one frame" : m == Mode::Held ? "held" : "tap"; }

struct Rig {
    quillery_test::TempVault v;
    std::unique_ptr<QuilleryApp> app;
    headless::Host host;
    quillery_test::FakeViewport platform;
    quillery_test::FakeFrame frame;
    std::chrono::steady_clock::time_point now{};

    Rig() {
        v.add("n1", "First note", "body one");
        v.add("n2", "Second note", "ab ab two");
        v.add("n3", "Third note", "body three", "Projects");
        v.add("n4", "Linked note", "see [[First note]] and [[Third note]]");
        AppSettings settings;
        settings.global_hotkey = "";
        app = QuilleryApp::create(v.root.string(), settings, std::nullopt, std::nullopt,
                                  quillery_test::quiet_handles(v.root), quillery_test::quiet_start());
        app->clock = [this] { return now; };
        app->vault_watcher.reset();
        theme::apply(host.context());
        viewport::attach(host.context(), &platform);
    }

    void run(int frames = 1) { quillery_test::run_main_frames(host, platform, frame, *app, frames); }
    // Frames until every queued key and character has had its frame, then a few more.
    void settle() { quillery_test::settle_main_frames(host, platform, frame, *app); }
    void type(const std::string& text) {
        host.type(text);
        settle();
    }
    void ctrl(int key) {
        quillery_test::queue_ctrl(host, key);
        settle();
    }
    // With a `modifier`, the key is pressed as a chord; its tap is the one a key-sending tool
    // makes: the modifier goes down a frame ahead and is let go right after the key's press, in
    // the key's own batch.
    void key(int k, Mode mode, std::optional<unsigned> ch = std::nullopt, int modifier = 0) {
        if (modifier) {
            host.key(modifier, true);
            if (mode == Mode::Tap) run();
        }
        host.key(k, true);
        if (ch) host.type(std::string(1, static_cast<char>(*ch)));
        if (modifier && mode == Mode::Tap) host.key(modifier, false);
        if (mode == Mode::OneFrame) {
            run(2);  // the key's frame (and the character's, which follows it)
        } else if (mode == Mode::Held) {
            run(30);
        }
        host.key(k, false);
        if (modifier && mode != Mode::Tap) host.key(modifier, false);
        settle();
    }
    void click(float x, float y) {
        host.mouse_move(ImVec2(x, y));
        run();
        host.mouse_button(0, true);
        run();
        host.mouse_button(0, false);
        run(2);
    }
    // Clicks the middle of the text field `id` as the last frame drew it.
    void click_field(const char* id) {
        ImGui::SetCurrentContext(host.context());
        const ImRect r = widgets::last_field_rect(id);
        ASSERT_GT(r.GetWidth(), 0) << id;
        click((r.Min.x + r.Max.x) / 2, (r.Min.y + r.Max.y) / 2);
    }
    void open(const std::string& id) {
        app->load_note(id);
        run(3);
    }
    std::string body() const { return app->open_note.editor ? app->open_note.editor->text : std::string("<none>"); }
    std::map<std::string, std::string> files() const {
        std::map<std::string, std::string> out;
        for (const auto& e : fs::recursive_directory_iterator(v.root / "notes"))
            if (e.is_regular_file()) out[e.path().string()] = quillery_test::read_bytes(e.path());
        return out;
    }
    // Two seconds and more on the window's clock: an unsaved change would be written now.
    void let_autosave_run() {
        now += std::chrono::seconds(3);
        run(3);
    }
    text_editor::View& body_view() { return app->editor_views.views["editor_body"]; }
    // The graph page past its loading placeholder, with its layout (made on a worker) shown.
    void settle_graph() {
        run(2);
        now += std::chrono::seconds(1);
        EXPECT_TRUE(graph_layout_done()) << "the layout never ended";
        run(5);
    }
    // Waits, bounded, for the link graph's layout job (made on a worker) to end.
    bool graph_layout_done() {
        return quillery_test::wait_until([&] { return !app->graph_state.job || app->graph_state.job->done(); });
    }
};

struct Route {
    const char* name;
    std::function<void(Rig&)> setup;  // up to the moment the key is pressed
    int key;
    std::optional<unsigned> ch;       // the character the key types, for keys that type one
    // After the key: the route did its job; the body and dirty flag are what it leaves.
    std::function<void(Rig&)> check;
    // The next typing ("q") and where it must land.
    std::function<void(Rig&)> check_next;
    bool changes_note = false;  // the route's job changes the note (a tag, a link)
    int modifier = 0;           // held with the key (a shortcut)
};

std::vector<Route> routes() {
    std::vector<Route> r;
    r.push_back({"palette row", [](Rig& g) {
                     g.open("n1");
                     g.ctrl(GLFW_KEY_K);
                     g.type("Second");
                     ASSERT_TRUE(g.app->palette.palette_open);
                     ASSERT_FALSE(g.app->palette.palette_hits.empty());
                 },
                 GLFW_KEY_ENTER, std::nullopt,
                 [](Rig& g) {
                     EXPECT_EQ(g.app->open_note.id, "n2");
                     EXPECT_FALSE(g.app->palette.palette_open);
                     EXPECT_EQ(g.body(), "ab ab two");
                     EXPECT_FALSE(g.app->open_note.editor->dirty);
                 },
                 [](Rig& g) { EXPECT_EQ(g.body(), "qab ab two"); }});
    r.push_back({"Ctrl+K", [](Rig& g) { g.open("n1"); }, GLFW_KEY_K, std::nullopt,
                 [](Rig& g) {
                     EXPECT_TRUE(g.app->palette.palette_open);
                     EXPECT_EQ(g.body(), "body one");
                 },
                 [](Rig& g) {
                     EXPECT_EQ(g.app->palette.palette_query, "q");
                     EXPECT_EQ(g.body(), "body one");
                 },
                 false, GLFW_KEY_LEFT_CONTROL});
    r.push_back({"Ctrl+S", [](Rig& g) {
                     g.open("n1");
                     g.type("z");
                 },
                 GLFW_KEY_S, std::nullopt,
                 [](Rig& g) {
                     EXPECT_FALSE(g.app->open_note.editor->dirty);
                     EXPECT_EQ(g.app->status, "Saved.");
                     EXPECT_EQ(g.app->vault.read_note("n1").body, "zbody one");
                 },
                 [](Rig& g) { EXPECT_EQ(g.body(), "zqbody one"); }, true, GLFW_KEY_LEFT_CONTROL});
    r.push_back({"list Enter after a row click and Down", [](Rig& g) {
                     g.open("n1");
                     ASSERT_FALSE(g.app->sidebar.drawn.empty());
                     // The first note row of the list.
                     const auto* first = &g.app->sidebar.drawn.front();
                     for (const auto& d : g.app->sidebar.drawn)
                         if (g.app->sidebar.rows[d.row].kind == sidebar_tree::TreeRow::Kind::Note) {
                             first = &d;
                             break;
                         }
                     g.click((first->x0 + first->x1) / 2, (first->y0 + first->y1) / 2);
                     ASSERT_TRUE(g.app->sidebar.list_focused);
                     g.key(GLFW_KEY_DOWN, Mode::OneFrame);
                 },
                 GLFW_KEY_ENTER, std::nullopt,
                 [](Rig& g) {
                     ASSERT_TRUE(g.app->open_note.id);
                     EXPECT_TRUE(g.app->sidebar.list_focused);
                     const auto note = g.app->vault.read_note(*g.app->open_note.id);
                     EXPECT_EQ(g.body(), note.body);
                     EXPECT_FALSE(g.app->open_note.editor->dirty);
                 },
                 // The list has the keyboard: typing edits nothing.
                 [](Rig& g) { EXPECT_FALSE(g.app->open_note.editor->dirty); }});
    auto find_setup = [](Rig& g) {
        g.open("n2");
        g.ctrl(GLFW_KEY_F);
        g.type("ab");
    };
    // The match is selected in the editor: typing replaces it.
    auto find_next = [](Rig& g) { EXPECT_EQ(g.body(), "q ab two"); };
    r.push_back({"find bar first Enter", find_setup, GLFW_KEY_ENTER, std::nullopt,
                 [](Rig& g) {
                     EXPECT_EQ(g.body(), "ab ab two");
                     EXPECT_FALSE(g.app->open_note.editor->dirty);
                     EXPECT_EQ(g.body_view().anchor, 0u);
                     EXPECT_EQ(g.body_view().caret, 2u);
                     EXPECT_TRUE(g.body_view().focused);
                 },
                 find_next});
    r.push_back({"find bar F3", find_setup, GLFW_KEY_F3, std::nullopt,
                 [](Rig& g) {
                     EXPECT_EQ(g.body(), "ab ab two");
                     EXPECT_FALSE(g.app->open_note.editor->dirty);
                     EXPECT_EQ(g.body_view().caret, 2u);
                 },
                 find_next});
    auto link_setup = [](Rig& g) {
        g.open("n1");
        g.type("[[Sec");
        g.now += std::chrono::milliseconds(60);
        g.run(3);
        ASSERT_TRUE(g.app->completion.active);
        ASSERT_FALSE(g.app->completion.items.empty());
    };
    auto link_check = [](Rig& g) {
        EXPECT_EQ(g.body(), "[[Second note]]body one");
        EXPECT_FALSE(g.app->completion.active);
    };
    r.push_back({"completion Enter", link_setup, GLFW_KEY_ENTER, std::nullopt, link_check,
                 [](Rig& g) { EXPECT_EQ(g.body(), "[[Second note]]qbody one"); }, true});
    r.push_back({"completion Tab", link_setup, GLFW_KEY_TAB, std::nullopt, link_check,
                 [](Rig& g) { EXPECT_EQ(g.body(), "[[Second note]]qbody one"); }, true});
    auto tag_setup = [](Rig& g) {
        g.open("n1");
        g.click_field("##add_tag");
        g.type("alpha");
        ASSERT_EQ(g.app->open_note.tag_input, "alpha");
    };
    auto tag_check = [](Rig& g) {
        EXPECT_EQ(g.app->open_note.editor->tags, std::vector<std::string>{"alpha"});
        EXPECT_EQ(g.app->open_note.tag_input, "");
        EXPECT_EQ(g.body(), "body one");
    };
    auto tag_next = [](Rig& g) {
        EXPECT_EQ(g.app->open_note.tag_input, "q");
        EXPECT_EQ(g.body(), "body one");
    };
    r.push_back({"tag Enter", tag_setup, GLFW_KEY_ENTER, std::nullopt, tag_check, tag_next, true});
    r.push_back({"tag comma", tag_setup, GLFW_KEY_COMMA, unsigned(','), tag_check, tag_next, true});
    r.push_back({"unsaved question Enter (no button has the keyboard)", [](Rig& g) {
                     g.open("n1");
                     g.type("z");
                     g.app->open_with_question("n2");
                     g.run(3);
                     ASSERT_TRUE(g.app->questions.pending_question);
                 },
                 GLFW_KEY_ENTER, std::nullopt,
                 [](Rig& g) {
                     EXPECT_TRUE(g.app->questions.pending_question);
                     EXPECT_EQ(g.app->open_note.id, "n1");
                     EXPECT_EQ(g.body(), "zbody one");
                 },
                 [](Rig& g) { EXPECT_EQ(g.body(), "zbody one"); }});
    r.push_back({"delete confirmation Enter", [](Rig& g) {
                     g.open("n1");
                     g.app->modals.delete_confirmation = true;
                     g.run(3);
                 },
                 GLFW_KEY_ENTER, std::nullopt,
                 [](Rig& g) {
                     EXPECT_TRUE(g.app->modals.delete_confirmation);
                     EXPECT_TRUE(g.v.has("n1.md"));
                 },
                 [](Rig& g) { EXPECT_EQ(g.body(), "body one"); }});
    r.push_back({"graph Enter", [](Rig& g) {
                     g.open("n2");
                     g.app->switches.graph_page_open = true;
                     g.run(2);
                     g.now += std::chrono::seconds(1);  // past the loading placeholder
                     // The layout runs on a worker; the page shows it in the frame after it ends.
                     ASSERT_TRUE(g.graph_layout_done()) << "the layout never ended";
                     g.run(5);
                     ASSERT_TRUE(g.app->graph_state.kbd_focus);
                     // A click on the canvas's empty lower edge gives it the keyboard.
                     g.click(550, 690);
                     ASSERT_TRUE(g.app->switches.graph_page_open);
                 },
                 GLFW_KEY_ENTER, std::nullopt,
                 [](Rig& g) {
                     EXPECT_FALSE(g.app->switches.graph_page_open);
                     ASSERT_TRUE(g.app->open_note.id);
                     EXPECT_EQ(g.body(), g.app->vault.read_note(*g.app->open_note.id).body);
                     EXPECT_FALSE(g.app->open_note.editor->dirty);
                 },
                 [](Rig& g) { EXPECT_EQ(g.body().substr(0, 1), "q"); }});
    return r;
}

}  // namespace

TEST(KeyRoutes, EachKeyActsOnceAndTheNoteChangesOnlyByTheRoutesJob) {
    for (const Route& route : routes()) {
        for (Mode mode : {Mode::OneFrame, Mode::Held, Mode::Tap}) {
            SCOPED_TRACE(std::string(route.name) + ", " + mode_name(mode));
            Rig g;
            const auto files_before = g.files();
            route.setup(g);
            if (testing::Test::HasFatalFailure()) return;
            const bool dirty_before = g.app->open_note.editor && g.app->open_note.editor->dirty;
            g.key(route.key, mode, route.ch, route.modifier);
            route.check(g);
            if (!route.changes_note) {
                ASSERT_TRUE(g.app->open_note.editor);
                EXPECT_EQ(g.app->open_note.editor->dirty, dirty_before);
                g.let_autosave_run();
                EXPECT_EQ(g.files(), files_before);
            }
            g.type("q");
            route.check_next(g);
        }
    }
}

namespace {

struct EscapeCase {
    const char* name;
    const char* field;                            // the field's label
    std::function<void(Rig&)> open;               // shows the field
    std::function<std::string(Rig&)> text;        // the field's text as the window holds it
    std::function<void(Rig&, const std::string&)> check;  // after Escape; the text before it
};

std::vector<EscapeCase> escape_cases() {
    auto open_n1 = [](Rig& g) { g.open("n1"); };
    auto kept = [](auto get) {
        return [get](Rig& g, const std::string& before) {
            EXPECT_EQ(get(g), before);
            EXPECT_NE(before.find("xy"), std::string::npos);
        };
    };
    std::vector<EscapeCase> c;
    auto title = [](Rig& g) { return g.app->open_note.editor->title; };
    c.push_back({"title", "##title", open_n1, title, kept(title)});
    auto tag = [](Rig& g) { return g.app->open_note.tag_input; };
    c.push_back({"tag", "##add_tag", open_n1, tag, kept(tag)});
    auto filter = [](Rig& g) { return g.app->sidebar_values.search; };
    c.push_back({"sidebar filter", "##sidebar_filter", open_n1, filter, kept(filter)});
    auto with_meta = [](Rig& g) {
        g.open("n1");
        g.app->open_note.editor->set_meta("owner", "me");
        g.run(2);
    };
    auto meta_key = [](Rig& g) { return g.app->open_note.editor->meta_rows.at(0).first; };
    auto meta_value = [](Rig& g) { return g.app->open_note.editor->meta_rows.at(0).second; };
    c.push_back({"meta key", "##key", with_meta, meta_key, kept(meta_key)});
    c.push_back({"meta value", "##value", with_meta, meta_value, kept(meta_value)});
    auto find = [](Rig& g) { return g.app->find_state.query; };
    c.push_back({"find (closes the bar)", "##find_query",
                 [](Rig& g) {
                     g.open("n1");
                     g.ctrl(GLFW_KEY_F);
                 },
                 find,
                 [find](Rig& g, const std::string& before) {
                     EXPECT_EQ(find(g), before);
                     EXPECT_FALSE(g.app->find_state.open);
                 }});
    auto settings = [](Rig& g) {
        g.open("n1");
        g.app->settings_window.settings_open = true;
        g.run(3);
    };
    auto vault_path = [](Rig& g) { return g.app->settings_window.settings_draft->vault_path; };
    auto hotkey = [](Rig& g) { return g.app->settings_window.settings_draft->global_hotkey; };
    c.push_back({"settings vault path", "##vault-path", settings, vault_path, [vault_path](Rig& g, const std::string& b) {
                     EXPECT_EQ(vault_path(g), b);
                     EXPECT_TRUE(g.app->settings_window.settings_open);
                 }});
    c.push_back({"settings hotkey", "##hotkey", settings, hotkey, kept(hotkey)});
    auto lens = [](Rig& g) { return g.app->graph_state.lens_name_text; };
    c.push_back({"lens name", "##lens_name",
                 [](Rig& g) {
                     g.open("n1");
                     g.app->switches.graph_page_open = true;
                     g.run(2);
                     g.now += std::chrono::seconds(1);
                     g.run(3);
                     g.app->graph_state.lens_dialog_open = true;
                     g.run(3);
                 },
                 lens, kept(lens)});
    auto graph_filter = [](Rig& g) { return g.app->graph_state.filter; };
    c.push_back({"graph filter (cleared)", "##graph_filter",
                 [](Rig& g) {
                     g.open("n1");
                     g.app->switches.graph_page_open = true;
                     g.run(2);
                     g.now += std::chrono::seconds(1);
                     g.run(3);
                 },
                 graph_filter,
                 [](Rig& g, const std::string&) {
                     EXPECT_EQ(g.app->graph_state.filter, "");
                     EXPECT_TRUE(g.app->switches.graph_page_open);
                 }});
    c.push_back({"palette (closes)", "##palette_query",
                 [](Rig& g) {
                     g.open("n1");
                     g.ctrl(GLFW_KEY_K);
                 },
                 [](Rig& g) { return g.app->palette.palette_query; },
                 [](Rig& g, const std::string& before) {
                     EXPECT_FALSE(g.app->palette.palette_open);
                     EXPECT_EQ(g.app->palette.palette_query, before);
                 }});
    c.push_back({"attach ticket (Cancel)", "##attach_ticket_key",
                 [](Rig& g) {
                     g.open("n1");
                     g.app->modals.attach_ticket_input = "";
                     g.run(3);
                 },
                 [](Rig& g) { return g.app->modals.attach_ticket_input.value_or("<closed>"); },
                 [](Rig& g, const std::string&) {
                     EXPECT_FALSE(g.app->modals.attach_ticket_input);
                     EXPECT_TRUE(g.app->open_note.editor->meta_rows.empty());
                 }});
    c.push_back({"move target (Cancel)", "##move_folder_path",
                 [](Rig& g) {
                     g.open("n1");
                     g.app->modals.move_to_folder_input = "";
                     g.run(3);
                 },
                 [](Rig& g) { return g.app->modals.move_to_folder_input.value_or("<closed>"); },
                 [](Rig& g, const std::string&) {
                     EXPECT_FALSE(g.app->modals.move_to_folder_input);
                     EXPECT_TRUE(g.v.has("n1.md"));
                 }});
    c.push_back({"new-folder row (cancels)", "##pending_folder_name",
                 [](Rig& g) {
                     g.open("n1");
                     g.app->sidebar_values.new_folder_row = PendingFolder{"", "", true};
                     g.run(3);
                 },
                 [](Rig& g) { return g.app->sidebar_values.new_folder_row ? g.app->sidebar_values.new_folder_row->name : "<closed>"; },
                 [](Rig& g, const std::string&) {
                     EXPECT_FALSE(g.app->sidebar_values.new_folder_row);
                     EXPECT_FALSE(fs::exists(g.v.root / "notes" / "xy"));
                 }});
    c.push_back({"rename row (cancels)", "##rename_folder",
                 [](Rig& g) {
                     g.open("n1");
                     g.app->sidebar_values.rename_row = PendingFolder{"Projects", "Projects", true};
                     g.run(3);
                 },
                 [](Rig& g) { return g.app->sidebar_values.rename_row ? g.app->sidebar_values.rename_row->name : "<closed>"; },
                 [](Rig& g, const std::string&) {
                     EXPECT_FALSE(g.app->sidebar_values.rename_row);
                     EXPECT_TRUE(fs::exists(g.v.root / "notes" / "Projects"));
                 }});
    return c;
}

}  // namespace

TEST(KeyRoutes, EscapeInASingleLineFieldKeepsWhatWasTypedAndDoesOnlyItsOwnAction) {
    for (const EscapeCase& c : escape_cases()) {
        SCOPED_TRACE(c.name);
        Rig g;
        const auto files_before = g.files();
        c.open(g);
        g.click_field(c.field);
        g.type("xy");
        const std::string before = c.text(g);
        ASSERT_NE(before.find("xy"), std::string::npos) << "typing reached " << c.field;
        const std::string body_before = g.body();
        const bool dirty_before = g.app->open_note.editor && g.app->open_note.editor->dirty;
        g.key(GLFW_KEY_ESCAPE, Mode::OneFrame);
        c.check(g, before);
        EXPECT_EQ(g.body(), body_before);
        EXPECT_EQ(g.app->open_note.editor && g.app->open_note.editor->dirty, dirty_before);
        EXPECT_EQ(g.files(), files_before);
    }
}

TEST(KeyRoutes, TheAutosaveWaitsWhileTheUnsavedQuestionIsOpenSoDiscardDiscards) {
    Rig g;
    g.open("n1");
    const std::string file_before = g.v.file("n1.md");
    g.type("typed ");
    ASSERT_TRUE(g.app->open_note.editor->dirty);
    g.app->open_with_question("n2");
    g.run(2);
    // Five seconds with the question open: nothing is written.
    for (int i = 0; i < 5; i++) {
        g.now += std::chrono::seconds(1);
        g.run(2);
    }
    EXPECT_EQ(g.v.file("n1.md"), file_before);
    // Tab to "Discard" (Save, Discard), Enter.
    g.key(GLFW_KEY_TAB, Mode::Tap);
    g.key(GLFW_KEY_TAB, Mode::Tap);
    g.key(GLFW_KEY_ENTER, Mode::Tap);
    EXPECT_FALSE(g.app->questions.pending_question);
    EXPECT_EQ(g.app->open_note.id, "n2");
    g.let_autosave_run();
    EXPECT_EQ(g.v.file("n1.md"), file_before);
}

TEST(KeyRoutes, CancelGoesBackToTheEditWithAFreshAutosaveStamp) {
    Rig g;
    g.open("n1");
    g.type("typed ");
    g.app->open_with_question("n2");
    g.run(2);
    g.now += std::chrono::seconds(5);
    g.key(GLFW_KEY_ESCAPE, Mode::Tap);
    EXPECT_FALSE(g.app->questions.pending_question);
    ASSERT_TRUE(g.app->open_note.first_unsaved_edit_at);
    EXPECT_EQ(*g.app->open_note.first_unsaved_edit_at, g.now);
    EXPECT_NE(g.v.file("n1.md").find("body one"), std::string::npos);
    EXPECT_EQ(g.v.file("n1.md").find("typed"), std::string::npos);
    g.now += std::chrono::seconds(2);
    g.run(2);
    EXPECT_NE(g.v.file("n1.md").find("typed body one"), std::string::npos);
}

TEST(KeyRoutes, DialogButtonsAnswerTabShiftTabAndEnterOnlyWhereTheKeyboardIs) {
    auto tab = [](Rig& g, bool shift, Mode mode) {
        if (shift) g.host.key(GLFW_KEY_LEFT_SHIFT, true);
        g.key(GLFW_KEY_TAB, mode);
        if (shift) g.host.key(GLFW_KEY_LEFT_SHIFT, false);
        g.settle();
    };
    struct Case {
        const char* name;
        std::function<void(Rig&)> open;
        // Tabs to a button; the dialog has done nothing yet.
        std::function<void(Rig&)> tabs;
        // After Enter: that button, and only that, was pressed.
        std::function<void(Rig&)> pressed;
    };
    const std::vector<Case> cases = {
        {"delete confirmation",
         [](Rig& g) { g.app->modals.delete_confirmation = true; },
         [&](Rig& g) {
             // To Delete, on to Cancel, back to Delete.
             tab(g, false, Mode::OneFrame);
             tab(g, false, Mode::Tap);
             tab(g, true, Mode::OneFrame);
             EXPECT_TRUE(g.v.has("n1.md"));
         },
         [](Rig& g) {
             EXPECT_FALSE(g.app->modals.delete_confirmation);
             EXPECT_FALSE(g.v.has("n1.md"));
         }},
        {"settings window",
         [](Rig& g) { g.app->settings_window.settings_open = true; },
         [&](Rig& g) {
             // Into the first field, whose text typing replaces; Shift+Tab round to Cancel, on
             // to Save, back to Cancel.
             tab(g, false, Mode::Tap);
             g.type("x");
             EXPECT_EQ(g.app->settings_window.settings_draft->vault_path, "x");
             tab(g, true, Mode::OneFrame);
             tab(g, true, Mode::Tap);
             tab(g, false, Mode::Held);
             EXPECT_TRUE(g.app->settings_window.settings_open);
             // Cancel sits below the form's fold: the form scrolled it into view.
             ImGui::SetCurrentContext(g.host.context());
             const ImGuiWindow* window = ImGui::FindWindowByName("Settings");
             const auto cancel = g.host.item("Cancel");
             ASSERT_TRUE(window && cancel);
             EXPECT_LE(cancel->max.y, window->Pos.y + window->Size.y);
         },
         [](Rig& g) {
             EXPECT_FALSE(g.app->settings_window.settings_open);
             EXPECT_NE(g.app->status, "Settings saved.");
             EXPECT_EQ(g.app->settings.vault_path, g.v.root.string());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig g;
        g.open("n1");
        c.open(g);
        g.run(3);
        c.tabs(g);
        g.key(GLFW_KEY_ENTER, Mode::OneFrame);
        c.pressed(g);
    }
}

// Frames far behind the input (a busy machine): typing, a click into another field and more
// typing all wait together; each lands where it was made.
TEST(KeyRoutes, AClickWaitsForTheTypingBeforeIt) {
    Rig g;
    g.open("n1");
    g.ctrl(GLFW_KEY_F);
    g.run(3);
    ImGui::SetCurrentContext(g.host.context());
    const ImRect tag = widgets::last_field_rect("##add_tag");
    ASSERT_GT(tag.GetWidth(), 0);
    g.host.type("body");
    g.host.mouse_move(tag.GetCenter());
    g.host.mouse_button(0, true);
    g.host.mouse_button(0, false);
    g.host.type("kq");
    g.settle();
    EXPECT_EQ(g.app->find_state.query, "body");
    EXPECT_EQ(g.app->open_note.tag_input, "kq");
    EXPECT_EQ(g.body(), "body one");
}

TEST(KeyRoutes, ThePaletteReopensWithItsKeptQuerySelectedSoTypingReplacesIt) {
    Rig g;
    g.open("n1");
    g.ctrl(GLFW_KEY_K);
    g.type("Sec");
    g.key(GLFW_KEY_ESCAPE, Mode::Tap);
    ASSERT_FALSE(g.app->palette.palette_open);
    EXPECT_EQ(g.app->palette.palette_query, "Sec");
    g.ctrl(GLFW_KEY_K);
    g.type("Thi");
    EXPECT_EQ(g.app->palette.palette_query, "Thi");
    EXPECT_EQ(g.body(), "body one");
}

TEST(KeyRoutes, ShiftTabInTheEditorInsertsNothingAndTypingRightAfterAnOpenReachesTheEditor) {
    Rig g;
    g.app->load_note("n1");
    // Typed in the same instant as the open: it waits for the editor to take the focus.
    g.host.type("ab");
    g.settle();
    EXPECT_EQ(g.body(), "abbody one");
    g.host.key(GLFW_KEY_LEFT_SHIFT, true);
    g.key(GLFW_KEY_TAB, Mode::Tap);
    g.host.key(GLFW_KEY_LEFT_SHIFT, false);
    g.settle();
    EXPECT_EQ(g.body(), "abbody one");
}

namespace {

// Where the keyboard is after a question closed: checked with the next typing ("xy").
enum class Lands { Editor, List, Canvas, Nowhere };

struct QuestionCase {
    const char* route;
    const char* answer;
    std::function<void(Rig&)> open;    // opens the question by its route
    std::function<void(Rig&, Mode)> answer_keys;
    Lands lands;
    // After the answer and "xy": the open note's text (Editor), or what the answer did.
    std::function<void(Rig&)> check;
};

void escape(Rig& g, Mode m) { g.key(GLFW_KEY_ESCAPE, m); }
// Tab `tabs` times to a button of the question, then Enter.
std::function<void(Rig&, Mode)> button(int tabs) {
    return [tabs](Rig& g, Mode m) {
        for (int i = 0; i < tabs; i++) g.key(GLFW_KEY_TAB, m);
        g.key(GLFW_KEY_ENTER, m);
    };
}

// The palette runs `query`'s first row.
void palette_runs(Rig& g, const char* query) {
    g.ctrl(GLFW_KEY_K);
    g.type(query);
    g.key(GLFW_KEY_ENTER, Mode::Tap);
}

// n1 open with the caret at the end of its line, the note clean.
void n1_caret_at_end(Rig& g) {
    g.open("n1");
    g.key(GLFW_KEY_END, Mode::Tap);
}

// n1 open with unsaved typing at its start.
void n1_dirty(Rig& g) {
    g.open("n1");
    g.type("z");
    ASSERT_TRUE(g.app->open_note.editor->dirty);
}

std::vector<QuestionCase> question_cases() {
    auto body_is = [](const char* text) { return [text](Rig& g) { EXPECT_EQ(g.body(), text); }; };
    std::vector<QuestionCase> c;
    auto palette_delete = [](Rig& g) {
        n1_caret_at_end(g);
        palette_runs(g, "delete");
        ASSERT_TRUE(g.app->modals.delete_confirmation);
    };
    c.push_back({"palette Delete", "Cancel", palette_delete, escape, Lands::Editor, body_is("body onexy")});
    c.push_back({"palette Delete", "Delete", palette_delete, button(1), Lands::List,
                 [](Rig& g) { EXPECT_FALSE(g.v.has("n1.md")); }});
    auto palette_open_unsaved = [](Rig& g) {
        n1_dirty(g);
        palette_runs(g, "Second");
        ASSERT_TRUE(g.app->questions.pending_question);
    };
    c.push_back({"palette open with unsaved edits", "Cancel", palette_open_unsaved, escape, Lands::Editor,
                 body_is("zxybody one")});
    c.push_back({"palette open with unsaved edits", "Discard", palette_open_unsaved, button(2), Lands::Editor,
                 [](Rig& g) {
                     EXPECT_EQ(g.app->open_note.id, "n2");
                     EXPECT_EQ(g.body(), "xyab ab two");
                     EXPECT_EQ(g.v.file("n1.md").find("zbody"), std::string::npos);
                 }});
    c.push_back({"palette Move", "Escape",
                 [](Rig& g) {
                     n1_caret_at_end(g);
                     palette_runs(g, "move");
                     ASSERT_TRUE(g.app->modals.move_to_folder_input);
                     ASSERT_FALSE(g.app->modals.delete_confirmation);
                 },
                 escape, Lands::Editor, body_is("body onexy")});
    c.push_back({"palette Attach ticket", "Escape",
                 [](Rig& g) {
                     n1_caret_at_end(g);
                     palette_runs(g, "attach");
                     ASSERT_TRUE(g.app->modals.attach_ticket_input);
                 },
                 escape, Lands::Editor, body_is("body onexy")});
    auto changed_on_disk = [](Rig& g) {
        n1_dirty(g);
        std::string theirs = g.v.file("n1.md");
        theirs.replace(theirs.find("body one"), 8, "their body");
        quillery_test::write_bytes(g.v.root / "notes" / "n1.md", theirs);
        g.app->check_open_note_file();
        g.ctrl(GLFW_KEY_S);
        ASSERT_TRUE(g.app->questions.disk_change_question);
    };
    c.push_back({"Ctrl+S into changed on disk", "Keep mine", changed_on_disk, button(1), Lands::Editor,
                 body_is("zxybody one")});
    c.push_back({"Ctrl+S into changed on disk", "Take theirs", changed_on_disk, button(2), Lands::Editor,
                 [](Rig& g) {
                     std::string body = g.body();
                     const size_t at = body.find("xy");
                     ASSERT_NE(at, std::string::npos) << body;
                     EXPECT_EQ(body.erase(at, 2), "their body");
                 }});
    c.push_back({"sidebar click with unsaved edits", "Cancel",
                 [](Rig& g) {
                     n1_dirty(g);
                     const auto& shown = sidebar_shown_notes(*g.app);
                     for (const auto& d : g.app->sidebar.drawn) {
                         const auto& row = g.app->sidebar.rows[d.row];
                         if (row.kind == sidebar_tree::TreeRow::Kind::Note && shown.at(row.note).id == "n2") {
                             g.click((d.x0 + d.x1) / 2, (d.y0 + d.y1) / 2);
                             break;
                         }
                     }
                     ASSERT_TRUE(g.app->questions.pending_question);
                 },
                 escape, Lands::Editor, body_is("zxybody one")});
    auto close_button = [](Rig& g) {
        n1_dirty(g);
        g.app->minimize_to_tray = false;  // the close asks instead of hiding the window
        g.platform.request_close();
        g.run(2);
        ASSERT_TRUE(g.app->questions.pending_question);
    };
    c.push_back({"close button with unsaved edits", "Cancel", close_button, escape, Lands::Editor, body_is("zxybody one")});
    c.push_back({"close button with unsaved edits", "Discard", close_button, button(2), Lands::Nowhere, [](Rig& g) {
                     EXPECT_TRUE(g.platform.closed);
                     EXPECT_EQ(g.body(), "zbody one");
                 }});
    c.push_back({"palette Delete over the graph page", "Cancel",
                 [](Rig& g) {
                     g.open("n1");
                     g.ctrl(GLFW_KEY_K);
                     g.type("graph");
                     g.key(GLFW_KEY_ENTER, Mode::Tap);
                     ASSERT_TRUE(g.app->switches.graph_page_open);
                     palette_runs(g, "delete");
                     ASSERT_TRUE(g.app->modals.delete_confirmation);
                 },
                 escape, Lands::Canvas, [](Rig& g) { EXPECT_TRUE(g.v.has("n1.md")); }});
    return c;
}

}  // namespace

// A question owns the keyboard whatever opened it: typing reaches only its own fields, the
// shortcuts wait, and once it is answered the next typing lands where the answer leaves the
// keyboard: back where it was, the note it opened, the list after a delete, the graph canvas.
TEST(KeyRoutes, AQuestionOwnsTheKeyboardAndTheNextKeysLandWhereItsAnswerSays) {
    for (const QuestionCase& c : question_cases()) {
        for (Mode mode : {Mode::Held, Mode::Tap}) {
            SCOPED_TRACE(std::string(c.route) + ", " + c.answer + ", " + mode_name(mode));
            Rig g;
            c.open(g);
            if (testing::Test::HasFatalFailure()) return;
            ASSERT_TRUE(g.app->question_open());
            const std::string body = g.body();
            const std::string file = g.v.file("n1.md");
            // Typing and a shortcut with the question open: the note behind it is untouched.
            g.type("qq");
            g.ctrl(GLFW_KEY_N);
            g.let_autosave_run();
            EXPECT_EQ(g.body(), body);
            EXPECT_EQ(g.v.file("n1.md"), file);
            EXPECT_EQ(g.app->note_summaries.size(), 4u) << "Ctrl+N waited";
            ASSERT_TRUE(g.app->question_open());
            // Typed into a field of the question, the letters are cleared from it before the answer.
            if (g.app->modals.move_to_folder_input) g.app->modals.move_to_folder_input = "";
            if (g.app->modals.attach_ticket_input) g.app->modals.attach_ticket_input = "";

            c.answer_keys(g, mode);
            EXPECT_FALSE(g.app->question_open());
            const bool graph = g.app->switches.graph_page_open;
            g.type("xy");
            switch (c.lands) {
                case Lands::Editor: EXPECT_TRUE(g.body_view().focused); break;
                case Lands::List: EXPECT_TRUE(g.app->sidebar.list_focused); break;
                case Lands::Nowhere:
                    EXPECT_FALSE(g.body_view().focused);
                    EXPECT_FALSE(g.app->sidebar.list_focused);
                    break;
                case Lands::Canvas: {
                    EXPECT_TRUE(graph);
                    EXPECT_EQ(g.body(), body);
                    // The canvas answers Tab: its keyboard focus moves.
                    g.settle_graph();
                    const auto kbd_before = g.app->graph_state.kbd_focus;
                    ASSERT_TRUE(kbd_before);
                    g.key(GLFW_KEY_TAB, mode);
                    EXPECT_NE(g.app->graph_state.kbd_focus, kbd_before);
                    break;
                }
            }
            c.check(g);
        }
    }
}

// The graph page opened from the title bar's menu or the palette takes the keys with no click:
// Tab moves its keyboard focus and Enter opens that note.
TEST(KeyRoutes, TheGraphPageTakesTheKeysByEveryRouteThatOpensIt) {
    struct Opener {
        const char* name;
        std::function<void(Rig&)> open;
    };
    const std::vector<Opener> openers{
        {"title bar menu",
         [](Rig& g) {
             g.app->dispatch_titlebar({titlebar::TitlebarAction::Kind::Command, command_ids::CommandId::ToggleLinkGraph, 0}, {});
         }},
        {"palette", [](Rig& g) { palette_runs(g, "graph"); }},
    };
    for (const Opener& o : openers) {
        for (Mode mode : {Mode::Held, Mode::Tap}) {
            SCOPED_TRACE(std::string(o.name) + ", " + mode_name(mode));
            Rig g;
            g.open("n1");
            o.open(g);
            ASSERT_TRUE(g.app->switches.graph_page_open);
            g.settle_graph();
            ASSERT_TRUE(g.app->graph_state.kbd_focus);
            const std::string first = *g.app->graph_state.kbd_focus;
            g.key(GLFW_KEY_TAB, mode);
            ASSERT_TRUE(g.app->graph_state.kbd_focus);
            const std::string focused = *g.app->graph_state.kbd_focus;
            EXPECT_NE(focused, first);
            g.key(GLFW_KEY_ENTER, mode);
            EXPECT_FALSE(g.app->switches.graph_page_open);
            EXPECT_EQ(g.app->open_note.id, focused);
        }
    }
}

namespace {

// n1 open, its add-tag field clicked: the popup opened on focus lists the tags of n2.
void open_tag_popup(Rig& g) {
    quillery_core::Note tagged = g.v.vault.read_note("n2");
    tagged.frontmatter.tags = {"alpha", "beta"};
    g.v.vault.write_note(tagged);
    g.app->refresh_note_list();
    g.open("n1");
    g.click_field("##add_tag");
    g.now += std::chrono::milliseconds(60);
    g.run(3);
    ASSERT_TRUE(g.app->completion.active);
    ASSERT_EQ(g.app->completion.items.size(), 2u);
}

// n1 open with one saved meta row (`key`, `value`) whose field the test then clicks.
void with_meta_row(Rig& g, const std::string& key, const std::string& value) {
    g.open("n1");
    g.app->open_note.editor->meta_rows.push_back({key, value});
    g.app->open_note.editor->dirty = true;
    g.ctrl(GLFW_KEY_S);
    ASSERT_FALSE(g.app->open_note.editor->dirty);
}

}  // namespace

// Escape in a field's completion popup (add tag, meta key, meta value) closes the popup and
// leaves the keyboard in the field with its text; Enter or Tab on the field's empty query
// accepts nothing (no row is chosen) and the keyboard stays too. The next two letters land in
// the field, and the note's file is as before.
TEST(KeyRoutes, AFieldsCompletionPopupClosesIntoItsFieldAndAnEmptyQueryAcceptsNothing) {
    struct Field {
        const char* name;
        std::function<void(Rig&)> focus;  // opens n1 and gives the field the keyboard
        std::function<std::string(Rig&)> text;
        std::function<std::string(Rig&)> rest;  // the note's other tags and metas
        std::string query;                      // typed for the Escape row
    };
    const auto tags = [](Rig& g) {
        std::string out;
        for (const auto& t : g.app->open_note.editor->tags) out += t + ",";
        return out;
    };
    const auto metas = [](Rig& g) {
        std::string out;
        for (const auto& [k, v] : g.app->open_note.editor->meta_rows) out += k + "=" + v + ";";
        return out;
    };
    const std::vector<Field> fields{
        {"add tag", open_tag_popup, [](Rig& g) { return g.app->open_note.tag_input; }, tags, "al"},
        {"meta key",
         [](Rig& g) {
             with_meta_row(g, "", "x");
             g.click_field("##key");
         },
         [](Rig& g) { return g.app->open_note.editor->meta_rows.at(0).first; }, metas, "du"},
        {"meta value",
         [](Rig& g) {
             with_meta_row(g, "due", "");
             g.click_field("##value");
         },
         [](Rig& g) { return g.app->open_note.editor->meta_rows.at(0).second; }, metas, "roll"},
    };
    struct Press {
        const char* name;
        int key;
        bool typed_query;
    };
    const std::vector<Press> presses{{"Escape with a query", GLFW_KEY_ESCAPE, true},
                                     {"Enter on the empty query", GLFW_KEY_ENTER, false},
                                     {"Tab on the empty query", GLFW_KEY_TAB, false}};
    for (const Field& f : fields) {
        for (const Press& p : presses) {
            for (const Mode mode : {Mode::OneFrame, Mode::Held, Mode::Tap}) {
                SCOPED_TRACE(std::string(f.name) + ", " + p.name + ", " + mode_name(mode));
                Rig g;
                f.focus(g);
                if (testing::Test::HasFatalFailure()) return;
                if (p.typed_query) g.type(f.query);
                g.now += std::chrono::milliseconds(60);
                g.run(3);
                ASSERT_TRUE(g.app->completion.active);
                ASSERT_FALSE(g.app->completion.items.empty());
                // An empty query has no row chosen; a typed one starts on its first row.
                EXPECT_EQ(g.app->completion.selected.has_value(), p.typed_query);
                const std::string text = f.text(g), rest = f.rest(g);
                const auto files = g.files();
                g.key(p.key, mode);
                EXPECT_FALSE(g.app->completion.active);
                EXPECT_EQ(f.text(g), text);
                EXPECT_EQ(f.rest(g), rest);
                // The popup stays closed while the query is the one it was closed on.
                g.now += std::chrono::milliseconds(60);
                g.run(3);
                EXPECT_FALSE(g.app->completion.active);
                g.type("xy");
                EXPECT_EQ(f.text(g), text + "xy");
                EXPECT_EQ(g.body(), "body one");
                g.key(GLFW_KEY_ESCAPE, Mode::Tap);
                g.let_autosave_run();
                // A meta field's letters are an edit of n1 itself; no other file changes.
                const bool edits_n1 = std::string(f.name) != "add tag";
                const auto after = g.files();
                for (const auto& [path, bytes] : files) {
                    if (!edits_n1 || path.find("n1.md") == std::string::npos) {
                        EXPECT_EQ(after.at(path), bytes) << path;
                    }
                }
            }
        }
    }
    // Down chooses the first row of an empty query; Enter adds it.
    Rig g;
    open_tag_popup(g);
    g.key(GLFW_KEY_DOWN, Mode::Tap);
    EXPECT_EQ(g.app->completion.selected, std::optional<std::size_t>(0));
    g.key(GLFW_KEY_ENTER, Mode::Tap);
    EXPECT_EQ(g.app->open_note.editor->tags, std::vector<std::string>{"alpha"});
    g.type("be");
    g.now += std::chrono::milliseconds(60);
    g.run(3);
    EXPECT_EQ(g.app->completion.selected, std::optional<std::size_t>(0));
    g.key(GLFW_KEY_ENTER, Mode::Tap);
    EXPECT_EQ(g.app->open_note.editor->tags, (std::vector<std::string>{"alpha", "beta"}));
    // With the popup closed by an Enter on the empty query, a second Enter leaves the field for
    // the text (as Enter in the empty field does when no popup shows).
    Rig h;
    open_tag_popup(h);
    h.key(GLFW_KEY_ENTER, Mode::Tap);
    EXPECT_FALSE(h.app->completion.active);
    h.key(GLFW_KEY_ENTER, Mode::Tap);
    h.type("q");
    EXPECT_EQ(h.body(), "qbody one");
    EXPECT_EQ(h.app->open_note.tag_input, "");
    EXPECT_TRUE(h.app->open_note.editor->tags.empty());
}

namespace {

// A point inside the note editor's text (the split view's left column).
constexpr float kEditorX = 300, kEditorY = 450;

// The sidebar's row of note `id`, where the last frame drew it.
std::optional<ImVec2> sidebar_row(Rig& g, const std::string& id) {
    const auto& shown = sidebar_shown_notes(*g.app);
    for (const auto& d : g.app->sidebar.drawn) {
        const auto& row = g.app->sidebar.rows[d.row];
        if (row.kind == sidebar_tree::TreeRow::Kind::Note && shown.at(row.note).id == id)
            return ImVec2((d.x0 + d.x1) / 2, (d.y0 + d.y1) / 2);
    }
    return std::nullopt;
}

bool title_menu_open(Rig& g) {
    ImGui::SetCurrentContext(g.host.context());
    return titlebar::menu_open();
}

}  // namespace

// While a question is open the pointer reaches nothing behind it, as with a modal dialog: a click
// into the editor, a list row, a field or the title bar's menu neither takes the keyboard nor
// acts, and the question keeps its keys. Once it is closed, clicks work as before.
TEST(KeyRoutes, AClickBehindAnOpenQuestionNeitherTakesTheKeyboardNorActs) {
    struct Target {
        const char* name;
        std::function<void(Rig&)> click;
    };
    const std::vector<Target> targets{
        {"the editor", [](Rig& g) { g.click(kEditorX, kEditorY); }},
        {"another note's row",
         [](Rig& g) {
             const std::optional<ImVec2> row = sidebar_row(g, "n2");
             ASSERT_TRUE(row);
             g.click(row->x, row->y);
         }},
        {"the sidebar filter", [](Rig& g) { g.click_field("##sidebar_filter"); }},
        {"the add-tag field", [](Rig& g) { g.click_field("##add_tag"); }},
        {"the title bar's menu", [](Rig& g) { g.click(20, 20); }},
    };
    for (const char* question : {"delete", "move"}) {
        for (const Target& t : targets) {
            SCOPED_TRACE(std::string(question) + " question, click on " + t.name);
            Rig g;
            n1_caret_at_end(g);
            palette_runs(g, question);
            ASSERT_TRUE(g.app->question_open());
            const std::string file = g.v.file("n1.md");
            t.click(g);
            if (testing::Test::HasFatalFailure()) return;
            g.type("ab");
            g.let_autosave_run();
            ASSERT_TRUE(g.app->question_open());
            EXPECT_EQ(g.app->open_note.id, "n1");
            EXPECT_EQ(g.body(), "body one");
            EXPECT_EQ(g.v.file("n1.md"), file);
            EXPECT_EQ(g.app->sidebar_values.search, "");
            EXPECT_EQ(g.app->open_note.tag_input, "");
            EXPECT_FALSE(g.body_view().focused);
            EXPECT_FALSE(title_menu_open(g));
            // The question's own field kept the keyboard.
            if (g.app->modals.move_to_folder_input) {
                EXPECT_EQ(*g.app->modals.move_to_folder_input, "ab");
                g.app->modals.move_to_folder_input = "";
            }
            g.key(GLFW_KEY_ESCAPE, Mode::Tap);
            ASSERT_FALSE(g.app->question_open());
            g.type("xy");
            EXPECT_EQ(g.body(), "body onexy");
            // Clicks reach the window again: the filter takes the keyboard, the editor takes it back.
            g.click_field("##sidebar_filter");
            g.type("f");
            EXPECT_EQ(g.app->sidebar_values.search, "f");
            g.click(kEditorX, kEditorY);
            EXPECT_TRUE(g.body_view().focused);
        }
    }
}

// A question cancelled with Escape gives the keyboard back to the single-line field that had it
// when it opened, with the caret where it was: the next letter lands there, whether the question
// came from the window's close button or a shortcut (Ctrl+S into "Changed on disk").
TEST(KeyRoutes, CancelGivesTheKeyboardBackToTheFieldThatHadIt) {
    struct FieldCase {
        const char* name;
        std::function<void(Rig&)> focus;  // n1 is open with unsaved edits; gives the field the keyboard
        std::function<std::string(Rig&)> text;
    };
    auto click = [](const char* id) { return [id](Rig& g) { g.click_field(id); }; };
    const std::vector<FieldCase> fields{
        {"sidebar filter", click("##sidebar_filter"), [](Rig& g) { return g.app->sidebar_values.search; }},
        {"add-tag field", click("##add_tag"), [](Rig& g) { return g.app->open_note.tag_input; }},
        {"title", click("##title"), [](Rig& g) { return g.app->open_note.editor->title; }},
        {"meta key",
         [](Rig& g) {
             g.app->open_note.editor->set_meta("owner", "me");
             g.run(2);
             g.click_field("##key");
         },
         [](Rig& g) { return g.app->open_note.editor->meta_rows.at(0).first; }},
        {"palette query", [](Rig& g) { g.ctrl(GLFW_KEY_K); }, [](Rig& g) { return g.app->palette.palette_query; }},
    };
    struct Asker {
        const char* name;
        std::function<void(Rig&)> ask;
    };
    const std::vector<Asker> askers{
        {"close button",
         [](Rig& g) {
             g.app->minimize_to_tray = false;
             g.platform.request_close();
             g.run(2);
             ASSERT_TRUE(g.app->questions.pending_question);
         }},
        {"Ctrl+S into changed on disk",
         [](Rig& g) {
             std::string theirs = g.v.file("n1.md");
             theirs.replace(theirs.find("body one"), 8, "their body");
             quillery_test::write_bytes(g.v.root / "notes" / "n1.md", theirs);
             g.app->check_open_note_file();
             g.ctrl(GLFW_KEY_S);
             ASSERT_TRUE(g.app->questions.disk_change_question);
         }},
    };
    for (const Asker& a : askers) {
        for (const FieldCase& f : fields) {
            for (Mode mode : {Mode::Held, Mode::Tap}) {
                SCOPED_TRACE(std::string(f.name) + ", " + a.name + ", " + mode_name(mode));
                Rig g;
                n1_dirty(g);
                f.focus(g);
                g.type("ab");
                g.key(GLFW_KEY_LEFT, Mode::Tap);
                const std::string typed = f.text(g);
                const size_t at = typed.find("ab");
                ASSERT_NE(at, std::string::npos) << "typing reached the " << f.name << ": " << typed;
                a.ask(g);
                if (testing::Test::HasFatalFailure()) return;
                g.type("qq");
                EXPECT_EQ(f.text(g), typed);
                g.key(GLFW_KEY_ESCAPE, mode);
                ASSERT_FALSE(g.app->question_open());
                g.type("x");
                EXPECT_EQ(f.text(g), std::string(typed).insert(at + 1, 1, 'x'));
                EXPECT_EQ(g.body(), "zbody one");
            }
        }
    }
}

// A request from another launch (here the vault's pending-action file, as the hotkey and a
// deep link to this vault leave it) never takes the keyboard from what holds it: it waits while
// the palette is open (a summon only brings the window forward), and a note it opens while a
// field of the open note holds the keyboard leaves the keyboard nowhere: the next letters reach
// no note and no field of the note now open.
TEST(KeyRoutes, ARequestFromOutsideNeverTakesTheKeyboardFromWhatHoldsIt) {
    using quillery_core::ipc::PendingAction;
    struct Holder {
        const char* name;
        std::function<void(Rig&)> hold;  // n1 open; the holder gets the keyboard
    };
    const std::vector<Holder> holders{
        {"title field",
         [](Rig& g) {
             g.open("n1");
             g.click_field("##title");
         }},
        {"add-tag popup", open_tag_popup},
        {"meta-key popup",
         [](Rig& g) {
             with_meta_row(g, "", "x");
             g.click_field("##key");
         }},
        {"meta-value popup",
         [](Rig& g) {
             with_meta_row(g, "due", "");
             g.click_field("##value");
         }},
    };
    for (const Holder& h : holders) {
        SCOPED_TRACE(h.name);
        Rig g;
        h.hold(g);
        if (testing::Test::HasFatalFailure()) return;
        g.now += std::chrono::milliseconds(60);
        g.run(3);
        const auto files = g.files();
        quillery_core::ipc::write_pending(g.v.root, PendingAction::open("n2"));
        g.run(3);
        ASSERT_EQ(g.app->open_note.id, "n2");
        g.type("xy");
        g.let_autosave_run();
        EXPECT_EQ(g.body(), "ab ab two");
        EXPECT_EQ(g.app->open_note.editor->title, "Second note");
        EXPECT_EQ(g.app->open_note.tag_input, "");
        EXPECT_TRUE(g.app->open_note.editor->meta_rows.empty());
        EXPECT_FALSE(g.app->open_note.editor->dirty);
        EXPECT_EQ(g.files(), files);
    }

    // The palette with a query: an Open waits, a summon is taken and only brings the window
    // forward; typing stays in the query. Closed, the palette lets the Open in.
    Rig g;
    g.open("n1");
    g.ctrl(GLFW_KEY_K);
    g.type("Thi");
    g.key(GLFW_KEY_DOWN, Mode::Tap);
    const size_t selected = g.app->palette.palette_selected;
    const auto files = g.files();
    const fs::path pending = quillery_core::ipc::pending_action_path(g.v.root);
    quillery_core::ipc::write_pending(g.v.root, PendingAction::summon());
    g.run(3);
    EXPECT_FALSE(fs::exists(pending)) << "the summon was taken";
    EXPECT_EQ(g.app->palette.palette_selected, selected);
    quillery_core::ipc::write_pending(g.v.root, PendingAction::open("n2"));
    g.run(3);
    EXPECT_TRUE(fs::exists(pending)) << "the open waits";
    g.type("xy");
    EXPECT_EQ(g.app->palette.palette_query, "Thixy");
    EXPECT_EQ(g.app->open_note.id, "n1");
    EXPECT_EQ(g.body(), "body one");
    g.key(GLFW_KEY_ESCAPE, Mode::Tap);
    EXPECT_FALSE(g.app->palette.palette_open);
    EXPECT_EQ(g.app->open_note.id, "n2");
    g.let_autosave_run();
    EXPECT_EQ(g.files(), files);
}

// Closing the graph page (Escape, its Close button) and Escape in "Attach ticket…" opened from
// the metas panel give the keyboard to the open note's editor.
TEST(KeyRoutes, TheGraphPageAndThePanelsAttachTicketCloseBackIntoTheEditor) {
    struct Closer {
        const char* name;
        std::function<void(Rig&)> open;
        std::function<void(Rig&, Mode)> close;
    };
    auto press = [](const char* label) {
        return [label](Rig& g, Mode) {
            const std::optional<headless::Item> item = g.host.item(label);
            ASSERT_TRUE(item) << label;
            g.click(item->centre().x, item->centre().y);
        };
    };
    auto open_graph = [](Rig& g) {
        palette_runs(g, "graph");
        ASSERT_TRUE(g.app->switches.graph_page_open);
        g.settle_graph();
    };
    const std::vector<Closer> closers{
        {"graph page, Escape", open_graph, escape},
        {"graph page, Close", open_graph, press("Close")},
        {"Attach ticket from the panel, Escape",
         [press](Rig& g) {
             press("Attach ticket…")(g, Mode::Tap);
             ASSERT_TRUE(g.app->modals.attach_ticket_input);
         },
         escape},
    };
    for (const Closer& c : closers) {
        for (Mode mode : {Mode::Held, Mode::Tap}) {
            SCOPED_TRACE(std::string(c.name) + ", " + mode_name(mode));
            Rig g;
            n1_caret_at_end(g);
            c.open(g);
            if (testing::Test::HasFatalFailure()) return;
            c.close(g, mode);
            EXPECT_FALSE(g.app->switches.graph_page_open);
            EXPECT_FALSE(g.app->question_open());
            g.type("xy");
            EXPECT_EQ(g.body(), "body onexy");
        }
    }
}

namespace {

// n1 with unsaved typing, its file then replaced by an edited copy of n2's (another note's
// bytes found nowhere else, dated in the past so that no save waits for a writer), and n4 clicked
// in the list: "Unsaved changes".
void n1_dirty_over_n2s_copy(Rig& g) {
    n1_dirty(g);
    const fs::path a = g.v.root / "notes" / "n1.md";
    quillery_test::write_bytes(a, g.v.file("n2.md") + "\nedited elsewhere\n");
    fs::last_write_time(a, fs::file_time_type::clock::now() - std::chrono::minutes(1));
    g.app->check_open_note_file();  // as the watcher's signal has it look
    const std::optional<ImVec2> row = sidebar_row(g, "n4");
    ASSERT_TRUE(row);
    g.click(row->x, row->y);
    ASSERT_TRUE(g.app->questions.pending_question);
    g.run();  // drawn
}

}  // namespace

// "Save" in "Unsaved changes" runs into the file holding another note: "Changed on disk" opens
// where the first question was. A double click on Save, or Enter held on it, answers the first
// question only: the second stays open, the buffer as it was. Answered once its quiet half
// second is over, "Take theirs" closes the note, and the unsaved-changes question does not come
// back without it.
TEST(KeyRoutes, AQuestionAnAnswerOpensIgnoresThePressesMeantForTheOneBefore) {
    struct Answer {
        const char* name;
        std::function<void(Rig&)> run;
    };
    const std::vector<Answer> answers{
        {"double click on Save",
         [](Rig& g) {
             const std::optional<headless::Item> save = g.host.item("Save", "Unsaved changes###unsaved_changes");
             ASSERT_TRUE(save);
             g.host.mouse_move(save->centre());
             g.run();
             // Frames go on between the clicks, as they do in the 120 ms a person leaves. The
             // second lands on "Take theirs", which stands where "Save" was in the real window.
             for (int i = 0; i < 2; i++) {
                 g.host.mouse_button(0, true);
                 g.run();
                 g.host.mouse_button(0, false);
                 g.run(3);
                 g.now += std::chrono::milliseconds(120);
                 if (i > 0) break;
                 const std::optional<headless::Item> take = g.host.item("Take theirs", "Changed on disk###changed_on_disk");
                 ASSERT_TRUE(take);
                 g.host.mouse_move(take->centre());
             }
         }},
        {"Enter held for a second on Save",
         [](Rig& g) {
             g.key(GLFW_KEY_TAB, Mode::Tap);  // the keyboard onto Save
             g.host.key(GLFW_KEY_ENTER, true);
             for (int i = 0; i < 20; i++) {
                 g.run();
                 g.now += std::chrono::milliseconds(50);
             }
             g.host.key(GLFW_KEY_ENTER, false);
             g.settle();
         }},
    };
    for (const Answer& a : answers) {
        SCOPED_TRACE(a.name);
        Rig g;
        n1_dirty_over_n2s_copy(g);
        if (testing::Test::HasFatalFailure()) return;
        const std::string copy = g.v.file("n1.md");
        a.run(g);
        if (testing::Test::HasFatalFailure()) return;
        EXPECT_TRUE(g.app->questions.disk_change_question);
        EXPECT_EQ(g.app->open_note.id, "n1");
        EXPECT_EQ(g.body(), "zbody one");
        EXPECT_TRUE(g.app->open_note.editor->dirty);
        EXPECT_EQ(g.v.file("n1.md"), copy);
        // Past its quiet time a click answers it: Take theirs closes the note, and no question
        // is left without one.
        g.now += std::chrono::milliseconds(600);
        g.run(2);
        const std::optional<headless::Item> take = g.host.item("Take theirs", "Changed on disk###changed_on_disk");
        ASSERT_TRUE(take);
        g.click(take->centre().x, take->centre().y);
        EXPECT_FALSE(g.app->open_note.editor);
        EXPECT_FALSE(g.app->question_open());
        EXPECT_EQ(g.v.file("n1.md"), copy);
    }
}
