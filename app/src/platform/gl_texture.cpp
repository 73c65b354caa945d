#include "gl_texture.hpp"

#include <GLFW/glfw3.h>

#include <cstdint>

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

void release(ImTextureID id) {
    GLuint name = static_cast<GLuint>(reinterpret_cast<intptr_t>(id));
    glDeleteTextures(1, &name);
}

}  // namespace ulvo_quillery::gl_texture
