// The desktop side of the tray on Linux: the icon and its menu through an app indicator (GTK 3),
// the icon image through gdk-pixbuf, and the choice of the hotkey service.
#include "tray.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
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

namespace {

// Low byte first, as the ICO format wants: 0x1234 is stored as 34 12. Bits above the lowest 16 are
// dropped.
void put_u16(std::vector<std::uint8_t>& out, unsigned v) {
    out.push_back(static_cast<std::uint8_t>(v & 0xff));
    out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xff));
}

// The low half goes first, which keeps all four bytes little-endian: 40 becomes 28 00 00 00 in
// hex.
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    put_u16(out, v & 0xffff);
    put_u16(out, v >> 16);
}

// The mark: a white ring with a tail on a rounded teal square, at `size` pixels. BGRA, top row first.
std::vector<std::uint8_t> draw_mark(int size) {
    // Starts as all zeros, so the corner pixels skipped below stay fully transparent; build_ico
    // derives its mask from that alpha.
    std::vector<std::uint8_t> bgra(static_cast<std::size_t>(size) * size * 4, 0);
    const double s = size;
    const double radius = 0.22 * s;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const double px = x + 0.5, py = y + 0.5;
            // Distance outside the rounded square's corner circles.
            const double cx = px < radius ? radius - px : (px > s - radius ? px - (s - radius) : 0);
            const double cy = py < radius ? radius - py : (py > s - radius ? py - (s - radius) : 0);
            // Away from the corners cx or cy is 0 and the pixel is kept. At size 16 the radius is
            // 3.52: pixel (0,0) has cx = cy = 3.02, and 18.2 exceeds 12.4, so it is skipped; pixel
            // (1,1) has 2.02 each, and 8.2 keeps it.
            if (cx * cx + cy * cy > radius * radius) continue;
            std::uint8_t r = 0, g = 212, b = 184;
            const double dx = px - 0.46 * s, dy = py - 0.46 * s;
            const double d2 = dx * dx + dy * dy;
            // Squared distances are compared, which needs no square root: the ring lies between
            // 0.17 and 0.29 of the size from its centre.
            const bool ring = d2 <= 0.29 * 0.29 * s * s && d2 >= 0.17 * 0.17 * s * s;
            // The two offsets cancel, leaving px - py. The limit on t * t below therefore keeps
            // pixels within a tenth of the size of the diagonal, 3.2 pixels at size 32.
            const double t = (px - 0.55 * s) - (py - 0.55 * s);  // across the tail's diagonal
            const bool tail = px >= 0.55 * s && py >= 0.55 * s && px <= 0.85 * s && py <= 0.85 * s && t * t <= 0.01 * s * s;
            if (ring || tail) r = g = b = 255;
            std::uint8_t* p = &bgra[(static_cast<std::size_t>(y) * size + x) * 4];
            p[0] = b;
            p[1] = g;
            p[2] = r;
            p[3] = 255;
        }
    }
    return bgra;
}

// Builds the images first, because the directory in front of them has to state the length and
// offset of each. Each image is a 40-byte header, the colour rows and a one-bit transparency mask.
std::vector<std::uint8_t> build_ico(std::initializer_list<int> sizes) {
    std::vector<std::vector<std::uint8_t>> images;
    for (int size : sizes) {
        const std::vector<std::uint8_t> bgra = draw_mark(size);
        std::vector<std::uint8_t> img;
        // One bit per pixel, with rows padded to a multiple of four bytes: 16 and 32 pixels both
        // take 4 bytes, 48 pixels take 8.
        const std::size_t mask_row = ((static_cast<std::size_t>(size) + 31) / 32) * 4;
        put_u32(img, 40);
        put_u32(img, static_cast<std::uint32_t>(size));
        put_u32(img, static_cast<std::uint32_t>(size * 2));  // colour rows plus mask rows
        put_u16(img, 1);
        put_u16(img, 32);
        put_u32(img, 0);
        // At size 16 this is 1024 colour bytes plus 16 mask rows of 4, so 1088; with its header
        // the image takes 1128 bytes.
        put_u32(img, static_cast<std::uint32_t>(bgra.size() + mask_row * size));
        for (int i = 0; i < 4; ++i) put_u32(img, 0);
        for (int y = size - 1; y >= 0; --y) {  // bottom-up
            const auto* row = &bgra[static_cast<std::size_t>(y) * size * 4];
            img.insert(img.end(), row, row + size * 4);
        }
        // The mask runs bottom-up like the colours so that the rows match. A set bit means
        // transparent, and the leftmost pixel is the highest bit of its byte.
        for (int y = size - 1; y >= 0; --y) {
            std::vector<std::uint8_t> mask(mask_row, 0);
            for (int x = 0; x < size; ++x) {
                if (bgra[(static_cast<std::size_t>(y) * size + x) * 4 + 3] == 0) mask[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
            }
            img.insert(img.end(), mask.begin(), mask.end());
        }
        images.push_back(std::move(img));
    }
    std::vector<std::uint8_t> out;
    put_u16(out, 0);
    put_u16(out, 1);
    put_u16(out, static_cast<unsigned>(images.size()));
    // The data begins after the 6-byte header and one 16-byte entry per image. With sizes 16 and
    // 32 the first image is at 38 and the second at 38 + 1128 = 1166.
    std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * images.size());
    // Walks `sizes` in step with `images`, which was filled in the same order.
    auto size_it = sizes.begin();
    for (const auto& img : images) {
        const int size = *size_it++;
        // The field is a single byte, and the format writes a side of 256 as 0.
        out.push_back(static_cast<std::uint8_t>(size >= 256 ? 0 : size));
        out.push_back(static_cast<std::uint8_t>(size >= 256 ? 0 : size));
        out.push_back(0);
        out.push_back(0);
        put_u16(out, 1);
        put_u16(out, 32);
        put_u32(out, static_cast<std::uint32_t>(img.size()));
        put_u32(out, offset);
        offset += static_cast<std::uint32_t>(img.size());
    }
    for (const auto& img : images) out.insert(out.end(), img.begin(), img.end());
    return out;
}

}  // namespace

const std::vector<std::uint8_t>& product_icon_ico() {
    // Drawn on the first call and kept for the rest of the process, so the returned reference
    // stays valid.
    static const std::vector<std::uint8_t> ico = build_ico({16, 32});
    return ico;
}

// Always returns a usable RGBA image: empty input, a missing ICO loader, broken data or an
// unexpected pixel format all end in the plain teal square at the bottom.
IconImage decode_icon(const std::vector<std::uint8_t>& ico) {
    IconImage image;
    GdkPixbufLoader* loader = ico.empty() ? nullptr : gdk_pixbuf_loader_new_with_type("ico", nullptr);
    if (loader) {
        const bool fed = gdk_pixbuf_loader_write(loader, ico.data(), ico.size(), nullptr);
        // Closed even when the write failed, since a loader has to be closed before it is
        // released; the picture counts only when both steps succeeded.
        const bool closed = gdk_pixbuf_loader_close(loader, nullptr);
        // The pixbuf belongs to the loader and gets no unref of its own, which is why the loader
        // is released last.
        GdkPixbuf* pixbuf = fed && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
        if (pixbuf && gdk_pixbuf_get_colorspace(pixbuf) == GDK_COLORSPACE_RGB && gdk_pixbuf_get_bits_per_sample(pixbuf) == 8) {
            // Gives four channels whether or not the source had alpha. It is a new pixbuf,
            // released separately below.
            GdkPixbuf* rgba = gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0);
            if (rgba) {
                image.width = gdk_pixbuf_get_width(rgba);
                image.height = gdk_pixbuf_get_height(rgba);
                const int stride = gdk_pixbuf_get_rowstride(rgba);
                const guchar* pixels = gdk_pixbuf_read_pixels(rgba);
                image.rgba.reserve(static_cast<std::size_t>(image.width) * image.height * 4);
                for (int y = 0; y < image.height; ++y) {
                    // Rows may be padded, so each starts at a multiple of the stride and only
                    // width * 4 bytes of it are copied.
                    const guchar* row = pixels + static_cast<std::ptrdiff_t>(y) * stride;
                    image.rgba.insert(image.rgba.end(), row, row + image.width * 4);
                }
                g_object_unref(rgba);
            }
        }
        g_object_unref(loader);
    }
    // Width and height are still 0 here unless the decoding went through.
    if (image.width > 0 && image.height > 0) return image;
    image.width = image.height = 32;
    image.rgba.clear();
    for (int i = 0; i < 32 * 32; ++i) image.rgba.insert(image.rgba.end(), {0, 212, 184, 255});
    return image;
}

// ---- App indicator --------------------------------------------------------------------------

namespace {

// The per-user cache folder for the icon file that the status-bar host reads.
fs::path icon_cache_dir() {
    // A relative XDG_CACHE_HOME is ignored. Without a home folder either, the temporary folder is
    // used, with the user id in the name so that several users do not share one folder.
    if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && *xdg == '/') return fs::path(xdg) / "ulvo-quillery" / "icons";
    if (auto home = settings::home_dir()) return *home / ".cache" / "ulvo-quillery" / "icons";
    return fs::temp_directory_path() / ("ulvo-quillery-icons-" + std::to_string(::getuid()));
}

// Writes `image` as a PNG file, whole (temporary file beside it, then renamed over it).
void write_icon_png(const IconImage& image, const fs::path& path) {
    // The pixbuf below is laid directly over this memory with rows of width * 4 bytes, so a
    // shorter buffer would be read past its end.
    if (image.width <= 0 || image.height <= 0 ||
        image.rgba.size() != static_cast<std::size_t>(image.width) * image.height * 4) {
        throw std::runtime_error("icon image of " + std::to_string(image.width) + "x" + std::to_string(image.height) +
                                 " pixels has " + std::to_string(image.rgba.size()) + " bytes");
    }
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) throw std::runtime_error("cannot create " + path.parent_path().string() + ": " + ec.message());
    // The temporary file sits in the target's own folder because a rename can only replace a file
    // within one file system. mkstemp fills in the six X's in place, hence the modifiable string.
    std::string tmp = (path.parent_path() / (path.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkstemp(tmp.data());
    if (fd < 0) throw std::runtime_error("cannot write " + path.string() + ": " + std::strerror(errno));
    ::close(fd);
    // Borrows the pixels without copying or owning them, so `image` has to stay unchanged until
    // the unref below.
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(image.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, image.width,
                                                 image.height, image.width * 4, nullptr, nullptr);
    GError* error = nullptr;
    const bool saved = gdk_pixbuf_save(pixbuf, tmp.c_str(), "png", &error, nullptr);
    g_object_unref(pixbuf);
    // The rename is tried only after a successful save. If it is the rename that fails, `error` is
    // still null and the reason is in errno.
    if (!saved || ::rename(tmp.c_str(), path.c_str()) != 0) {
        // Copied before the unlink below, which may change errno, and before the error that owns
        // the message is freed.
        const std::string why = error ? error->message : std::strerror(errno);
        if (error) g_error_free(error);
        ::unlink(tmp.c_str());
        throw std::runtime_error("cannot write " + path.string() + ": " + why);
    }
}

// A status-notifier host registered on the session bus. Never starts a bus of its own.
bool status_notifier_host_registered() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::error_code ec;
    // GLib may try to launch a bus when it finds no address, so the connection is attempted only
    // when an address is set or the user's bus socket exists.
    if (!(address && *address) && !(runtime && *runtime && fs::exists(fs::path(runtime) / "bus", ec))) return false;
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        g_clear_error(&error);
        return false;
    }
    // Blocks the calling thread, for at most 1000 ms. The no-auto-start flag keeps the question
    // itself from starting a watcher; if none is running the call fails, which counts as no host.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, 1000, nullptr, &error);
    bool registered = false;
    if (reply) {
        GVariant* value = nullptr;
        g_variant_get(reply, "(v)", &value);
        // The property arrives wrapped in a variant that could hold another type, and reading a
        // boolean from that would be an error.
        if (value && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) registered = g_variant_get_boolean(value);
        if (value) g_variant_unref(value);
        g_variant_unref(reply);
    }
    g_clear_error(&error);
    // Drops only this function's reference; GLib shares the session connection across the process.
    g_object_unref(bus);
    return registered;
}

// An XEmbed system tray on the X display (where the indicator's fallback icon would go).
bool xembed_tray_present() {
    GdkDisplay* display = gdk_display_get_default();
    // There is no default display until GTK or GDK has opened one, so DesktopBackend calls
    // gtk_ready before it asks here.
    if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
    Display* xdisplay = gdk_x11_display_get_xdisplay(display);
    // A running tray owns a selection named after its screen, "_NET_SYSTEM_TRAY_S0" for screen 0;
    // one without an owner means no tray.
    const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(xdisplay));
    const Atom selection = XInternAtom(xdisplay, name.c_str(), False);
    return XGetSelectionOwner(xdisplay, selection) != None;
}

void drop_log_message(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

// The indicator and its menu exporter warn on standard error when there is no session bus (an
// XEmbed tray without one); the tray's only output is its own hotkey lines, so those are dropped.
void silence_indicator_warnings() {
    // The static initialiser installs the handlers once per process, however many icons are made.
    // Only warnings and messages of these two domains are swallowed; their critical messages and
    // errors still come through.
    static const bool done = [] {
        const auto levels = static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE);
        for (const char* domain : {"libayatana-appindicator", "LIBDBUSMENU-GLIB"}) {
            g_log_set_handler(domain, levels, drop_log_message, nullptr);
        }
        return true;
    }();
    (void)done;
}

// Owns the indicator and its menu. GTK's signal handlers hold raw pointers to this object and to
// its Items, so it must stay at one address until the destructor has cut those links.
class IndicatorIcon : public TrayIcon {
public:
    // Throws when the icon file cannot be written or the indicator cannot be made.
    // `host_registered` gives connected_ its first value, because the signal connected below
    // reports only later changes.
    IndicatorIcon(const IconSpec& spec, std::function<void(std::string_view)> on_menu, bool host_registered)
        : on_menu_(std::move(on_menu)), connected_(host_registered) {
        silence_indicator_warnings();
        const fs::path dir = icon_cache_dir();
        write_icon_png(spec.image, dir / "ulvo-quillery-tray.png");

        menu_ = gtk_menu_new();
        // Turns the new widget's floating reference into one this object owns, matched by the
        // unref in the destructor.
        g_object_ref_sink(menu_);
        GtkWidget* first_item = nullptr;
        for (const MenuEntry& entry : spec.menu) {
            GtkWidget* item = entry.is_separator() ? gtk_separator_menu_item_new() : gtk_menu_item_new_with_label(entry.text.c_str());
            if (!entry.is_separator()) {
                // Each Item has its own allocation because the signal handler keeps its address,
                // which would change when a vector of plain Items grew.
                items_.push_back(std::make_unique<Item>(Item{entry.id, this}));
                g_signal_connect(item, "activate", G_CALLBACK(&IndicatorIcon::on_activate), items_.back().get());
                if (!first_item) first_item = item;
            }
            gtk_menu_shell_append(GTK_MENU_SHELL(menu_), item);
        }
        gtk_widget_show_all(menu_);

        indicator_ = app_indicator_new("ulvo-quillery", "ulvo-quillery-tray", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
        if (!indicator_) {
            // The destructor does not run when a constructor throws, so the menu is released here.
            gtk_widget_destroy(menu_);
            g_object_unref(menu_);
            throw std::runtime_error("cannot create the status-bar indicator");
        }
        // The icon is given by name, without folder or extension; the theme path leads from that
        // name to the PNG written above, so the two names must agree.
        app_indicator_set_icon_theme_path(indicator_, dir.c_str());
        app_indicator_set_icon_full(indicator_, "ulvo-quillery-tray", spec.tooltip.c_str());
        app_indicator_set_title(indicator_, spec.tooltip.c_str());  // hosts show the title as the tooltip
        app_indicator_set_menu(indicator_, GTK_MENU(menu_));
        // Status-notifier hosts open the menu themselves on a left click; a middle click opens the window.
        if (first_item) app_indicator_set_secondary_activate_target(indicator_, first_item);
        // Connected before the indicator becomes active, so that a change of connection from then
        // on is not missed.
        g_signal_connect(indicator_, APP_INDICATOR_SIGNAL_CONNECTION_CHANGED, G_CALLBACK(&IndicatorIcon::on_connection), this);
        app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    }

    ~IndicatorIcon() override {
        // Comes first so that the steps below cannot call on_connection on an object being torn
        // down. The Items are freed after this body, when the menu whose handlers point at them is
        // already destroyed.
        g_signal_handlers_disconnect_by_data(indicator_, this);
        app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
        g_object_unref(indicator_);
        gtk_widget_destroy(menu_);
        g_object_unref(menu_);
    }

    // The X display is asked anew on each call without a connected host, so an XEmbed tray that
    // starts later is noticed.
    bool shown() const override { return connected_ || xembed_tray_present(); }

    // The menu, for tests that activate its items.
    GtkWidget* menu() const { return menu_; }

private:
    // A signal handler gets a single data pointer, so the entry's id and the icon to report to
    // travel together.
    struct Item {
        std::string id;
        IndicatorIcon* owner;
    };

    // Runs while the GTK main context is being iterated, as dispatch_events does, and hands the
    // entry's id to the callback given at creation.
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

// Starts GTK on the first call that needs it and has no main loop of its own: menu clicks and
// connection changes arrive while dispatch_events runs, so the window has to keep calling it.
class DesktopBackend : public TrayBackend {
public:
    bool tray_host_available() override {
        if (!gtk_ready()) return false;
        return status_notifier_host_registered() || xembed_tray_present();
    }

    // The click callback is left unused, since the host opens the menu by itself; user actions
    // come back through `on_menu`, a middle click as the first menu entry.
    std::unique_ptr<TrayIcon> create_icon(const IconSpec& spec, std::function<void(const ClickEvent&)>,
                                          std::function<void(std::string_view)> on_menu) override {
        if (!gtk_ready()) throw std::runtime_error("cannot open the display for the status-bar icon");
        return std::make_unique<IndicatorIcon>(spec, std::move(on_menu), status_notifier_host_registered());
    }

    std::unique_ptr<HotkeyManager> create_hotkey_manager() override {
        const char* session = std::getenv("XDG_SESSION_TYPE");
        const char* wayland = std::getenv("WAYLAND_DISPLAY");
        // Tested before DISPLAY because a Wayland session often sets that too, for XWayland, where
        // a grab would not see keys pressed in Wayland windows. Either variable is enough to
        // refuse.
        if ((session && std::string_view(session) == "wayland") || (wayland && *wayland)) {
            throw std::runtime_error("a Wayland session does not allow global key grabs");
        }
        const char* display = std::getenv("DISPLAY");
        if (!display || !*display) throw std::runtime_error("no X display (DISPLAY is not set)");
        return make_x11_hotkey_manager();
    }

    void dispatch_events() override {
        // Without GTK there is nothing to serve. The loop below does not wait: it ends when no
        // event is ready or after 64 of them, and the rest stay queued for the next call.
        if (!gtk_ok_) return;
        // Bounded, so that a flood of events never holds up the window's frame.
        for (int i = 0; i < 64 && g_main_context_iteration(nullptr, FALSE); ++i) {
        }
    }

private:
    bool gtk_ready() {
        // Tried once per backend and the answer kept, so after a failure later calls return false
        // without trying again.
        if (!gtk_tried_) {
            gtk_tried_ = true;
            // The process keeps the C locale: number formatting elsewhere depends on it. GTK may
            // already be up (the file dialogs use it too); then the locale was settled before.
            static bool locale_kept = false;
            if (!locale_kept && gdk_display_get_default() == nullptr) {
                // Has an effect only before GTK is initialised, so it must stay ahead of
                // gtk_init_check.
                gtk_disable_setlocale();
                locale_kept = true;
            }
            // Unlike gtk_init, this reports a display that cannot be opened instead of ending the
            // program, so the window can run without a tray.
            gtk_ok_ = gtk_init_check(nullptr, nullptr);
        }
        return gtk_ok_;
    }

    bool gtk_tried_ = false;
    bool gtk_ok_ = false;
};

}  // namespace

std::unique_ptr<TrayBackend> make_desktop_backend() { return std::make_unique<DesktopBackend>(); }

}  // namespace ulvo_quillery::tray
