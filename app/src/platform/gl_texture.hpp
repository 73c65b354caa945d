// Textures for viewports that draw with the toolkit's OpenGL backend: the native window and the
// start-up benchmark's window.
#pragma once

#include <imgui.h>

#include "viewport.hpp"

namespace ulvo_quillery::gl_texture {

// Uploads `image` into the current GL context as Viewport::upload_texture promises: linear
// filtering, edges clamped, no mipmaps.
ImTextureID upload(const viewport::Image& image);
// Brings the texture `id` up to date with glyphs added to its font atlas: the band of new rows
// written, after new storage when the atlas grew taller (one byte per pixel where GL can sample
// it as white with that alpha).
void update_atlas(ImTextureID id, const viewport::AtlasGrowth& growth);
// Deletes a texture made by upload().
void release(ImTextureID id);

}  // namespace ulvo_quillery::gl_texture
