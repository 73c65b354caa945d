/*
 * Runs the tray controller against a fake desktop, so that menu picks, icon clicks and hotkey
 * events can be raised by hand and their effects read back. Installing a Rig hands the controller
 * a fake backend, which stores the controller's callbacks in state shared with the test. The test
 * calls those callbacks or queues hotkey events, then drains the channel for the resulting actions
 * and checks redraws, quits and the summon request in the vault. Settings for a missing host or a
 * failing call must be made before install_on, which is when they are read. The hotkey parser and
 * the icon decoder are tested directly.
 */
#include "tray_test_support.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <fstream>
#include <map>
#include <sstream>

using tray_test::make_vault;

namespace {

// What the fake desktop saw and what it will answer.
struct FakeDesktop {
    bool host = true;
    // Read at each shown() call, unlike `host`, so a test can take the icon away after
    // installation.
    bool icon_shown = true;
    // A text set here is thrown as a runtime_error by the matching call; left empty, that call
    // succeeds.
    std::optional<std::string> icon_error, manager_error, register_error;
    // The hotkey and dispatch calls in the order they came. Creating an icon is not logged here;
    // `setup` shows that.
    std::vector<std::string> calls;
    // Stays empty until an icon has been created, so an empty value after installation means there
    // is none.
    std::optional<IconSetup> setup;
    // Both callbacks are empty until an icon is created, and calling an empty std::function
    // throws.
    std::function<void(const ClickEvent&)> on_click;
    std::function<void(std::string_view)> on_menu;
    std::deque<HotkeyEvent> queued;
};

class FakeIcon : public TrayIcon {
public:
    explicit FakeIcon(std::shared_ptr<FakeDesktop> d) : d_(std::move(d)) {}
    bool shown() const override { return d_->icon_shown; }

private:
    std::shared_ptr<FakeDesktop> d_;
};

class FakeHotkeys : public HotkeyManager {
public:
    explicit FakeHotkeys(std::shared_ptr<FakeDesktop> d) : d_(std::move(d)) {}
    // Throws on each call, so a registration that follows shows that the controller tolerates a
    // failed release of the combination.
    void unregister_hotkey(const Hotkey& h) override {
        d_->calls.push_back("unregister " + std::to_string(h.id));
        throw std::runtime_error("not registered");
    }
    void register_hotkey(const Hotkey& h) override {
        d_->calls.push_back("register " + std::to_string(h.id));
        if (d_->register_error) throw std::runtime_error(*d_->register_error);
    }
    // Hands the queued events over once and empties the queue, so a second poll does not see them
    // again.
    std::vector<HotkeyEvent> take_events() override {
        std::vector<HotkeyEvent> out(d_->queued.begin(), d_->queued.end());
        d_->queued.clear();
        return out;
    }

private:
    std::shared_ptr<FakeDesktop> d_;
};

class FakeBackend : public TrayBackend {
public:
    explicit FakeBackend(std::shared_ptr<FakeDesktop> d) : d_(std::move(d)) {}
    bool tray_host_available() override { return d_->host; }
    std::unique_ptr<TrayIcon> create_icon(const IconSetup& setup, std::function<void(const ClickEvent&)> on_click,
                                          std::function<void(std::string_view)> on_menu) override {
        // Thrown before anything is stored, so a refused icon leaves `setup` and the callbacks
        // empty.
        if (d_->icon_error) throw std::runtime_error(*d_->icon_error);
        d_->setup = setup;
        d_->on_click = std::move(on_click);
        d_->on_menu = std::move(on_menu);
        return std::make_unique<FakeIcon>(d_);
    }
    std::unique_ptr<HotkeyManager> create_hotkey_manager() override {
        // Logged before the possible throw, so a failed attempt still shows in the log.
        d_->calls.push_back("manager");
        if (d_->manager_error) throw std::runtime_error(*d_->manager_error);
        return std::make_unique<FakeHotkeys>(d_);
    }
    void dispatch_events() override { d_->calls.push_back("dispatch"); }

private:
    std::shared_ptr<FakeDesktop> d_;
};

// One installed controller on fakes, with the window's end of the channel.
struct Rig {
    // The backend is given away to install, so this shared state is how the test still reaches the
    // fakes.
    std::shared_ptr<FakeDesktop> desktop = std::make_shared<FakeDesktop>();
    TrayRuntime runtime;
    // Counts redraws asked for through the creation context; poll_hotkey is given a context of its
    // own.
    int redraws = 0;
    int quits = 0;
    bool real_quit = false;  // the Quit item ends the process, as in the window
    // Optional because the channel is made in install_on, and so that a test can reset it to close
    // the window's end.
    std::optional<TrayReceiver> receiver;
    std::optional<TrayController> controller;

    // The redraw and quit callbacks capture `this`, so a Rig must stay where it is once installed.
    // If install throws, the exception passes through and `controller` stays empty.
    void install_on(const fs::path& root, const std::string& hotkey = "Ctrl+Shift+A") {
        auto [tx, rx] = tray_channel();
        receiver.emplace(std::move(rx));
        AppSettings settings;
        settings.global_hotkey = hotkey;
        CreationContext creation{UiContext{[this] { ++redraws; }}, nullptr};
        // By default the quit callback counts, so the test process lives on; `real_quit` must be
        // set beforehand to get the one that ends the process.
        controller.emplace(install(root, settings, creation, tx, WindowActivator(), runtime,
                                   InstallOptions{std::make_unique<FakeBackend>(desktop),
                                                  real_quit ? QuitNow(quit_process_now) : QuitNow([this] { ++quits; })}));
    }

    // Empties the channel, so each call returns just the actions sent since the previous one.
    std::vector<TrayAction> drain() {
        std::vector<TrayAction> out;
        while (auto a = receiver->try_recv()) out.push_back(*a);
        return out;
    }
};

using Actions = std::vector<TrayAction>;

// Every file under `dir` with its size and modification time.
std::map<std::string, std::pair<std::uintmax_t, fs::file_time_type>> files_under(const fs::path& dir) {
    // Keyed by path relative to `dir`. Two results compare equal if no file was added, removed,
    // resized or given a new modification time; folders themselves are not recorded.
    std::map<std::string, std::pair<std::uintmax_t, fs::file_time_type>> out;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file()) out[fs::relative(e.path(), dir).string()] = {e.file_size(), e.last_write_time()};
    return out;
}

}  // namespace

TEST(TrayHotkey, ParseHotkeyTable) {
    struct Case {
        const char* text;
        std::optional<std::pair<std::uint32_t, std::uint32_t>> mods_key;
    };
    // Relies on the letter keys having consecutive codes: K('K') is kKeyA + 10. The literal codes
    // in the table agree, with 19 for A and 44 for Z, 25 apart.
    const auto K = [](char c) { return kKeyA + static_cast<std::uint32_t>(c - 'A'); };
    // The last part has to name the key, so a trailing "+" or a lone "Ctrl+Shift" gives nothing.
    // Earlier parts count when they are spelt as a known modifier and are otherwise dropped:
    // "Ctrl+A+B" yields Ctrl with B, and the lower-case "ctrl" in "ctrl+a" adds no modifier. The
    // key's own case does not matter, and spaces around a part, even a no-break space, are
    // trimmed.
    const Case cases[] = {
        {"Ctrl+Shift+A", {{0x0208, 19}}},
        {"Control + Alt + space", {{kModControl | kModAlt, kKeySpace}}},
        {"Meta+K", {{kModSuper, K('K')}}},
        {"Super+K", {{kModSuper, K('K')}}},
        {"Win+z", {{kModSuper, 44}}},
        {"Ctrl+A+B", {{kModControl, K('B')}}},
        {"ctrl+a", {{0, K('A')}}},
        {"CTRL+Shift+x", {{kModShift, K('X')}}},
        {"A", {{0, K('A')}}},
        {" Shift \t+\u00a0q ", {{kModShift, K('Q')}}},
        {"Ctrl+A+", std::nullopt},
        {"Ctrl+Shift", std::nullopt},
        {"Ctrl+F1", std::nullopt},
        {"Ctrl+AB", std::nullopt},
        {"Ctrl+\u00e9", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
    };
    std::vector<Hotkey> parsed;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<Hotkey> h = parse_hotkey(c.text);
        // Must stop here on a mismatch, since the lines below read both optionals.
        ASSERT_EQ(h.has_value(), c.mods_key.has_value());
        if (!h) continue;
        EXPECT_EQ(h->modifiers, c.mods_key->first);
        EXPECT_EQ(h->key, c.mods_key->second);
        parsed.push_back(*h);
    }
    // The id names the combination: the same keys spelt differently share it, others never do.
    for (const Hotkey& a : parsed)
        for (const Hotkey& b : parsed)
            EXPECT_EQ(a.id == b.id, a.modifiers == b.modifiers && a.key == b.key) << a.id << " " << b.id;
    // Modifier alias, letter case and spacing all differ, yet the id is the same.
    EXPECT_EQ(parse_hotkey("Meta+K")->id, parse_hotkey(" Super + k ")->id);
}

TEST(TrayMenu, RoutesEachItem) {
    struct Case {
        const char* id;
        bool dirty;
        Actions actions;
        int quits;
        bool summon_written;
    };
    // Quit depends on the note: with unsaved changes it goes to the window as an action, otherwise
    // the quit callback runs at once and nothing is sent. Ids match exactly, so "Show" does
    // nothing, and unknown ids are ignored.
    const Case cases[] = {
        {"show", false, {TrayAction::Show}, 0, false},
        {"palette", false, {TrayAction::OpenPalette}, 0, true},
        {"quit", true, {TrayAction::Quit}, 0, false},
        {"quit", false, {}, 1, false},
        {"Show", false, {}, 0, false},
        {"", false, {}, 0, false},
        {"settings", true, {}, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.id) + (c.dirty ? " dirty" : " clean"));
        // A new home for each case keeps the palette's summon file from showing up in the cases
        // after it.
        TempHome home;
        const fs::path vault = make_vault(home.path() / "vault");
        Rig rig;
        rig.install_on(vault);
        // Set after installation, so the flag has to be looked up when the item is picked.
        rig.runtime.set_note_dirty(c.dirty);
        ASSERT_TRUE(rig.desktop->on_menu);
        rig.desktop->on_menu(c.id);
        EXPECT_EQ(rig.drain(), c.actions);
        // One redraw is asked for with each action sent, and none when an item sends nothing.
        EXPECT_EQ(rig.redraws, static_cast<int>(c.actions.size()));
        EXPECT_EQ(rig.quits, c.quits);
        const fs::path pending = quillery_core::ipc::pending_action_path(vault);
        EXPECT_EQ(fs::exists(pending), c.summon_written);
        if (c.summon_written) {
            EXPECT_EQ(quillery_core::ipc::take_pending(vault), quillery_core::ipc::PendingAction::summon());
        }
    }
}

TEST(TrayMenu, PaletteFollowsVaultSwitchAndSparesNonVaults) {
    TempHome home;
    const fs::path first = make_vault(home.path() / "first");
    const fs::path second = make_vault(home.path() / "second");
    Rig rig;
    rig.install_on(first);

    rig.controller->set_vault_root(second);
    EXPECT_EQ(rig.controller->vault_root(), second);
    // This callback was stored when the first vault was installed, so it must use the controller's
    // current root and not one captured back then.
    rig.desktop->on_menu("palette");
    EXPECT_TRUE(fs::exists(quillery_core::ipc::pending_action_path(second)));
    EXPECT_FALSE(fs::exists(quillery_core::ipc::pending_action_path(first)));
    EXPECT_EQ(rig.drain(), Actions{TrayAction::OpenPalette});

    // The first-run wizard's folder is no vault yet: nothing may be created in it.
    const fs::path fresh = home.path() / "fresh";
    fs::create_directories(fresh);
    const fs::path marker_file = home.path() / "marker-file";  // a plain file where the marker folder goes
    write_bytes(marker_file / ".ulvo-quillery", "");
    // Three roots that are no vault: a folder without a marker, one whose marker is a plain file,
    // and a path that does not exist. The palette still opens for each, but no request is written.
    for (const fs::path& root : {fresh, marker_file, home.path() / "missing"}) {
        SCOPED_TRACE(root.string());
        rig.controller->set_vault_root(root);
        rig.desktop->on_menu("palette");
        EXPECT_EQ(rig.drain(), Actions{TrayAction::OpenPalette});
        EXPECT_FALSE(fs::exists(quillery_core::ipc::pending_action_path(root)));
    }
    // Writing a request must not create the marker folder or the root on the way.
    EXPECT_FALSE(fs::exists(fresh / ".ulvo-quillery"));
    EXPECT_FALSE(fs::exists(home.path() / "missing"));

    // A marker folder without meta.json opens as a vault, so it gets the request too.
    const fs::path bare = home.path() / "bare";
    fs::create_directories(bare / ".ulvo-quillery");
    rig.controller->set_vault_root(bare);
    rig.desktop->on_menu("palette");
    EXPECT_EQ(rig.drain(), Actions{TrayAction::OpenPalette});
    EXPECT_EQ(quillery_core::ipc::take_pending(bare), quillery_core::ipc::PendingAction::summon());

    // A summon request that cannot be written still opens the palette.
    const fs::path blocked = make_vault(home.path() / "blocked");
    // A folder at that path makes writing the file fail.
    fs::create_directories(quillery_core::ipc::pending_action_path(blocked));  // a folder in the file's place
    rig.controller->set_vault_root(blocked);
    rig.desktop->on_menu("palette");
    EXPECT_EQ(rig.drain(), Actions{TrayAction::OpenPalette});
    EXPECT_TRUE(fs::is_directory(quillery_core::ipc::pending_action_path(blocked)));
}

TEST(TrayMenu, IconClicksAndSetup) {
    TempHome home;
    Rig rig;
    rig.install_on(make_vault(home.path() / "v"));
    ASSERT_TRUE(rig.desktop->setup);
    const IconSetup& setup = *rig.desktop->setup;
    // The separator counts as an entry, so Quit sits at index 3.
    ASSERT_EQ(setup.menu.size(), 4u);
    EXPECT_EQ(setup.menu[0].id, "show");
    EXPECT_EQ(setup.menu[0].text, "Open Ulvo Quillery");
    EXPECT_EQ(setup.menu[1].id, "palette");
    EXPECT_EQ(setup.menu[1].text, "Command palette");
    EXPECT_TRUE(setup.menu[2].is_separator());
    EXPECT_EQ(setup.menu[3].id, "quit");
    EXPECT_EQ(setup.menu[3].text, "Quit");
    EXPECT_EQ(setup.tooltip, "Ulvo Quillery");
    // A left click is handled by the click callback below instead of opening the menu.
    EXPECT_FALSE(setup.menu_on_left_click);
    // Four bytes to a pixel; the cast makes the product std::size_t from the first factor on.
    EXPECT_EQ(setup.image.rgba.size(), static_cast<std::size_t>(setup.image.width) * setup.image.height * 4);

    using K = ClickEvent::Kind;
    struct Case {
        ClickEvent event;
        bool show;
    };
    // A single click counts on release, so its press and release together send one Show. A double
    // click counts on its press, and only for the left button.
    const Case cases[] = {
        {{K::Click, MouseButton::Left, ButtonState::Up}, true},
        {{K::Click, MouseButton::Left, ButtonState::Down}, false},
        {{K::Click, MouseButton::Right, ButtonState::Up}, false},
        {{K::Click, MouseButton::Middle, ButtonState::Up}, false},
        {{K::DoubleClick, MouseButton::Left, ButtonState::Down}, true},
        {{K::DoubleClick, MouseButton::Right, ButtonState::Down}, false},
        {{K::Enter, MouseButton::Left, ButtonState::Up}, false},
        {{K::Move, MouseButton::Left, ButtonState::Up}, false},
        {{K::Leave, MouseButton::Left, ButtonState::Up}, false},
    };
    for (const Case& c : cases) {
        rig.desktop->on_click(c.event);
        // Draining after each event keeps one case's action out of the next.
        EXPECT_EQ(rig.drain(), c.show ? Actions{TrayAction::Show} : Actions{}) << static_cast<int>(c.event.kind);
    }
}

TEST(TrayMenu, NoTrayHostMeansNoIconAndNoHidingToTray) {
    TempHome home;
    const fs::path vault = make_vault(home.path() / "v");
    AppSettings settings;
    // The checks below rely on this setting being on by default.
    ASSERT_TRUE(settings.minimize_to_tray);

    Rig with_icon;
    with_icon.install_on(vault);
    EXPECT_TRUE(with_icon.controller->has_icon());
    EXPECT_TRUE(with_icon.controller->minimize_to_tray(settings));
    // The answer has to follow the icon's present state, not what was true at installation;
    // otherwise the window could hide with no icon to bring it back.
    with_icon.desktop->icon_shown = false;  // the host went away
    EXPECT_FALSE(with_icon.controller->minimize_to_tray(settings));

    Rig bare;
    bare.desktop->host = false;
    // Asking for an icon would throw this out of install_on, so getting past installation shows
    // that the host is checked first.
    bare.desktop->icon_error = "must not be asked";
    bare.install_on(vault);
    EXPECT_FALSE(bare.desktop->setup);
    EXPECT_FALSE(bare.controller->has_icon());
    EXPECT_FALSE(bare.controller->minimize_to_tray(settings));
    EXPECT_TRUE(bare.controller->hotkey_registered()) << "the hotkey works without an icon";

    settings.minimize_to_tray = false;
    EXPECT_FALSE(with_icon.controller->minimize_to_tray(settings));

    // With a host that then refuses the icon, start-up fails with the host's error.
    Rig refused;
    refused.desktop->icon_error = "indicator refused";
    try {
        refused.install_on(vault);
        // Reached only if install_on returned, which means the icon's error was swallowed.
        FAIL() << "install should have failed";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "indicator refused");
    }
}

TEST(TrayHotkey, PollHandlesPressAndReleaseOfTheRegisteredKey) {
    TempHome home;
    const fs::path vault = make_vault(home.path() / "v");
    Rig rig;
    rig.install_on(vault, "Ctrl+Shift+A");
    const std::uint32_t id = parse_hotkey("Ctrl+Shift+A")->id;
    ASSERT_TRUE(rig.controller->hotkey_registered());
    EXPECT_EQ(rig.controller->hotkey_id(), id);
    // The combination is released before it is claimed. The fake's release throws, and the
    // registration still follows.
    EXPECT_EQ(rig.desktop->calls,
              (std::vector<std::string>{"manager", "unregister " + std::to_string(id), "register " + std::to_string(id)}));

    // The event for id + 1 belongs to another key and is skipped. The press and the release of the
    // registered key each send an action, so three events give two.
    rig.desktop->queued = {{id, true}, {id + 1, true}, {id, false}};
    int frame_redraws = 0;
    // The redraws go to the context passed in here, so they are counted apart from rig.redraws.
    rig.controller->poll_hotkey(UiContext{[&] { ++frame_redraws; }});
    EXPECT_EQ(rig.drain(), (Actions{TrayAction::OpenPalette, TrayAction::OpenPalette}));
    EXPECT_EQ(frame_redraws, 2);
    EXPECT_EQ(rig.desktop->calls.back(), "dispatch");
    EXPECT_EQ(quillery_core::ipc::take_pending(vault), quillery_core::ipc::PendingAction::summon());

    // A closed channel is ignored; the redraw is still asked for.
    rig.receiver.reset();
    rig.desktop->queued = {{id, true}};
    rig.controller->poll_hotkey(UiContext{[&] { ++frame_redraws; }});
    EXPECT_EQ(frame_redraws, 3);
}

TEST(TrayHotkey, FailuresPrintOneLineAndLeaveNoHotkey) {
    TempHome home;
    const fs::path vault = make_vault(home.path() / "v");
    struct Case {
        std::string hotkey;
        std::optional<std::string> manager_error, register_error;
        std::string line;
    };
    // The message repeats the setting as it was typed: the leading space of " ctrl + space" gives
    // two spaces after "hotkey". Text that is no hotkey, or an empty setting, prints nothing.
    const Case cases[] = {
        {"Ctrl+Shift+A", "no X display", std::nullopt, "global hotkey manager init failed: no X display\n"},
        {"Ctrl+Shift+A", std::nullopt, "key taken",
         "global hotkey Ctrl+Shift+A unavailable (key taken); another app may still own it (reboot or change "
         "global_hotkey in settings)\n"},
        {" ctrl + space", std::nullopt, "key taken",
         "global hotkey  ctrl + space unavailable (key taken); another app may still own it (reboot or change "
         "global_hotkey in settings)\n"},
        {"Ctrl+F1", std::nullopt, std::nullopt, ""},
        {"", std::nullopt, std::nullopt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hotkey);
        Rig rig;
        rig.desktop->manager_error = c.manager_error;
        rig.desktop->register_error = c.register_error;
        // Capturing has to start before installation, which is when the line is printed.
        testing::internal::CaptureStderr();
        rig.install_on(vault, c.hotkey);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
        EXPECT_FALSE(rig.controller->hotkey_registered());
        EXPECT_TRUE(rig.controller->has_icon()) << "the icon and menu still work";
        // Neither the id the controller reports nor that of a valid combination may trigger
        // anything once registration has failed.
        rig.desktop->queued = {{rig.controller->hotkey_id(), true}, {parse_hotkey("Ctrl+Shift+A")->id, true}};
        rig.controller->poll_hotkey(UiContext{});
        EXPECT_TRUE(rig.drain().empty());
        rig.desktop->on_menu("show");
        EXPECT_EQ(rig.drain(), Actions{TrayAction::Show});
    }
}

TEST(TrayMenu, QuitWithNothingUnsavedEndsTheProcessWritingNothing) {
    TempHome home;
    const fs::path vault = make_vault(home.path() / "vault");
    const fs::path buffered = home.path() / "buffered.txt";
    // Taken before the child process runs, to compare with the vault after it has ended.
    const auto before = files_under(vault);
    // The menu's Quit with a clean note ends the process in the item's own call (it never returns
    // to the caller), with status 0, text still in a stdio buffer written out.
    EXPECT_EXIT(
        {
            FILE* f = std::fopen(buffered.c_str(), "w");
            std::fputs("in a stdio buffer\n", f);
            Rig rig;
            rig.real_quit = true;
            rig.install_on(vault);
            rig.runtime.set_note_dirty(false);
            rig.desktop->on_menu("quit");
        },
        testing::ExitedWithCode(0), "");
    // The exit test's statement runs in a child process, so its files are the evidence left to the
    // parent. The child does not close or flush the file itself, so the text is here only if
    // ending the process flushed stdio.
    std::ifstream in(buffered);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "in a stdio buffer\n");
    // Modification times are compared too, so rewriting a file with the same bytes would normally
    // show as well.
    EXPECT_EQ(files_under(vault), before) << "nothing in the vault is written";
}

TEST(TrayIconImage, DecodesTheLargestEntryOrFallsBack) {
    const IconImage icon = decode_icon(product_icon_ico());
    EXPECT_EQ(icon.width, 256);
    EXPECT_EQ(icon.height, 256);
    ASSERT_EQ(icon.rgba.size(), 256u * 256u * 4u);
    // Row 128, column 1: pixel 128 * 256 + 1 = 32769, so its four bytes start at 131076.
    const std::uint8_t* edge = &icon.rgba[(128 * 256 + 1) * 4];  // left edge, middle row: teal
    EXPECT_EQ((std::vector<int>{edge[0], edge[1], edge[2], edge[3]}), (std::vector<int>{0, 212, 184, 255}));
    // Byte 3 is the alpha of the first pixel, in the image's corner.
    EXPECT_EQ(icon.rgba[3], 0) << "the rounded corner is transparent";
    const IconImage drawn = product_icon_image();  // what the tray shows
    EXPECT_EQ(drawn.width, icon.width);
    EXPECT_EQ(drawn.height, icon.height);
    EXPECT_TRUE(drawn.rgba == icon.rgba) << "the tray's icon is the icon file's largest entry, pixel for pixel";

    // Empty data, six bytes that are too short to hold an image, and 64 bytes of 0xff each lead to
    // the fallback.
    for (const std::vector<std::uint8_t>& bad : {std::vector<std::uint8_t>{}, std::vector<std::uint8_t>{0, 0, 1, 0, 1, 0},
                                                 std::vector<std::uint8_t>(64, 0xff)}) {
        const IconImage fallback = decode_icon(bad);
        ASSERT_EQ(fallback.width, 32);
        ASSERT_EQ(fallback.height, 32);
        ASSERT_EQ(fallback.rgba.size(), 32u * 32u * 4u);
        // Each step is one RGBA pixel, 1024 in all: the fallback is a solid, opaque square in the
        // same teal as the icon's edge.
        for (std::size_t i = 0; i < fallback.rgba.size(); i += 4) {
            ASSERT_EQ(fallback.rgba[i], 0);
            ASSERT_EQ(fallback.rgba[i + 1], 212);
            ASSERT_EQ(fallback.rgba[i + 2], 184);
            ASSERT_EQ(fallback.rgba[i + 3], 255);
        }
    }
}
