// The main window's off-screen pictures (Viewport::paint_offscreen) in its OpenGL context: two
// colour textures the size of the frame buffer, each behind a frame buffer object, painted by the
// toolkit's OpenGL backend with the frame's own projection.
#pragma once

#include <vector>

#include <imgui.h>

namespace ulvo_quillery::gl_offscreen {

class Pictures {
public:
    Pictures();
    ~Pictures();
    Pictures(const Pictures&) = delete;
    Pictures& operator=(const Pictures&) = delete;

    // The context offers frame buffer objects (looked up when the context is current), and none
    // has failed to complete.
    bool available() const { return available_; }
    void queue(int slot, const ImDrawList* list, bool clear);
    // Paints what was queued for this frame, in order, with the projection and scale of `frame`.
    // True when something was painted: a picture on screen may have changed.
    bool paint_queued(const ImDrawData& frame);
    ImTextureID texture(int slot);
    // The wall time of the last paint_queued that painted, rendering waited for (0: none yet).
    double last_paint_ms() const { return last_paint_ms_; }

private:
    struct Picture {
        unsigned int texture = 0, framebuffer = 0;
        int width = 0, height = 0;
    };
    struct Paint {
        int slot;
        const ImDrawList* list;
        bool clear;
    };
    bool available_ = false;
    double last_paint_ms_ = 0;
    Picture pictures_[2];
    std::vector<Paint> queued_;
    bool ensure(Picture& p, int width, int height);
};

}  // namespace ulvo_quillery::gl_offscreen
