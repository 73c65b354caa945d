// The product icon and logo carried inside the executable, and their decoding.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "viewport.hpp"

struct ImGuiContext;

namespace ulvo_quillery::brand {

// Decoded pixels: rows from the top, 4 bytes per pixel (red, green, blue, alpha).
struct IconPixels {
    std::vector<std::uint8_t> rgba;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// The icon file: an ICO with seven 32-bit PNG entries of 16, 24, 32, 48, 64, 128 and 256 pixels.
const std::vector<std::uint8_t>& product_icon_ico();
// The logo: an 8-bit RGBA PNG.
const std::vector<std::uint8_t>& product_logo_png();

// Reads an ICO file: the entry with the highest bit depth and, among those, the largest area,
// stored as PNG or as a 24- or 32-bit bitmap. None when the file or that entry is malformed.
std::optional<IconPixels> decode_ico(std::span<const std::uint8_t> bytes);
// Decodes a PNG to 8-bit RGBA. None when it is not a valid PNG.
std::optional<IconPixels> decode_png(std::span<const std::uint8_t> bytes);

// The window icon from `ico`; a 16 x 16 square of (0, 212, 184, 255) when it cannot be decoded.
IconPixels window_icon_from(std::span<const std::uint8_t> ico);
// The window icon: the pixels of the embedded icon file's largest entry. Never fails.
IconPixels window_icon();
// The pixels of the embedded logo.
IconPixels logo_pixels();

// Uploads the embedded logo (`logo`, its pixels drawn beforehand) as the texture "uq-logo"
// (linear filtering, clamped edges). None when the context has no renderer.
std::optional<viewport::Texture> load_logo_texture(ImGuiContext* ctx, IconPixels logo = logo_pixels());

}  // namespace ulvo_quillery::brand
