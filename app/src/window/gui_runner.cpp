// Starting the window: the creation step that installs the theme, the logo, the tray and builds
// the main window or the first-run wizard, and the loop's view of the application.
#include "gui.hpp"

#include <imgui.h>

#include <filesystem>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <system_error>

#include "brand.hpp"
#include "fonts.hpp"
#include "glfw_window.hpp"
#include "quillery_core/vault_library.hpp"
#include "theme.hpp"

namespace ulvo_quillery::gui {

namespace {

namespace fs = std::filesystem;

StartOptions window_start_options() {
    StartOptions options;
    options.wake = glfw_window::post_empty_event;
    return options;
}

// How long the loop may sleep without input before it draws again: channels without a wake-up
// of their own (the watcher) and the tray's events are looked at this often.
constexpr double kIdleTick = 0.25;
// While the window hides in the tray it redraws this often.
constexpr double kHiddenTick = 0.1;

// The root application as the window loop drives it.
class RootWindowApp final : public glfw_window::WindowApp {
public:
    RootWindowApp(RootApp root, std::unique_ptr<fonts::Supply> fonts) : root_(std::move(root)), fonts_(std::move(fonts)) {}
    void frame(ImGuiContext* ctx, window_show::WindowFrame& frame) override { root_.update(ctx, frame, options_); }
    double idle_interval() const override {
        if (const auto* main = std::get_if<RootApp::Main>(&root_.screen))
            if (main->app->hidden_in_tray) return kHiddenTick;
        return kIdleTick;
    }
    bool idle_frame_needed(ImGuiContext* ctx) override {
        if (auto* main = std::get_if<RootApp::Main>(&root_.screen)) return main->app->idle_frame_needed(ctx);
        return true;
    }
    // The fonts follow the screen's scale (rasterised anew) and take in the characters the last
    // frame drew without a glyph.
    bool between_frames(viewport::Viewport& view) override {
        if (!tray_started_) {
            tray_started_ = true;
            if (auto* main = std::get_if<RootApp::Main>(&root_.screen)) main->app->handles.tray.start();
            else if (auto* first = std::get_if<RootApp::FirstRun>(&root_.screen); first && first->state)
                first->state->handles.tray.start();
        }
        ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
        if (const float scale = view.content_scale(); scale != fonts_->scale()) {
            fonts_.reset();
            fonts_ = fonts::load(atlas, fonts::kSystemFontDir, scale);
            view.reload_font_texture();
            return true;
        }
        // Once the font texture is made, the room to grow into, so that no later frame pays for it.
        if (std::optional<viewport::AtlasGrowth> room = fonts_->make_room()) view.update_font_texture(*room);
        if (!fonts_->pending()) return false;
        if (std::optional<viewport::AtlasGrowth> growth = fonts_->grow()) view.update_font_texture(*growth);
        return true;
    }

private:
    RootApp root_;
    std::unique_ptr<fonts::Supply> fonts_;
    StartOptions options_ = window_start_options();
    bool tray_started_ = false;
};

// What is made beside the window: the fonts (with the atlas's pixels as the renderer takes
// them) and the logo's pixels.
struct MadeBeside {
    std::unique_ptr<fonts::Supply> fonts;
    brand::IconPixels logo;
};

MadeBeside make_beside(ImFontAtlas& atlas, float scale) {
    MadeBeside made{fonts::load(atlas, fonts::kSystemFontDir, scale), brand::logo_pixels()};
    // The renderer uploads the atlas from these; it takes them as they are.
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    atlas.GetTexDataAsRGBA32(&pixels, &width, &height);
    return made;
}

// The window's creation step: fonts and theme first, then what `build` makes of the window with
// the logo's pixels.
using BuildRoot = std::function<RootApp(ImGuiContext*, window_show::WindowFrame&, brand::IconPixels logo)>;
// `follow_screen_scale` false keeps one device pixel per point (the screenshot driver).
void run_root(const BuildRoot& build, bool follow_screen_scale = true) {
    ImFontAtlas atlas;  // outlives the window's context, which uses it
    std::future<MadeBeside> beside;
    glfw_window::WindowShape shape;
    shape.title = kWindowTitle;
    shape.width = kWindowWidth;
    shape.height = kWindowHeight;
    shape.follow_screen_scale = follow_screen_scale;
    shape.fonts = &atlas;
    shape.beside_window = [&](float scale) -> std::function<void()> {
        try {
            beside = std::async(std::launch::async, make_beside, std::ref(atlas), scale);
        } catch (const std::system_error&) {
            beside = std::async(std::launch::deferred, make_beside, std::ref(atlas), scale);
        }
        return [&beside] { beside.wait(); };
    };
    glfw_window::run_window(shape, [&](ImGuiContext* ctx, window_show::WindowFrame& frame, viewport::Viewport& view) {
        MadeBeside made = beside.get();
        // The window opened at another scale than the screen's (not so on X11): made anew.
        if (made.fonts->scale() != view.content_scale())
            made.fonts = fonts::load(atlas, fonts::kSystemFontDir, view.content_scale());
        theme::apply(ctx);
        // Before `build`, which waits for the vault's read.
        view.prepare_renderer();
        return std::make_unique<RootWindowApp>(build(ctx, frame, std::move(made.logo)), std::move(made.fonts));
    });
}

// What the creation step hands on: the tray's channel and the shared handles.
struct Shared {
    std::optional<tray::TraySender> sender;
    std::optional<tray::TrayReceiver> receiver;
    tray::TrayRuntime runtime;
    window_show::WindowActivator activator;

    Shared() {
        auto [tx, rx] = tray::tray_channel();
        sender.emplace(std::move(tx));
        receiver.emplace(std::move(rx));
    }
};

tray::TrayController install_tray(const std::string& vault_folder, const AppSettings& settings,
                                  window_show::WindowFrame& frame, Shared& shared) {
    tray::CreationContext creation{tray::UiContext{glfw_window::post_empty_event}, &frame};
    // The icon and the hotkey come once the first frame is drawn (RootWindowApp::between_frames).
    tray::InstallOptions options;
    options.later = true;
    return tray::install(vault_folder, settings, creation, *shared.sender, shared.activator, shared.runtime,
                         std::move(options));
}

// The wizard is for a folder that is no vault: a vault whose index cannot be opened still gets
// the main window, which repairs or waits for the index (Vault::open_for_window).
bool usable_vault(const std::string& folder) { return quillery_core::vault_library::path_looks_like_vault(folder); }

}  // namespace

void run(const std::string& vault_path, const std::optional<std::string>& open_id,
         const std::optional<std::string>& search) {
    AppSettings settings = settings::load_settings();
    const bool usable = usable_vault(vault_path);
    Shared shared;
    StartOptions options = window_start_options();
    if (usable) {
        try {
            options.start_read = std::make_shared<start_read::StartRead>(vault_path);
        } catch (const std::exception&) {
            // No worker to be had: the creation step reads the vault itself.
        }
    }
    try {
        run_root([&](ImGuiContext* ctx, window_show::WindowFrame& frame, brand::IconPixels logo_pixels) {
            std::optional<viewport::Texture> logo = brand::load_logo_texture(ctx, std::move(logo_pixels));
            tray::TrayController tray = install_tray(vault_path, settings, frame, shared);
            if (usable) {
                AppHandles handles{std::move(*shared.receiver), std::move(tray), shared.runtime, shared.activator, logo};
                return RootApp{RootApp::Main{
                    QuilleryApp::create(vault_path, settings, open_id, search, std::move(handles), options)}};
            }
            AppHandles handles{std::move(*shared.receiver), std::move(tray), shared.runtime, shared.activator, logo};
            return RootApp{RootApp::FirstRun{first_run_wizard::FirstRunState::create(settings, vault_path, std::move(handles))}};
        });
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string(e.what()) +
                                 "\n\nWSL tip: try `GDK_BACKEND=x11 LIBGL_ALWAYS_SOFTWARE=1 ulvo-quillery gui --vault ...`");
    }
}

void run_demo_screenshots(const std::string& vault_path, const std::string& out_dir) {
    AppSettings settings = settings::load_settings();
    quillery_core::Vault vault = quillery_core::Vault::create(vault_path);
    vault.rebuild_index();
    Shared shared;
    run_root([&](ImGuiContext* ctx, window_show::WindowFrame& frame, brand::IconPixels logo_pixels) {
        std::optional<viewport::Texture> logo = brand::load_logo_texture(ctx, std::move(logo_pixels));
        tray::TrayController tray = install_tray(vault_path, settings, frame, shared);
        AppHandles handles{std::move(*shared.receiver), std::move(tray), shared.runtime, shared.activator, logo};
        std::unique_ptr<QuilleryApp> app =
            QuilleryApp::create(vault_path, settings, std::nullopt, std::nullopt, std::move(handles), window_start_options());
        std::error_code ec;
        fs::create_directories(out_dir, ec);  // a failure shows in every save
        app->demo = demo::DemoDriver::for_screenshot_run(out_dir);
        return RootApp{RootApp::Main{std::move(app)}};
    }, false);
}

}  // namespace ulvo_quillery::gui
