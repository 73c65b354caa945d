/*
 * Ties each GUI context to the viewport that serves it, through the context's user-data slot, and
 * runs extra windows as contexts of their own that share the main font atlas. Because ImGui state
 * is reached through the current context, the code here switches contexts for a moment and then
 * puts the earlier one back. In headless use, begin_main_frame clears the list of shown ids,
 * show_extra_window adds to it, and end_main_frame destroys the contexts whose id is absent.
 */
#include "viewport.hpp"

#include <algorithm>

namespace ulvo_quillery::viewport {

void attach(ImGuiContext* ctx, Viewport* viewport) {
    ImGuiContext* previous = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(ctx);
    ImGui::GetIO().UserData = viewport;
    ImGui::SetCurrentContext(previous);
}

Viewport* of(ImGuiContext* ctx) {
    if (!ctx) ctx = ImGui::GetCurrentContext();
    if (!ctx) return nullptr;
    ImGuiContext* previous = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(ctx);
    auto* viewport = static_cast<Viewport*>(ImGui::GetIO().UserData);
    ImGui::SetCurrentContext(previous);
    return viewport;
}

input_queue::InputQueue* input_queue_of(ImGuiContext* ctx) {
    // Resolved here as well as in of(), because the viewport compares this pointer with the main
    // window's context and null would match nothing.
    if (!ctx) ctx = ImGui::GetCurrentContext();
    const Viewport* viewport = of(ctx);
    return viewport ? viewport->input_queue_of(ctx) : nullptr;
}

// The extra context must already be current, with its display size and time step set, since
// NewFrame reads both.
ImDrawData* run_extra_frame(ImGuiContext* main, const std::function<void()>& body) {
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    auto back_to_main = [&] {
        ImGui::SetCurrentContext(main);
        atlas->Locked = true;  // the extra frame's end unlocked the atlas that the main frame still uses
    };
    ImGui::NewFrame();
    try {
        body();
    } catch (...) {
        // The extra frame ends and the main context is current again before the error goes on.
        ImGui::Render();
        back_to_main();
        throw;
    }
    ImGui::Render();
    ImDrawData* drawn = ImGui::GetDrawData();
    back_to_main();
    // The draw data belongs to the extra context, so it is valid only until that context's next
    // frame or its destruction.
    return drawn;
}

ImGuiContext* create_extra_context(Viewport* owner) {
    ImGuiContext* main = ImGui::GetCurrentContext();
    const ImGuiIO& main_io = ImGui::GetIO();
    // A copy taken once: later changes to the main style don't reach an extra context that already
    // exists.
    const ImGuiStyle style = ImGui::GetStyle();
    ImGuiContext* ctx = ImGui::CreateContext(main_io.Fonts);
    ImGui::SetCurrentContext(ctx);
    ImGui::GetStyle() = style;
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.FontDefault = main_io.FontDefault;
    io.UserData = owner;
    // The same key codes as the main context, so that keys fed to it mean the same.
    std::copy(std::begin(main_io.KeyMap), std::end(main_io.KeyMap), io.KeyMap);
    ImGui::SetCurrentContext(main);
    return ctx;
}

TextureData::~TextureData() {
    if (owner && id) owner->release_texture(id);
}

std::optional<Texture> load_texture(ImGuiContext* ctx, std::string name, const Image& image) {
    Viewport* viewport = of(ctx);
    // The byte count must match exactly: 16x16 pixels need 1024 bytes.
    if (!viewport || image.width <= 0 || image.height <= 0 ||
        image.rgba.size() != static_cast<size_t>(image.width) * image.height * 4)
        return std::nullopt;
    ImTextureID id = viewport->upload_texture(image);
    if (!id) return std::nullopt;
    auto texture = std::make_shared<TextureData>();
    texture->name = std::move(name);
    texture->id = id;
    texture->width = image.width;
    texture->height = image.height;
    texture->owner = viewport;
    return texture;
}

}  // namespace ulvo_quillery::viewport

namespace ulvo_quillery::viewport {

Viewport::~Viewport() {
    // The contexts were created with a shared atlas, so destroying them leaves the fonts alone.
    for (auto& [id, ctx] : headless_extra_) ImGui::DestroyContext(ctx);
}

void Viewport::begin_main_frame(bool system_close) {
    close_request_ = next_close_request_ || system_close;
    next_close_request_ = false;
    extra_shown_.clear();
}

void Viewport::end_main_frame() { drop_unshown_extra_windows(); }

void Viewport::drop_unshown_extra_windows() {
    for (auto it = headless_extra_.begin(); it != headless_extra_.end();) {
        if (std::find(extra_shown_.begin(), extra_shown_.end(), it->first) == extra_shown_.end()) {
            ImGui::DestroyContext(it->second);
            it = headless_extra_.erase(it);
        } else {
            ++it;
        }
    }
}

bool Viewport::show_extra_window(const ExtraWindowSpec& shape, const std::function<void()>& body) {
    extra_shown_.push_back(shape.id);
    ImGuiContext* main = ImGui::GetCurrentContext();
    ImGuiContext*& ctx = headless_extra_[shape.id];
    if (!ctx) ctx = create_extra_context(this);
    // Erases duplicates too, so several requests give one true. A request made inside the body
    // waits for the next call.
    const bool closing = std::erase(extra_close_, shape.id) > 0;
    // Read before the switch, while the main context's clock is current; zero becomes 1/60 s
    // below.
    const float dt = ImGui::GetIO().DeltaTime;
    ImGui::SetCurrentContext(ctx);
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(static_cast<float>(shape.width), static_cast<float>(shape.height));
    io.DeltaTime = dt > 0 ? dt : 1.0f / 60.0f;
    if (auto feed = extra_input_.find(shape.id); feed != extra_input_.end() && feed->second) feed->second(io);
    run_extra_frame(main, body);
    return closing;
}

}  // namespace ulvo_quillery::viewport
