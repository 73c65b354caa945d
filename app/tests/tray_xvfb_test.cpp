// The desktop backends against a private X server (Xvfb), driven by xdotool.
#include "tray_test_support.hpp"
#include "wait_until.hpp"
#include "xvfb.hpp"

#include <gtest/gtest.h>

#include <GLFW/glfw3.h>
#include <gtk/gtk.h>
#include <X11/Xlib.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <cstdlib>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

using quillery_test::find_on_path;
using quillery_test::Xvfb;
using tray_test::make_vault;

namespace {

// Sets environment variables for one scope and puts the old values back.
class EnvGuard {
public:
    // Pushes the old value before changing it, so every call adds its own undo record, even for a
    // name set before. A null `value` removes the variable, while "" leaves it set but empty.
    // `name` is kept as a bare pointer and must outlive the guard; string literals do.
    void set(const char* name, const char* value) {
        const char* old = std::getenv(name);
        saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
        if (value) ::setenv(name, value, 1);
        else ::unsetenv(name);
    }
    ~EnvGuard() {
        // Undoing runs newest first, so a name set twice ends at its first saved value. For
        // example, SetUp unsets DBUS_SESSION_BUS_ADDRESS and the indicator test then sets it: the
        // walk first unsets it again, then puts back what the process started with.
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second) ::setenv(it->first, it->second->c_str(), 1);
            else ::unsetenv(it->first);
        }
    }

private:
    // An empty optional means the variable did not exist, which is kept apart from one that
    // existed with an empty value.
    std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

// Ctrl+Shift+A on the display: held a few tens of milliseconds as a person holds it, or as a
// zero-length tap (down and up at once).
void press_hotkey(const std::string& display, bool tap = false) {
    // The assignment in front of the command changes DISPLAY for xdotool alone, not for the test
    // process. The held form runs keydown, sleep and keyup in one xdotool call, so the 0.04 s gap
    // does not include starting a second process.
    const std::string command = "DISPLAY=" + display +
                                (tap ? " xdotool key --delay 0 ctrl+shift+a"
                                     : " xdotool keydown ctrl+shift+a sleep 0.04 keyup ctrl+shift+a");
    // A fatal assertion in a helper returns from the helper only; the calling test goes on and
    // then fails at its own checks.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// Runs frames until `count` actions arrived or the wait limit ran out (the server works async).
std::vector<TrayAction> frames_until(TrayController& controller, TrayReceiver& rx, std::size_t count) {
    // The result can be shorter than `count` when the wait runs out, or longer when extra messages
    // came, so callers compare the exact size or content.
    std::vector<TrayAction> got;
    quillery_test::wait_until([&] {
        // Each round polls first and then drains the channel, so an action sent by this very poll
        // is counted in the same round.
        controller.poll_hotkey(UiContext{});
        while (auto a = rx.try_recv()) got.push_back(*a);
        return got.size() >= count;
    });
    // A few more frames, so that an extra message would show.
    for (int i = 0; i < 10; ++i) {
        // Ten frames 5 ms apart give a late or doubled message at least 50 ms to turn up before
        // the final drain.
        controller.poll_hotkey(UiContext{});
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    while (auto a = rx.try_recv()) got.push_back(*a);
    return got;
}

}  // namespace

// One server for the whole process: the GUI toolkit keeps its first display connection until the
// process ends and ends the process when that server goes away. It is stopped at exit.
class TrayXvfb : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // Either outcome of the first run is final: a started server is reused, and a recorded
        // skip reason is not tried again.
        if (server_ || !skip_reason_.empty()) return;  // a repeated run keeps the first server
        const std::string xvfb = find_on_path("Xvfb");
        if (xvfb.empty() || find_on_path("xdotool").empty()) {
            skip_reason_ = "Xvfb or xdotool is not installed";
            return;
        }
        // The function-local static is destroyed at process exit, not at the end of the suite,
        // which is why there is no TearDownTestSuite. `server_` is set only after a successful
        // start, so it is never a pointer to a server that failed to come up.
        static Xvfb server;
        if (server.start(xvfb)) server_ = &server;
        else skip_reason_ = "Xvfb did not start";
    }
    void SetUp() override {
        // Must come first: the skip returns from SetUp and keeps the test body from running, so
        // `server_` is not dereferenced while it is null.
        if (!skip_reason_.empty()) GTEST_SKIP() << skip_reason_;
        // A bare X session: no Wayland, no session bus (so no status-notifier host), no a11y bus.
        env_.set("DISPLAY", server_->display().c_str());
        env_.set("WAYLAND_DISPLAY", nullptr);
        env_.set("XDG_SESSION_TYPE", "x11");
        env_.set("DBUS_SESSION_BUS_ADDRESS", nullptr);
        env_.set("XDG_RUNTIME_DIR", nullptr);
        env_.set("NO_AT_BRIDGE", "1");
    }

    static inline Xvfb* server_ = nullptr;
    static inline std::string skip_reason_;
    // Members are destroyed in reverse order, so `env_` restores the variables before `home_`
    // goes. Variables that point below `home_`, such as XDG_CACHE_HOME in the icon tests, are
    // therefore reset first. Keep this order.
    TempHome home_;
    EnvGuard env_;
};

TEST_F(TrayXvfb, HotkeyOnBareXServerSummonsWithoutATrayIcon) {
    const fs::path vault = make_vault(home_.path() / "vault");
    auto [tx, rx] = tray_channel();
    AppSettings settings;  // Ctrl+Shift+A, minimize to tray on
    testing::internal::CaptureStderr();
    TrayController controller = install(vault, settings, CreationContext{}, tx, WindowActivator(), TrayRuntime());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(controller.has_icon()) << "a bare X server has no status-bar host";
    EXPECT_FALSE(controller.minimize_to_tray(settings)) << "without an icon the window must not hide";
    // Fatal, because without a registered key the presses below would only run into the wait
    // limit.
    ASSERT_TRUE(controller.hotkey_registered());

    press_hotkey(server_->display());
    EXPECT_EQ(frames_until(controller, rx, 2), (std::vector<TrayAction>{TrayAction::OpenPalette, TrayAction::OpenPalette}))
        << "press and release each summon";
    // The summon also leaves a pending action for the vault, and take_pending reads it back. Two
    // OpenPalette messages are expected on the channel, but this one marker is what is checked on
    // disk.
    EXPECT_EQ(quillery_core::ipc::take_pending(vault), quillery_core::ipc::PendingAction::summon());

    // A folder that is no vault yet gets no marker folder, but the palette still opens.
    const fs::path fresh = home_.path() / "fresh";
    fs::create_directories(fresh);
    // Moves the running controller to the new folder without a second install, so the same key
    // registration serves both halves of the test.
    controller.set_vault_root(fresh);
    press_hotkey(server_->display(), /*tap=*/true);
    EXPECT_EQ(frames_until(controller, rx, 2).size(), 2u);
    EXPECT_FALSE(fs::exists(fresh / ".ulvo-quillery"));
}

TEST_F(TrayXvfb, KeyHeldByAnotherClientIsReportedAndTheRestWorks) {
    const fs::path vault = make_vault(home_.path() / "vault");
    // The holder must register before install() runs, since the test needs the controller's own
    // attempt to be the one that is refused.
    std::unique_ptr<HotkeyManager> holder = make_x11_hotkey_manager(server_->display());
    const Hotkey hotkey = *parse_hotkey("Ctrl+Shift+A");
    holder->register_hotkey(hotkey);

    auto [tx, rx] = tray_channel();
    AppSettings settings;
    testing::internal::CaptureStderr();
    TrayController controller = install(vault, settings, CreationContext{}, tx, WindowActivator(), TrayRuntime());
    const std::string err = testing::internal::GetCapturedStderr();
    // The text between the parentheses is left open, and only the fixed start and end are
    // compared. The newline count then makes sure that the whole report is a single line.
    EXPECT_TRUE(err.starts_with("global hotkey Ctrl+Shift+A unavailable (")) << err;
    EXPECT_TRUE(err.ends_with("); another app may still own it (reboot or change global_hotkey in settings)\n")) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
    EXPECT_FALSE(controller.hotkey_registered());

    // The refused grab hands the process-wide X error handler back as it found it.
    const XErrorHandler mine = +[](Display*, XErrorEvent*) { return 0; };
    // XSetErrorHandler returns the handler it replaces. `before` keeps the one in force, and
    // `mine` serves as a recognizable value that must still be installed after the failed
    // registration.
    const XErrorHandler before = XSetErrorHandler(mine);
    EXPECT_THROW(make_x11_hotkey_manager(server_->display())->register_hotkey(hotkey), std::runtime_error);
    // Checks and cleans up in one call: putting `before` back returns the handler that was
    // current, which has to be `mine`.
    EXPECT_EQ(XSetErrorHandler(before), mine);

    // The holder gets the keystroke; the controller keeps running frames and sends nothing.
    press_hotkey(server_->display());
    std::vector<HotkeyEvent> held;
    quillery_test::wait_until([&] {
        // Events are gathered over many rounds because press and release may arrive in separate
        // batches. The controller is polled in the same loop, so it had its chance to react to the
        // same keystroke.
        for (const HotkeyEvent& e : holder->take_events()) held.push_back(e);
        controller.poll_hotkey(UiContext{});
        return held.size() >= 2;
    });
    // Fatal, since the next lines index both entries. The loop stops at two or more, so this also
    // catches a surplus event.
    ASSERT_EQ(held.size(), 2u);
    EXPECT_TRUE(held[0].pressed);
    EXPECT_FALSE(held[1].pressed);
    EXPECT_EQ(held[0].id, hotkey.id);
    EXPECT_FALSE(rx.try_recv());
    EXPECT_FALSE(fs::exists(quillery_core::ipc::pending_action_path(vault)));

    // Once the other client lets go, a new controller gets the key.
    holder.reset();
    testing::internal::CaptureStderr();
    TrayController second = install(vault, settings, CreationContext{}, tx, WindowActivator(), TrayRuntime());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(second.hotkey_registered());
}

TEST_F(TrayXvfb, CapsLockAndNumLockDoNotBreakTheHotkey) {
    const fs::path vault = make_vault(home_.path() / "vault");
    auto [tx, rx] = tray_channel();
    TrayController controller = install(vault, AppSettings{}, CreationContext{}, tx, WindowActivator(), TrayRuntime());
    ASSERT_TRUE(controller.hotkey_registered());
    // X11 reports active locks as extra modifier bits, and a passive key grab matches the modifier
    // state exactly. A grab for Ctrl+Shift+A alone would therefore miss the press while a lock is
    // on, so both locks are tried.
    for (const char* lock : {"Caps_Lock", "Num_Lock"}) {
        SCOPED_TRACE(lock);
        const std::string toggle = "DISPLAY=" + server_->display() + " xdotool key " + lock;
        ASSERT_EQ(std::system(toggle.c_str()), 0);
        press_hotkey(server_->display());
        EXPECT_EQ(frames_until(controller, rx, 2).size(), 2u);
        // Switches the lock off again, so Num_Lock is tested without Caps_Lock and later tests on
        // the shared server start with neither.
        ASSERT_EQ(std::system(toggle.c_str()), 0);
    }
}

TEST_F(TrayXvfb, WaylandOrNoDisplayMeansNoHotkeyAndTheRestGoesOn) {
    const fs::path vault = make_vault(home_.path() / "vault");
    struct Case {
        const char* display;
        const char* wayland;
        const char* session;
        std::string line;
    };
    // The cases store `c_str()` of this string, so it must stay alive and unchanged while they are
    // used.
    const std::string xvfb = server_->display();
    // Null means unset and "" means set but empty; both must count as no display. In the last two
    // cases the X display is reachable, yet one Wayland sign is enough: the socket name alone in
    // the third, the session type alone in the fourth.
    const Case cases[] = {
        {nullptr, nullptr, nullptr, "global hotkey manager init failed: no X display (DISPLAY is not set)\n"},
        {"", nullptr, nullptr, "global hotkey manager init failed: no X display (DISPLAY is not set)\n"},
        {xvfb.c_str(), "wayland-0", nullptr,
         "global hotkey manager init failed: a Wayland session does not allow global key grabs\n"},
        {xvfb.c_str(), nullptr, "wayland",
         "global hotkey manager init failed: a Wayland session does not allow global key grabs\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // A guard per round, on top of the fixture's: it falls back to the fixture's values at the
        // end of the round, so no case sees the variables of the one before.
        EnvGuard env;
        env.set("DISPLAY", c.display);
        env.set("WAYLAND_DISPLAY", c.wayland);
        env.set("XDG_SESSION_TYPE", c.session);
        auto [tx, rx] = tray_channel();
        testing::internal::CaptureStderr();
        TrayController controller = install(vault, AppSettings{}, CreationContext{}, tx, WindowActivator(), TrayRuntime());
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
        EXPECT_FALSE(controller.hotkey_registered());
        // A frame must also work with no hotkey manager behind it, and must send nothing.
        controller.poll_hotkey(UiContext{});
        EXPECT_FALSE(rx.try_recv());
    }
}

namespace {

// The labels of the first toolkit menu found among the top-level windows, in order.
GtkWidget* find_menu_with(const char* label) {
    GtkWidget* found = nullptr;
    // A GTK menu sits inside a popup top-level window of its own, so the search looks at the child
    // of each top-level and skips those whose child is not a menu. The first menu holding an item
    // with exactly this label ends the search; with no match the result is null.
    GList* tops = gtk_window_list_toplevels();
    for (GList* t = tops; t && !found; t = t->next) {
        GtkWidget* child = gtk_bin_get_child(GTK_BIN(t->data));
        if (!child || !GTK_IS_MENU(child)) continue;
        GList* items = gtk_container_get_children(GTK_CONTAINER(child));
        for (GList* i = items; i; i = i->next) {
            const char* text = gtk_menu_item_get_label(GTK_MENU_ITEM(i->data));
            if (text && std::string_view(text) == label) found = child;
        }
        // Only the list cells belong to the caller, not the widgets in them. The returned menu is
        // likewise borrowed and must not be used after its icon is dropped.
        g_list_free(items);
    }
    g_list_free(tops);
    return found;
}

}  // namespace

TEST_F(TrayXvfb, IndicatorMenuRoutesItsItemsAndWritesTheIcon) {
    // A bus address that fails at once: the indicator falls back to its X11 status icon.
    env_.set("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (home_.path() / "no-bus").string()).c_str());
    env_.set("XDG_CACHE_HOME", (home_.path() / "cache").c_str());
    std::unique_ptr<TrayBackend> backend = make_desktop_backend();
    EXPECT_FALSE(backend->tray_host_available()) << "a bare X server has no status-bar host";

    // Each entry pairs the id given to the callback with the label shown. The empty third entry
    // becomes the separator, which the label check below reads as "-".
    const IconSetup setup{{{"show", "Open Ulvo Quillery"}, {"palette", "Command palette"}, {}, {"quit", "Quit"}},
                        "Ulvo Quillery", decode_icon(product_icon_ico()), false};
    // Declared outside the block because the icon's callback holds a reference to it and must not
    // outlive it.
    std::vector<std::string> chosen;
    {
        testing::internal::CaptureStderr();
        std::unique_ptr<TrayIcon> icon =
            backend->create_icon(setup, nullptr, [&](std::string_view id) { chosen.emplace_back(id); });
        // The toolkit does its work only when events are dispatched, so these rounds let the
        // fallback happen while standard error is still captured.
        for (int i = 0; i < 20; ++i) backend->dispatch_events();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "no session bus is no news for standard error";
        EXPECT_TRUE(fs::is_regular_file(home_.path() / "cache/ulvo-quillery/icons/ulvo-quillery-tray.png"));
        EXPECT_FALSE(icon->shown()) << "neither a status-notifier host nor an XEmbed tray shows it";

        GtkWidget* menu = find_menu_with("Command palette");
        ASSERT_NE(menu, nullptr);
        std::vector<std::string> labels;
        GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
        for (GList* i = items; i; i = i->next) {
            const char* text = gtk_menu_item_get_label(GTK_MENU_ITEM(i->data));
            labels.emplace_back(GTK_IS_SEPARATOR_MENU_ITEM(i->data) ? "-" : (text ? text : ""));
        }
        EXPECT_EQ(labels, (std::vector<std::string>{"Open Ulvo Quillery", "Command palette", "-", "Quit"}));
        // Picks positions 1, 3 and 0, passing over the separator at 2. The order differs from the
        // menu's, so ids routed by anything but the activated item would not come out as palette,
        // quit, show.
        for (int pick : {1, 3, 0}) gtk_menu_item_activate(GTK_MENU_ITEM(g_list_nth_data(items, pick)));
        g_list_free(items);
        EXPECT_EQ(chosen, (std::vector<std::string>{"palette", "quit", "show"}));
    }
    // The icon went away with the block above; these rounds let the toolkit finish removing its
    // widgets before the search.
    for (int i = 0; i < 20; ++i) backend->dispatch_events();
    EXPECT_EQ(find_menu_with("Command palette"), nullptr) << "dropping the icon removes its menu";

    IconSetup broken = setup;
    // Ten bytes are not even a whole number of four-byte RGBA pixels, and the stated image size is
    // unchanged, so the backend has to refuse the image with an exception.
    broken.image.rgba.resize(10);
    EXPECT_THROW(backend->create_icon(broken, nullptr, [](std::string_view) {}), std::runtime_error);
}

namespace {

// A native window without a graphics context, as the window's frame sees it; GLFW lives as long
// as it does. `window` is null when it could not be made.
struct PlainWindow {
    GLFWwindow* window = nullptr;
    // Either failure, in glfwInit or in creating the window, leaves `window` null and does not
    // throw, so tests must check it before use.
    explicit PlainWindow(bool visible) {
        if (!glfwInit()) return;
        glfwWindowHint(GLFW_CLIENT_API, GLFW_NO_API);
        glfwWindowHint(GLFW_VISIBLE, visible ? GLFW_TRUE : GLFW_FALSE);
        window = glfwCreateWindow(200, 100, "Ulvo Quillery", nullptr, nullptr);
    }
    ~PlainWindow() {
        if (window) glfwDestroyWindow(window);
        // Shuts GLFW down for the whole process, after the window is destroyed. Two of these
        // objects must therefore not overlap: the first to end would take the other's window with
        // it.
        glfwTerminate();
    }
    // A copy would destroy the same window and end GLFW a second time.
    PlainWindow(const PlainWindow&) = delete;
    PlainWindow& operator=(const PlainWindow&) = delete;
};

}  // namespace

TEST_F(TrayXvfb, GlfwFrameIsShownAndFocusedByTheActivator) {
    {
        PlainWindow plain(false);
        ASSERT_NE(plain.window, nullptr);
        // The frame uses the window without owning it here, and as the later local it is destroyed
        // first.
        ulvo_quillery::window_show::GlfwWindowFrame frame(plain.window);
        EXPECT_TRUE(frame.window_handle().has_value());
        EXPECT_FALSE(frame.visible()) << "hidden, as in the tray";
        WindowActivator::activate(frame);
        glfwPollEvents();
        EXPECT_TRUE(frame.visible());
        EXPECT_FALSE(frame.iconified());
    }
    // A frame around a null window must report that it has no handle.
    EXPECT_FALSE(ulvo_quillery::window_show::GlfwWindowFrame(nullptr).window_handle().has_value());
}

namespace {

// A minimal XEmbed system tray on the display: it owns the tray selection and embeds every icon
// that asks to dock at its own top-left corner.
class FakeXembedTray {
public:
    // If the display cannot be opened, the constructor returns with `dpy_` null. ok() then says
    // false, and serve() must not be called.
    explicit FakeXembedTray(const std::string& display) : dpy_(XOpenDisplay(display.c_str())) {
        if (!dpy_) return;
        const int screen = DefaultScreen(dpy_);
        // The borderless window sits at the root's origin. An icon embedded at 0,0 with 24 by 24
        // pixels therefore covers the screen from 0,0 to 23,23, and the click test's pointer
        // position of 12,12 falls in its middle.
        tray_ = XCreateSimpleWindow(dpy_, RootWindow(dpy_, screen), 0, 0, 120, 40, 0, 0, 0);
        XMapRaised(dpy_, tray_);
        // The selection name carries the screen number, for example _NET_SYSTEM_TRAY_S0 for screen
        // 0. Owning this selection is how clients find the tray.
        selection_ = XInternAtom(dpy_, ("_NET_SYSTEM_TRAY_S" + std::to_string(screen)).c_str(), False);
        opcode_ = XInternAtom(dpy_, "_NET_SYSTEM_TRAY_OPCODE", False);
        xembed_ = XInternAtom(dpy_, "_XEMBED", False);
        XSetSelectionOwner(dpy_, selection_, tray_, CurrentTime);
        XClientMessageEvent manager{};
        manager.type = ClientMessage;
        manager.window = RootWindow(dpy_, screen);
        manager.message_type = XInternAtom(dpy_, "MANAGER", False);
        manager.format = 32;
        manager.data.l[0] = CurrentTime;
        manager.data.l[1] = static_cast<long>(selection_);
        manager.data.l[2] = static_cast<long>(tray_);
        // Announces the new owner on the root window for clients already waiting for a tray. The
        // selection is taken before this, so a client that reacts finds the owner in place.
        XSendEvent(dpy_, manager.window, False, StructureNotifyMask, reinterpret_cast<XEvent*>(&manager));
        // Xlib buffers requests; without the flush, another connection could look for the tray
        // before the server has heard of it.
        XFlush(dpy_);
    }
    ~FakeXembedTray() {
        if (!dpy_) return;
        XDestroyWindow(dpy_, tray_);
        XCloseDisplay(dpy_);
    }
    bool ok() const { return dpy_ != nullptr; }
    // Embeds the icons that asked to dock since the last call.
    void serve() {
        // XNextEvent blocks on an empty queue, so it is called only while XPending reports events.
        // This matters because the toolkit runs on the same thread and has to get its turn.
        while (XPending(dpy_) > 0) {
            XEvent e;
            XNextEvent(dpy_, &e);
            // Only opcode messages with 0 in the second data word are dock requests; the third
            // word then names the icon's window. Everything else is dropped.
            if (e.type != ClientMessage || e.xclient.message_type != opcode_ || e.xclient.data.l[1] != 0) continue;
            const Window icon = static_cast<Window>(e.xclient.data.l[2]);
            XReparentWindow(dpy_, icon, tray_, 0, 0);
            XResizeWindow(dpy_, icon, 24, 24);
            XMapRaised(dpy_, icon);
            XClientMessageEvent notify{};
            notify.type = ClientMessage;
            notify.window = icon;
            notify.message_type = xembed_;
            notify.format = 32;
            notify.data.l[0] = CurrentTime;
            notify.data.l[1] = 0;  // XEMBED_EMBEDDED_NOTIFY
            notify.data.l[3] = static_cast<long>(tray_);
            notify.data.l[4] = 0;
            // Tells the icon that it is embedded and in which window, after it was moved, sized
            // and mapped there.
            XSendEvent(dpy_, icon, False, NoEventMask, reinterpret_cast<XEvent*>(&notify));
            XFlush(dpy_);
            // Set once and never cleared: it says that some icon has docked, not that one is
            // docked now.
            docked_ = true;
        }
    }
    bool docked() const { return docked_; }

private:
    Display* dpy_;
    Window tray_ = 0;
    Atom selection_ = 0, opcode_ = 0, xembed_ = 0;
    bool docked_ = false;
};

}  // namespace

TEST_F(TrayXvfb, XembedIconShowsOnALeftClickAndOpensTheMenuOnTheRightWithoutCriticals) {
    env_.set("XDG_CACHE_HOME", (home_.path() / "cache").c_str());
    // The tray must own its selection before the backend is asked for a host. Being declared
    // first, it also outlives the backend and the icon.
    FakeXembedTray tray(server_->display());
    ASSERT_TRUE(tray.ok());
    testing::internal::CaptureStderr();
    std::unique_ptr<TrayBackend> backend = make_desktop_backend();
    EXPECT_TRUE(backend->tray_host_available()) << "the XEmbed tray is a host";
    const IconSetup setup{{{"show", "Open Ulvo Quillery"}, {"palette", "Command palette"}, {}, {"quit", "Quit"}},
                          "Ulvo Quillery", decode_icon(product_icon_ico()), false};
    std::vector<ClickEvent> clicks;
    std::vector<std::string> chosen;
    std::unique_ptr<TrayIcon> icon = backend->create_icon(
        setup, [&](const ClickEvent& e) { clicks.push_back(e); }, [&](std::string_view id) { chosen.emplace_back(id); });
    // Waits (bounded) until `done`, serving the tray and the toolkit meanwhile.
    auto until = [&](const std::function<bool()>& done, int seconds = 20) {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (!done() && std::chrono::steady_clock::now() < give_up) {
            tray.serve();
            backend->dispatch_events();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return done();
    };
    auto pump = [&](int rounds) {
        for (int i = 0; i < rounds; ++i) {
            tray.serve();
            backend->dispatch_events();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    };
    EXPECT_TRUE(icon->shown());
    ASSERT_TRUE(until([&] { return tray.docked(); }));
    // Clicks until one arrives: the plug needs a moment in its socket before it takes input.
    const std::string click = "DISPLAY=" + server_->display() + " xdotool mousemove 12 12 click ";
    // At most 20 clicks, each given up to a second to arrive. A slow click can be overtaken by the
    // next attempt, so more than one may be recorded.
    for (int attempt = 0; attempt < 20 && clicks.empty(); ++attempt) {
        ASSERT_EQ(std::system((click + "1").c_str()), 0);
        until([&] { return !clicks.empty(); }, 1);
    }
    ASSERT_FALSE(clicks.empty());
    pump(10);
    // After the pump has collected stragglers, only the first click is kept. That gives a known
    // count of one, against which the right click is checked below.
    clicks.resize(1);
    EXPECT_EQ(clicks[0].kind, ClickEvent::Kind::Click);
    EXPECT_EQ(clicks[0].button, MouseButton::Left);
    EXPECT_EQ(clicks[0].state, ButtonState::Up);
    // A menu that is not found counts as closed, because it need not exist as a top-level before
    // it is first opened.
    EXPECT_EQ(find_menu_with("Command palette") ? gtk_widget_get_visible(find_menu_with("Command palette")) : false, false)
        << "a left click does not open the menu";

    ASSERT_EQ(std::system((click + "3").c_str()), 0);
    ASSERT_TRUE(until([&] {
        GtkWidget* menu = find_menu_with("Command palette");
        return menu && gtk_widget_get_visible(menu);
    })) << "the right button opens the menu";
    EXPECT_EQ(clicks.size(), 1u) << "the right button is no Show";
    // Closes the open menu before the icon that owns it is dropped.
    gtk_menu_shell_deactivate(GTK_MENU_SHELL(find_menu_with("Command palette")));
    pump(10);
    // Dropped while standard error is still captured, so criticals raised during removal are
    // caught too.
    icon.reset();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("CRITICAL"), std::string::npos) << err;
}

TEST_F(TrayXvfb, AWindowHiddenToTheTrayComesBackWhereItWas) {
    PlainWindow plain(true);
    GLFWwindow* window = plain.window;
    ASSERT_NE(window, nullptr);
    {
        ulvo_quillery::window_show::GlfwWindowFrame frame(window);
        glfwSetWindowPos(window, 130, 90);
        int x = 0, y = 0;
        // Moving a window is asynchronous on X11, so the position is read back until it matches,
        // for up to 200 rounds of 10 ms, about two seconds.
        for (int i = 0; i < 200 && (x != 130 || y != 90); ++i) {
            glfwPollEvents();
            glfwGetWindowPos(window, &x, &y);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Fatal, because the comparison after the hide means something only if the window really
        // was at 130,90 before it.
        ASSERT_EQ(std::pair(x, y), std::pair(130, 90));
        frame.hide();
        glfwPollEvents();
        EXPECT_FALSE(frame.visible());
        WindowActivator::activate(frame);
        // Waits for the window to be visible again before reading its position, with the same
        // bound of about two seconds.
        for (int i = 0; i < 200 && !frame.visible(); ++i) {
            glfwPollEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        glfwGetWindowPos(window, &x, &y);
        EXPECT_EQ(std::pair(x, y), std::pair(130, 90));
    }
}
