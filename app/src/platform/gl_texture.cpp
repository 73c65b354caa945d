#include "gl_texture.hpp"

#include <GLFW/glfw3.h>

#include <cstdint>
#include <vector>

namespace ulvo_quillery::gl_texture {

ImTextureID upload(const viewport::Image& image) {
    GLuint id = 0;
    glGenTextures(1, &id);
    glBindTexture(GL_TEXTURE_2D, id);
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
    const GLuint name = static_cast<GLuint>(reinterpret_cast<intptr_t>(id));
    if (name == 0 || growth.width <= 0 || growth.height <= 0) return;
    glBindTexture(GL_TEXTURE_2D, name);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    if (growth.height != growth.old_height) {
        // Storage cannot grow in place: read the old rows back and upload them into the new size.
        const size_t row = static_cast<size_t>(growth.width) * 4;
        std::vector<std::uint8_t> pixels(row * static_cast<size_t>(growth.height), 0);
        if (growth.old_height > 0 && growth.old_height < growth.height)
            glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, growth.width, growth.height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    }
    for (const viewport::AtlasPatch& p : growth.patches)
        glTexSubImage2D(GL_TEXTURE_2D, 0, p.x, p.y, p.width, p.height, GL_RGBA, GL_UNSIGNED_BYTE, p.rgba.data());
}

void release(ImTextureID id) {
    GLuint name = static_cast<GLuint>(reinterpret_cast<intptr_t>(id));
    glDeleteTextures(1, &name);
}

}  // namespace ulvo_quillery::gl_texture
