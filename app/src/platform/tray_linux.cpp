// The desktop side of the tray on Linux: the icon and its menu through an app indicator (GTK 3),
// the icon image through gdk-pixbuf, and the choice of the hotkey service.
#include "tray_backend.hpp"

#include "brand.hpp"
#include "home.hpp"
#include "png_file.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include <unistd.h>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

namespace ulvo_quillery::tray {

namespace fs = std::filesystem;

// ---- Icon bytes -----------------------------------------------------------------------------

// The tray shows the same embedded icon file as the window.
const std::vector<std::uint8_t>& product_icon_ico() { return brand::product_icon_ico(); }

IconImage decode_icon(const std::vector<std::uint8_t>& ico) {
    IconImage image;
    if (std::optional<brand::IconPixels> pixels = brand::decode_ico(ico)) {
        image.width = static_cast<int>(pixels->width);
        image.height = static_cast<int>(pixels->height);
        image.rgba = std::move(pixels->rgba);
        return image;
    }
    image.width = image.height = 32;
    for (int i = 0; i < 32 * 32; ++i) image.rgba.insert(image.rgba.end(), {0, 212, 184, 255});
    return image;
}

IconImage product_icon_image() {
    brand::IconPixels pixels = brand::window_icon();
    return IconImage{static_cast<int>(pixels.width), static_cast<int>(pixels.height), std::move(pixels.rgba)};
}

// ---- App indicator --------------------------------------------------------------------------

namespace {

// The per-user cache folder for the icon file that the status-bar host reads.
fs::path icon_cache_dir() {
    if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && *xdg == '/') return fs::path(xdg) / "ulvo-quillery" / "icons";
    if (auto home = home::home_dir()) return *home / ".cache" / "ulvo-quillery" / "icons";
    return fs::temp_directory_path() / ("ulvo-quillery-icons-" + std::to_string(::getuid()));
}

// Writes `image` as a PNG file, whole.
void write_icon_png(const IconImage& image, const fs::path& path) {
    if (!png_file::consistent(image.width, image.height, image.rgba)) {
        throw std::runtime_error("icon image of " + std::to_string(image.width) + "x" + std::to_string(image.height) +
                                 " pixels has " + std::to_string(image.rgba.size()) + " bytes");
    }
    try {
        png_file::write_file(path, image.width, image.height, image.rgba);
    } catch (const std::runtime_error& e) {
        throw std::runtime_error("cannot write " + path.string() + ": " + e.what());
    }
}

// A status-notifier host registered on the session bus. Never starts a bus of its own.
bool status_notifier_host_registered() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::error_code ec;
    if (!(address && *address) && !(runtime && *runtime && fs::exists(fs::path(runtime) / "bus", ec))) return false;
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        g_clear_error(&error);
        return false;
    }
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, 1000, nullptr, &error);
    bool registered = false;
    if (reply) {
        GVariant* value = nullptr;
        g_variant_get(reply, "(v)", &value);
        if (value && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) registered = g_variant_get_boolean(value);
        if (value) g_variant_unref(value);
        g_variant_unref(reply);
    }
    g_clear_error(&error);
    g_object_unref(bus);
    return registered;
}

// An XEmbed system tray on the X display (where the indicator's fallback icon would go).
bool xembed_tray_present() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
    Display* xdisplay = gdk_x11_display_get_xdisplay(display);
    const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(xdisplay));
    const Atom selection = XInternAtom(xdisplay, name.c_str(), False);
    return XGetSelectionOwner(xdisplay, selection) != None;
}

void drop_log_message(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

// The indicator and its menu exporter warn on standard error when there is no session bus (an
// XEmbed tray without one); the tray's only output is its own hotkey lines, so those are dropped.
void silence_indicator_warnings() {
    static const bool done = [] {
        const auto levels = static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE);
        for (const char* domain : {"libayatana-appindicator", "LIBDBUSMENU-GLIB"}) {
            g_log_set_handler(domain, levels, drop_log_message, nullptr);
        }
        return true;
    }();
    (void)done;
}

class IndicatorIcon : public TrayIcon {
public:
    IndicatorIcon(const IconSetup& setup, std::function<void(std::string_view)> on_menu, bool host_registered)
        : on_menu_(std::move(on_menu)), connected_(host_registered) {
        silence_indicator_warnings();
        const fs::path dir = icon_cache_dir();
        write_icon_png(setup.image, dir / "ulvo-quillery-tray.png");

        menu_ = gtk_menu_new();
        g_object_ref_sink(menu_);
        GtkWidget* first_item = nullptr;
        for (const MenuEntry& entry : setup.menu) {
            GtkWidget* item = entry.is_separator() ? gtk_separator_menu_item_new() : gtk_menu_item_new_with_label(entry.text.c_str());
            if (!entry.is_separator()) {
                items_.push_back(std::make_unique<Item>(Item{entry.id, this}));
                g_signal_connect(item, "activate", G_CALLBACK(&IndicatorIcon::on_activate), items_.back().get());
                if (!first_item) first_item = item;
            }
            gtk_menu_shell_append(GTK_MENU_SHELL(menu_), item);
        }
        gtk_widget_show_all(menu_);

        indicator_ = app_indicator_new("ulvo-quillery", "ulvo-quillery-tray", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
        if (!indicator_) {
            gtk_widget_destroy(menu_);
            g_object_unref(menu_);
            throw std::runtime_error("cannot create the status-bar indicator");
        }
        app_indicator_set_icon_theme_path(indicator_, dir.c_str());
        app_indicator_set_icon_full(indicator_, "ulvo-quillery-tray", setup.tooltip.c_str());
        app_indicator_set_title(indicator_, setup.tooltip.c_str());  // hosts show the title as the tooltip
        app_indicator_set_menu(indicator_, GTK_MENU(menu_));
        // Status-notifier hosts open the menu themselves on a left click; a middle click opens the window.
        if (first_item) app_indicator_set_secondary_activate_target(indicator_, first_item);
        g_signal_connect(indicator_, APP_INDICATOR_SIGNAL_CONNECTION_CHANGED, G_CALLBACK(&IndicatorIcon::on_connection), this);
        app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    }

    ~IndicatorIcon() override {
        g_signal_handlers_disconnect_by_data(indicator_, this);
        app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
        g_object_unref(indicator_);
        gtk_widget_destroy(menu_);
        g_object_unref(menu_);
    }

    bool shown() const override { return connected_ || xembed_tray_present(); }

    // The menu, for tests that activate its items.
    GtkWidget* menu() const { return menu_; }

private:
    struct Item {
        std::string id;
        IndicatorIcon* owner;
    };

    static void on_activate(GtkMenuItem*, gpointer data) {
        auto* item = static_cast<Item*>(data);
        item->owner->on_menu_(item->id);
    }

    static void on_connection(AppIndicator*, gboolean connected, gpointer data) {
        static_cast<IndicatorIcon*>(data)->connected_ = connected;
    }

    std::function<void(std::string_view)> on_menu_;
    std::vector<std::unique_ptr<Item>> items_;
    GtkWidget* menu_ = nullptr;
    AppIndicator* indicator_ = nullptr;
    bool connected_;  // a status-notifier host shows the icon; else it needs an XEmbed tray
};

// The menu both kinds of icon share: one GTK menu item per entry, each reporting its id.
class TrayMenu {
public:
    TrayMenu(const std::vector<MenuEntry>& entries, std::function<void(std::string_view)> on_menu)
        : on_menu_(std::move(on_menu)) {
        menu_ = gtk_menu_new();
        g_object_ref_sink(menu_);
        for (const MenuEntry& entry : entries) {
            GtkWidget* item = entry.is_separator() ? gtk_separator_menu_item_new() : gtk_menu_item_new_with_label(entry.text.c_str());
            if (!entry.is_separator()) {
                items_.push_back(std::make_unique<Item>(Item{entry.id, this}));
                g_signal_connect(item, "activate", G_CALLBACK(&TrayMenu::on_activate), items_.back().get());
                if (!first_item_) first_item_ = item;
            }
            gtk_menu_shell_append(GTK_MENU_SHELL(menu_), item);
        }
        gtk_widget_show_all(menu_);
    }
    ~TrayMenu() {
        gtk_widget_destroy(menu_);
        g_object_unref(menu_);
    }
    TrayMenu(const TrayMenu&) = delete;
    TrayMenu& operator=(const TrayMenu&) = delete;

    GtkWidget* widget() const { return menu_; }
    GtkWidget* first_item() const { return first_item_; }

private:
    struct Item {
        std::string id;
        TrayMenu* owner;
    };
    static void on_activate(GtkMenuItem*, gpointer data) {
        auto* item = static_cast<Item*>(data);
        item->owner->on_menu_(item->id);
    }

    std::function<void(std::string_view)> on_menu_;
    std::vector<std::unique_ptr<Item>> items_;
    GtkWidget* menu_ = nullptr;
    GtkWidget* first_item_ = nullptr;
};

// The icon in an XEmbed system tray, for desktops without a status-notifier host. Unlike the
// indicator's own fallback (which opens the menu on every click) a left click or double click
// brings the window, and the right button opens the menu.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS
class XembedIcon : public TrayIcon {
public:
    XembedIcon(const IconSetup& setup, std::function<void(const ClickEvent&)> on_click,
               std::function<void(std::string_view)> on_menu)
        : menu_(setup.menu, std::move(on_menu)), on_click_(std::move(on_click)), pixels_(setup.image.rgba) {
        if (!png_file::consistent(setup.image.width, setup.image.height, pixels_))
            throw std::runtime_error("icon image of " + std::to_string(setup.image.width) + "x" +
                                     std::to_string(setup.image.height) + " pixels has " +
                                     std::to_string(pixels_.size()) + " bytes");
        GdkPixbuf* pixbuf =
            gdk_pixbuf_new_from_data(pixels_.data(), GDK_COLORSPACE_RGB, TRUE, 8, setup.image.width, setup.image.height,
                                     setup.image.width * 4, nullptr, nullptr);
        icon_ = gtk_status_icon_new_from_pixbuf(pixbuf);
        g_object_unref(pixbuf);
        if (!icon_) throw std::runtime_error("cannot create the status-bar icon");
        gtk_status_icon_set_tooltip_text(icon_, setup.tooltip.c_str());
        gtk_status_icon_set_title(icon_, setup.tooltip.c_str());
        g_signal_connect(icon_, "button-press-event", G_CALLBACK(&XembedIcon::on_press), this);
        g_signal_connect(icon_, "button-release-event", G_CALLBACK(&XembedIcon::on_release), this);
        g_signal_connect(icon_, "popup-menu", G_CALLBACK(&XembedIcon::on_popup), this);
        gtk_status_icon_set_visible(icon_, TRUE);
    }
    ~XembedIcon() override {
        g_signal_handlers_disconnect_by_data(icon_, this);
        gtk_status_icon_set_visible(icon_, FALSE);
        g_object_unref(icon_);
    }

    bool shown() const override { return gtk_status_icon_is_embedded(icon_) || xembed_tray_present(); }

private:
    static gboolean on_press(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
        auto* self = static_cast<XembedIcon*>(data);
        if (event->button == 1 && event->type == GDK_2BUTTON_PRESS && self->on_click_)
            self->on_click_(ClickEvent{ClickEvent::Kind::DoubleClick, MouseButton::Left, ButtonState::Down});
        return event->button == 1;  // the left button never opens the menu
    }
    static gboolean on_release(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
        auto* self = static_cast<XembedIcon*>(data);
        if (event->button != 1) return FALSE;
        if (self->on_click_) self->on_click_(ClickEvent{ClickEvent::Kind::Click, MouseButton::Left, ButtonState::Up});
        return TRUE;
    }
    static void on_popup(GtkStatusIcon* icon, guint button, guint activate_time, gpointer data) {
        auto* self = static_cast<XembedIcon*>(data);
        // Positioned by the icon's own geometry: no pointer event is needed (a synthetic one
        // without a window is what makes GTK complain on standard error).
        gtk_menu_popup(GTK_MENU(self->menu_.widget()), nullptr, nullptr, gtk_status_icon_position_menu, icon, button,
                       activate_time);
    }

    TrayMenu menu_;
    std::function<void(const ClickEvent&)> on_click_;
    std::vector<std::uint8_t> pixels_;  // the pixbuf borrows them
    GtkStatusIcon* icon_ = nullptr;
};
G_GNUC_END_IGNORE_DEPRECATIONS

class DesktopBackend : public TrayBackend {
public:
    bool tray_host_available() override {
        if (!gtk_ready()) return false;
        host_registered_ = status_notifier_host_registered();
        return *host_registered_ || xembed_tray_present();
    }

    std::unique_ptr<TrayIcon> create_icon(const IconSetup& setup, std::function<void(const ClickEvent&)> on_click,
                                          std::function<void(std::string_view)> on_menu) override {
        if (!gtk_ready()) throw std::runtime_error("cannot open the display for the status-bar icon");
        const bool host = host_registered_ ? *host_registered_ : status_notifier_host_registered();
        // Without a status-notifier host the icon goes into the XEmbed tray ourselves, so that a
        // left click shows the window as it does everywhere else.
        if (!host && xembed_tray_present()) return std::make_unique<XembedIcon>(setup, std::move(on_click), std::move(on_menu));
        return std::make_unique<IndicatorIcon>(setup, std::move(on_menu), host);
    }

    std::unique_ptr<HotkeyManager> create_hotkey_manager() override {
        const char* session = std::getenv("XDG_SESSION_TYPE");
        const char* wayland = std::getenv("WAYLAND_DISPLAY");
        if ((session && std::string_view(session) == "wayland") || (wayland && *wayland)) {
            throw std::runtime_error("a Wayland session does not allow global key grabs");
        }
        const char* display = std::getenv("DISPLAY");
        if (!display || !*display) throw std::runtime_error("no X display (DISPLAY is not set)");
        return make_x11_hotkey_manager();
    }

    void dispatch_events() override {
        if (!gtk_ok_) return;
        // Bounded, so that a flood of events never holds up the window's frame.
        for (int i = 0; i < 64 && g_main_context_iteration(nullptr, FALSE); ++i) {
        }
    }

private:
    bool gtk_ready() {
        if (!gtk_tried_) {
            gtk_tried_ = true;
            // The process keeps the C locale: number formatting elsewhere depends on it. GTK may
            // already be up (the file dialogs use it too); then the locale was settled before.
            static bool locale_kept = false;
            if (!locale_kept && gdk_display_get_default() == nullptr) {
                gtk_disable_setlocale();
                locale_kept = true;
            }
            gtk_ok_ = gtk_init_check(nullptr, nullptr);
        }
        return gtk_ok_;
    }

    bool gtk_tried_ = false;
    bool gtk_ok_ = false;
    // The session bus's answer from tray_host_available, so that creating the icon right after
    // does not wait on the bus a second time; later changes arrive as connection signals.
    std::optional<bool> host_registered_;
};

}  // namespace

std::unique_ptr<TrayBackend> make_desktop_backend() { return std::make_unique<DesktopBackend>(); }

}  // namespace ulvo_quillery::tray
