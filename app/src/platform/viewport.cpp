#include "viewport.hpp"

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

TextureData::~TextureData() {
    if (owner && id) owner->release_texture(id);
}

std::optional<Texture> load_texture(ImGuiContext* ctx, std::string name, const Image& image) {
    Viewport* viewport = of(ctx);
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
