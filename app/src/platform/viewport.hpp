// What the window's logic asks of its native window, reached from the GUI context: redraws, the
// close command, screenshots and texture uploads. The GLFW runner provides the real one; tests
// attach a fake to a headless context.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <imgui.h>

namespace ulvo_quillery::viewport {

// RGBA pixels, 4 bytes per pixel, rows from the top. Colours are straight (not premultiplied).
struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
};

class Viewport {
public:
    virtual ~Viewport() = default;
    // Asks for another frame soon, even without input. Callable from any thread.
    virtual void request_redraw() = 0;
    // Ends the run: the window closes for good (never hidden to the tray).
    virtual void close() = 0;
    // Asks for the window's pixels; they arrive as a screenshot event in a later frame.
    virtual void request_screenshot() = 0;
    // The screenshot event of the frame being drawn, if one arrived.
    virtual const Image* screenshot_event() const = 0;
    // Uploads pixels as a texture with linear filtering, edge clamping and no mipmaps. Null when
    // there is no renderer (a headless context).
    virtual ImTextureID upload_texture(const Image& image) = 0;
    virtual void release_texture(ImTextureID id) = 0;
};

// Makes `viewport` reachable from `ctx` (stored in the context's user-data slot); null detaches.
void attach(ImGuiContext* ctx, Viewport* viewport);
// The viewport attached to `ctx` (the current context when null), or null.
Viewport* of(ImGuiContext* ctx = nullptr);

// An uploaded texture; dropping the last handle releases it in its viewport.
struct TextureData {
    std::string name;
    ImTextureID id = nullptr;
    int width = 0;
    int height = 0;
    Viewport* owner = nullptr;
    TextureData() = default;
    TextureData(const TextureData&) = delete;
    TextureData& operator=(const TextureData&) = delete;
    ~TextureData();
};
using Texture = std::shared_ptr<const TextureData>;

// Uploads `image` as the texture `name` into the viewport of `ctx`. None when no viewport is
// attached, it has no renderer, or the image is empty.
std::optional<Texture> load_texture(ImGuiContext* ctx, std::string name, const Image& image);

}  // namespace ulvo_quillery::viewport
