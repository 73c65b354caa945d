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
    void set(const char* name, const char* value) {
        const char* old = std::getenv(name);
        saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
        if (value) ::setenv(name, value, 1);
        else ::unsetenv(name);
    }
    ~EnvGuard() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second) ::setenv(it->first, it->second->c_str(), 1);
            else ::unsetenv(it->first);
        }
    }

private:
    std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

// Ctrl+Shift+A on the display: held a few tens of milliseconds as a person holds it, or as a
// zero-length tap (down and up at once).
void press_hotkey(const std::string& display, bool tap = false) {
    const std::string command = "DISPLAY=" + display +
                                (tap ? " xdotool key --delay 0 ctrl+shift+a"
                                     : " xdotool keydown ctrl+shift+a sleep 0.04 keyup ctrl+shift+a");
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// Runs frames until `count` actions arrived or the wait limit ran out (the server works async).
std::vector<TrayAction> frames_until(TrayController& controller, TrayReceiver& rx, std::size_t count) {
    std::vector<TrayAction> got;
    quillery_test::wait_until([&] {
        controller.poll_hotkey(UiContext{});
        while (auto a = rx.try_recv()) got.push_back(*a);
        return got.size() >= count;
    });
    // A few more frames, so that an extra message would show.
    for (int i = 0; i < 10; ++i) {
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
        if (server_ || !skip_reason_.empty()) return;  // a repeated run keeps the first server
        const std::string xvfb = find_on_path("Xvfb");
        if (xvfb.empty() || find_on_path("xdotool").empty()) {
            skip_reason_ = "Xvfb or xdotool is not installed";
            return;
        }
        static Xvfb server;
        if (server.start(xvfb)) server_ = &server;
        else skip_reason_ = "Xvfb did not start";
    }
    void SetUp() override {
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
    ASSERT_TRUE(controller.hotkey_registered());

    press_hotkey(server_->display());
    EXPECT_EQ(frames_until(controller, rx, 2), (std::vector<TrayAction>{TrayAction::OpenPalette, TrayAction::OpenPalette}))
        << "press and release each summon";
    EXPECT_EQ(quillery_core::ipc::take_pending(vault), quillery_core::ipc::PendingAction::summon());

    // A folder that is no vault yet gets no marker folder, but the palette still opens.
    const fs::path fresh = home_.path() / "fresh";
    fs::create_directories(fresh);
    controller.set_vault_root(fresh);
    press_hotkey(server_->display(), /*tap=*/true);
    EXPECT_EQ(frames_until(controller, rx, 2).size(), 2u);
    EXPECT_FALSE(fs::exists(fresh / ".ulvo-quillery"));
}

TEST_F(TrayXvfb, KeyHeldByAnotherClientIsReportedAndTheRestWorks) {
    const fs::path vault = make_vault(home_.path() / "vault");
    std::unique_ptr<HotkeyManager> holder = make_x11_hotkey_manager(server_->display());
    const Hotkey hotkey = *parse_hotkey("Ctrl+Shift+A");
    holder->register_hotkey(hotkey);

    auto [tx, rx] = tray_channel();
    AppSettings settings;
    testing::internal::CaptureStderr();
    TrayController controller = install(vault, settings, CreationContext{}, tx, WindowActivator(), TrayRuntime());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(err.starts_with("global hotkey Ctrl+Shift+A unavailable (")) << err;
    EXPECT_TRUE(err.ends_with("); another app may still own it (reboot or change global_hotkey in settings)\n")) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
    EXPECT_FALSE(controller.hotkey_registered());

    // The refused grab hands the process-wide X error handler back as it found it.
    const XErrorHandler mine = +[](Display*, XErrorEvent*) { return 0; };
    const XErrorHandler before = XSetErrorHandler(mine);
    EXPECT_THROW(make_x11_hotkey_manager(server_->display())->register_hotkey(hotkey), std::runtime_error);
    EXPECT_EQ(XSetErrorHandler(before), mine);

    // The holder gets the keystroke; the controller keeps running frames and sends nothing.
    press_hotkey(server_->display());
    std::vector<HotkeyEvent> held;
    quillery_test::wait_until([&] {
        for (const HotkeyEvent& e : holder->take_events()) held.push_back(e);
        controller.poll_hotkey(UiContext{});
        return held.size() >= 2;
    });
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
    for (const char* lock : {"Caps_Lock", "Num_Lock"}) {
        SCOPED_TRACE(lock);
        const std::string toggle = "DISPLAY=" + server_->display() + " xdotool key " + lock;
        ASSERT_EQ(std::system(toggle.c_str()), 0);
        press_hotkey(server_->display());
        EXPECT_EQ(frames_until(controller, rx, 2).size(), 2u);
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
    const std::string xvfb = server_->display();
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
        EnvGuard env;
        env.set("DISPLAY", c.display);
        env.set("WAYLAND_DISPLAY", c.wayland);
        env.set("XDG_SESSION_TYPE", c.session);
        auto [tx, rx] = tray_channel();
        testing::internal::CaptureStderr();
        TrayController controller = install(vault, AppSettings{}, CreationContext{}, tx, WindowActivator(), TrayRuntime());
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
        EXPECT_FALSE(controller.hotkey_registered());
        controller.poll_hotkey(UiContext{});
        EXPECT_FALSE(rx.try_recv());
    }
}

namespace {

// The labels of the first toolkit menu found among the top-level windows, in order.
GtkWidget* find_menu_with(const char* label) {
    GtkWidget* found = nullptr;
    GList* tops = gtk_window_list_toplevels();
    for (GList* t = tops; t && !found; t = t->next) {
        GtkWidget* child = gtk_bin_get_child(GTK_BIN(t->data));
        if (!child || !GTK_IS_MENU(child)) continue;
        GList* items = gtk_container_get_children(GTK_CONTAINER(child));
        for (GList* i = items; i; i = i->next) {
            const char* text = gtk_menu_item_get_label(GTK_MENU_ITEM(i->data));
            if (text && std::string_view(text) == label) found = child;
        }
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

    const IconSetup setup{{{"show", "Open Ulvo Quillery"}, {"palette", "Command palette"}, {}, {"quit", "Quit"}},
                        "Ulvo Quillery", decode_icon(product_icon_ico()), false};
    std::vector<std::string> chosen;
    {
        testing::internal::CaptureStderr();
        std::unique_ptr<TrayIcon> icon =
            backend->create_icon(setup, nullptr, [&](std::string_view id) { chosen.emplace_back(id); });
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
        for (int pick : {1, 3, 0}) gtk_menu_item_activate(GTK_MENU_ITEM(g_list_nth_data(items, pick)));
        g_list_free(items);
        EXPECT_EQ(chosen, (std::vector<std::string>{"palette", "quit", "show"}));
    }
    for (int i = 0; i < 20; ++i) backend->dispatch_events();
    EXPECT_EQ(find_menu_with("Command palette"), nullptr) << "dropping the icon removes its menu";

    IconSetup broken = setup;
    broken.image.rgba.resize(10);
    EXPECT_THROW(backend->create_icon(broken, nullptr, [](std::string_view) {}), std::runtime_error);
}

TEST_F(TrayXvfb, GlfwFrameIsShownAndFocusedByTheActivator) {
    ASSERT_TRUE(glfwInit());
    glfwWindowHint(GLFW_CLIENT_API, GLFW_NO_API);
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    GLFWwindow* window = glfwCreateWindow(200, 100, "Ulvo Quillery", nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    {
        ulvo_quillery::window_show::GlfwWindowFrame frame(window);
        EXPECT_TRUE(frame.window_handle().has_value());
        EXPECT_FALSE(frame.visible()) << "hidden, as in the tray";
        WindowActivator::activate(frame);
        glfwPollEvents();
        EXPECT_TRUE(frame.visible());
        EXPECT_FALSE(frame.iconified());
    }
    glfwDestroyWindow(window);
    glfwTerminate();
    EXPECT_FALSE(ulvo_quillery::window_show::GlfwWindowFrame(nullptr).window_handle().has_value());
}
