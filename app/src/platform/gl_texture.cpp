/*
 * Creates, updates and deletes the OpenGL textures behind ImTextureID, which here carries the GL
 * name itself as an integer. Images are uploaded as RGBA, while a font atlas is kept current by
 * writing a band of rows in whichever format its storage has. That format is read back from GL
 * rather than remembered, so nothing is held between calls. The GL context that owns the textures,
 * or one sharing them, must be current.
 */
#include "gl_texture.hpp"

#define GLFW_INCLUDE_GLEXT
#include <GLFW/glfw3.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace ulvo_quillery::gl_texture {

namespace {

GLuint name_of(ImTextureID id) { return static_cast<GLuint>(reinterpret_cast<intptr_t>(id)); }

// Texture swizzles are core from GL 3.3 and an extension before.
bool can_swizzle() {
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    int major = 0, minor = 0;
    // A version string that begins with "3.3" passes here, while "3.1" goes on to the extension
    // list.
    if (version && std::sscanf(version, "%d.%d", &major, &minor) == 2 && (major > 3 || (major == 3 && minor >= 3)))
        return true;
    const char* extensions = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    return extensions && std::strstr(extensions, "GL_ARB_texture_swizzle");
}

// Leaves `name` bound, which update_atlas relies on for the calls that follow. The earlier binding
// therefore has to be read before this one.
bool stored_as_alpha(GLuint name) {
    glBindTexture(GL_TEXTURE_2D, name);
    GLint format = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
    return format == GL_R8;
}

// Writes rows [first, end) of `alpha` (width `w`) into the bound texture.
void put_rows(bool as_alpha, const std::uint8_t* alpha, int w, int first, int end) {
    if (end <= first) return;
    // The rows are tightly packed. With GL's default alignment of 4, a width of 510 one-byte
    // pixels would be read as 512 bytes per row and the glyphs would shear.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    const std::uint8_t* rows = alpha + static_cast<size_t>(first) * w;
    if (as_alpha) {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, first, w, end - first, GL_RED, GL_UNSIGNED_BYTE, rows);
        return;
    }
    // White with the coverage as alpha, as the backend builds it.
    const size_t count = static_cast<size_t>(w) * (end - first);
    std::vector<std::uint32_t> rgba(count);
    for (size_t i = 0; i < count; i++) rgba[i] = IM_COL32(255, 255, 255, rows[i]);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, first, w, end - first, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
}

}  // namespace

ImTextureID upload(const viewport::Image& image) {
    GLuint id = 0;
    glGenTextures(1, &id);
    glBindTexture(GL_TEXTURE_2D, id);
    // GL's default minifying filter expects mipmaps, and a texture without them would be
    // incomplete and not sample its image.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, image.width, image.height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 image.rgba.data());
    return reinterpret_cast<ImTextureID>(static_cast<intptr_t>(id));
}

void update_atlas(ImTextureID id, const viewport::AtlasGrowth& growth) {
    const GLuint name = name_of(id);
    if (name == 0 || !growth.alpha || growth.width <= 0 || growth.height <= 0) return;
    GLint last = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &last);
    bool as_alpha = stored_as_alpha(name);
    if (growth.height != growth.old_height) {
        // New storage, at one byte per pixel sampled as white with that alpha where GL can (a
        // quarter of RGBA's memory). Rows outside the band stay undefined: nothing samples them.
        as_alpha = can_swizzle();
        if (as_alpha) {
            // The coverage sits in the red channel, so a byte of 128 is sampled as white with an
            // alpha of about 0.5.
            const GLint white_with_alpha[] = {GL_ONE, GL_ONE, GL_ONE, GL_RED};
            glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, white_with_alpha);
        }
        glTexImage2D(GL_TEXTURE_2D, 0, as_alpha ? GL_R8 : GL_RGBA, growth.width, growth.height, 0,
                     as_alpha ? GL_RED : GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    }
    put_rows(as_alpha, growth.alpha, growth.width, growth.first_row, growth.end_row);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(last));
}

// GL ignores the name 0, so a null id does nothing.
void release(ImTextureID id) {
    GLuint name = name_of(id);
    glDeleteTextures(1, &name);
}

}  // namespace ulvo_quillery::gl_texture
