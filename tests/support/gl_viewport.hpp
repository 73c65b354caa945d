// A viewport for a real GL window drawn by hand (tests and benchmarks under Xvfb): textures and
// the font atlas's growth go to the GL context that is current; nothing else is asked of it.
#pragma once

#include <imgui.h>

#include "gl_texture.hpp"
#include "viewport.hpp"

namespace quillery_test {

class GlViewport : public ulvo_quillery::viewport::Viewport {
public:
    void request_redraw() override {}
    void close() override {}
    void request_screenshot() override {}
    const ulvo_quillery::viewport::Image* screenshot_event() const override { return nullptr; }
    ImTextureID upload_texture(const ulvo_quillery::viewport::Image& image) override {
        return ulvo_quillery::gl_texture::upload(image);
    }
    void release_texture(ImTextureID id) override { ulvo_quillery::gl_texture::release(id); }
    void update_font_texture(const ulvo_quillery::viewport::AtlasGrowth& growth) override {
        ulvo_quillery::gl_texture::update_atlas(ImGui::GetIO().Fonts->TexID, growth);
    }
};

}  // namespace quillery_test
