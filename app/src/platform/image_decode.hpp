// Decoding of picture files (PNG, JPEG, BMP, ICO) into RGBA pixels through gdk-pixbuf, the one
// place where the program turns image bytes into pixels. The format is recognised from the
// content, never from a file name. Picture files in a vault are untrusted: the limits below keep
// a hostile or broken file from costing more than a bounded read and allocation.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace ulvo_quillery::image_decode {

// Decoded pixels: rows from the top, 4 bytes per pixel (red, green, blue, straight alpha).
struct Pixels {
    std::vector<std::uint8_t> rgba;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// Limits for untrusted pictures: the file's size, the picture's area and its longest side (the
// largest texture side that OpenGL 3 drivers commonly accept).
struct Limits {
    std::uintmax_t max_file_bytes = 50ull * 1000 * 1000;
    std::uint64_t max_pixels = 40ull * 1000 * 1000;
    std::uint32_t max_side = 16384;
};

// The formats decode() accepts; anything else is refused before gdk-pixbuf parses it.
enum class Format { Png, Jpeg, Bmp, Ico };

// The format that `bytes` start with, or none.
std::optional<Format> sniff(std::span<const std::uint8_t> bytes);

// Decodes `bytes` to 8-bit RGBA. `only`, when given, restricts the accepted format. None when
// the content is no accepted format, is malformed, or the picture exceeds `limits` (its size is
// checked from the header, before the pixels are allocated).
std::optional<Pixels> decode(std::span<const std::uint8_t> bytes, const Limits& limits = {},
                             std::optional<Format> only = std::nullopt);

// Reads and decodes the file at `path`. None when it is not a regular file, is larger than the
// limit (checked before reading), cannot be read or does not decode.
std::optional<Pixels> load_file(const std::filesystem::path& path, const Limits& limits = {});

}  // namespace ulvo_quillery::image_decode
