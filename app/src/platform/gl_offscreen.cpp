/*
 * Paints draw lists into two textures before the frame itself is rendered, so that the frame can
 * show them as plain images. Paints are queued while the frame is built and carried out together
 * by paint_queued, which gives a slot its storage, binds its frame buffer and runs the toolkit's
 * backend on that one list. The window's GL context must be current whenever these methods touch
 * GL. If a frame buffer turns out incomplete, painting is switched off and later queue calls do
 * nothing.
 */
#include "gl_offscreen.hpp"

#include <GLFW/glfw3.h>
#include <imgui_impl_opengl3.h>

#include <chrono>
#include <cstdint>

namespace ulvo_quillery::gl_offscreen {

namespace {

// Frame buffer objects are OpenGL 3.0; GLFW's header declares only OpenGL 1.x, so the few entry
// points are looked up in the current context.
constexpr GLenum kFramebuffer = 0x8D40;
constexpr GLenum kColorAttachment0 = 0x8CE0;
constexpr GLenum kFramebufferComplete = 0x8CD5;
constexpr GLenum kFramebufferBinding = 0x8CA6;

struct Fbo {
    void (*gen)(GLsizei, GLuint*) = nullptr;
    void (*remove)(GLsizei, const GLuint*) = nullptr;
    void (*bind)(GLenum, GLuint) = nullptr;
    void (*texture2d)(GLenum, GLenum, GLenum, GLuint, GLint) = nullptr;
    GLenum (*status)(GLenum) = nullptr;
    bool ok() const { return gen && remove && bind && texture2d && status; }
};

Fbo& fbo() {
    static Fbo f = [] {
        Fbo x;
        x.gen = reinterpret_cast<decltype(x.gen)>(glfwGetProcAddress("glGenFramebuffers"));
        x.remove = reinterpret_cast<decltype(x.remove)>(glfwGetProcAddress("glDeleteFramebuffers"));
        x.bind = reinterpret_cast<decltype(x.bind)>(glfwGetProcAddress("glBindFramebuffer"));
        x.texture2d = reinterpret_cast<decltype(x.texture2d)>(glfwGetProcAddress("glFramebufferTexture2D"));
        x.status = reinterpret_cast<decltype(x.status)>(glfwGetProcAddress("glCheckFramebufferStatus"));
        return x;
    }();
    return f;
}

}  // namespace

// The context is tested first: fbo() keeps what its first call finds, and a lookup without a
// context would leave null entry points for good.
Pictures::Pictures() : available_(glfwGetCurrentContext() != nullptr && fbo().ok()) {}

Pictures::~Pictures() {
    for (Picture& p : pictures_) {
        if (p.framebuffer) fbo().remove(1, &p.framebuffer);
        if (p.texture) glDeleteTextures(1, &p.texture);
    }
}

// Only the pointer is kept, so `list` must stay alive until paint_queued has run. A slot other
// than 0 or 1, or a null list, is ignored.
void Pictures::queue(int slot, const ImDrawList* list, bool clear) {
    if (available_ && (slot == 0 || slot == 1) && list) queued_.push_back({slot, list, clear});
}

// Gives `p` storage of the wanted size with a frame buffer around it. The texture name survives a
// change of size, so an ImTextureID handed out earlier still shows the picture. The 2D texture
// binding is put back, but after new storage frame buffer 0 is bound, and the caller has to bind
// its own.
bool Pictures::ensure(Picture& p, int width, int height) {
    if (p.framebuffer && p.width == width && p.height == height) return true;
    if (!p.texture) glGenTextures(1, &p.texture);
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    glBindTexture(GL_TEXTURE_2D, p.texture);
    // Nearest sampling: the picture is shown pixel for pixel.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound));
    if (!p.framebuffer) fbo().gen(1, &p.framebuffer);
    fbo().bind(kFramebuffer, p.framebuffer);
    fbo().texture2d(kFramebuffer, kColorAttachment0, GL_TEXTURE_2D, p.texture, 0);
    const bool complete = fbo().status(kFramebuffer) == kFramebufferComplete;
    fbo().bind(kFramebuffer, 0);
    p.width = width;
    p.height = height;
    return complete;
}

bool Pictures::paint_queued(const ImDrawData& frame) {
    if (queued_.empty()) return false;
    // The size in device pixels: 1280 points at a scale of 1.5 give 1920.
    const int width = static_cast<int>(frame.DisplaySize.x * frame.FramebufferScale.x);
    const int height = static_cast<int>(frame.DisplaySize.y * frame.FramebufferScale.y);
    if (width <= 0 || height <= 0) {
        queued_.clear();
        return false;
    }
    const auto start = std::chrono::steady_clock::now();
    GLint previous = 0;
    glGetIntegerv(kFramebufferBinding, &previous);
    for (const Paint& paint : queued_) {
        Picture& p = pictures_[paint.slot];
        // The size is looked at only for a clearing paint or a slot without a frame buffer,
        // because new storage would drop the pixels that a paint without clear adds to.
        if ((paint.clear || !p.framebuffer) && !ensure(p, width, height)) {
            // A context that cannot render into a texture: the views draw directly from the next
            // frame on.
            available_ = false;
            break;
        }
        fbo().bind(kFramebuffer, p.framebuffer);
        if (paint.clear) {
            // glClear obeys the scissor box, so the test is turned off to clear the whole picture,
            // here to fully transparent.
            glDisable(GL_SCISSOR_TEST);
            glViewport(0, 0, p.width, p.height);
            glClearColor(0, 0, 0, 0);
            glClear(GL_COLOR_BUFFER_BIT);
        }
        ImDrawData dd;
        // The backend takes an array of lists, so this one is wrapped alone in its own draw data.
        // With the frame's position, size and scale it lands on the same pixels as it would when
        // drawn straight into the window.
        ImDrawList* lists[1] = {const_cast<ImDrawList*>(paint.list)};
        dd.Valid = true;
        dd.CmdLists = lists;
        dd.CmdListsCount = 1;
        dd.TotalVtxCount = paint.list->VtxBuffer.Size;
        dd.TotalIdxCount = paint.list->IdxBuffer.Size;
        dd.DisplayPos = frame.DisplayPos;
        dd.DisplaySize = frame.DisplaySize;
        dd.FramebufferScale = frame.FramebufferScale;
        ImGui_ImplOpenGL3_RenderDrawData(&dd);
    }
    // The frame itself is rendered next, so its target is put back, also after a failed ensure,
    // which leaves 0 bound.
    fbo().bind(kFramebuffer, static_cast<GLuint>(previous));
    queued_.clear();
    // Waited for, so that the painting's cost is known (and not paid later in the frame's swap).
    glFinish();
    last_paint_ms_ = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return true;
}

ImTextureID Pictures::texture(int slot) {
    if (!available_ || (slot != 0 && slot != 1)) return nullptr;
    // Named at once, so that the frame that queues the first paint can already show it.
    if (!pictures_[slot].texture) glGenTextures(1, &pictures_[slot].texture);
    return reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(pictures_[slot].texture));
}

}  // namespace ulvo_quillery::gl_offscreen
