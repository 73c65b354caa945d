// Decoding of picture files (PNG, JPEG, BMP, ICO) into RGBA pixels through gdk-pixbuf, the one
// place where the program turns image bytes into pixels. The format is recognised from the
// content, never from a file name. Picture files in a vault are untrusted: the limits below keep
// a hostile or broken file from costing more than a bounded read and allocation.
#pragma once

#include <atomic>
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

// The widest the decoded pixels may be: a wider picture comes out scaled down to this width
// (its aspect kept, at least one row). 0: as wide as it is. `abandon`, when given and set while
// the decoder works, stops it (the result is then none).
struct Fit {
    std::uint32_t max_width = 0;
    const std::atomic<bool>* abandon = nullptr;
};

// The formats decode() accepts; anything else is refused before gdk-pixbuf parses it.
enum class Format { Png, Jpeg, Bmp, Ico };

// The format that `bytes` start with, or none.
std::optional<Format> sniff(std::span<const std::uint8_t> bytes);

// What a picture's header says about its size, read without decoding anything.
struct HeaderSize {
    enum class State {
        Known,      // width and height as the header gives them
        NeedMore,   // the header lies beyond the bytes given
        Malformed,  // no usable size: a broken header, a zero or negative side
    };
    State state = State::Malformed;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
};

// The size that the header of a `format` picture in `bytes` (the file from its start, possibly
// only its first part) claims: the PNG's IHDR, the JPEG's first frame header, the BMP's
// information header, and for an ICO the largest of its entries' own image headers. A BMP
// information header of a size no BMP version has (12, 16, 40, 52, 56, 64, 108 or 124 bytes) is
// Malformed: the decoder would take that size as the number of bytes to allocate for it.
HeaderSize header_size(std::span<const std::uint8_t> bytes, Format format);

// Whether a picture of that size is within `limits` (a zero side is not).
bool size_within(const Limits& limits, std::uint64_t width, std::uint64_t height);

// Decodes `bytes` to 8-bit RGBA, scaled down to `fit`. `only`, when given, restricts the
// accepted format. An ICO gives its largest entry (the most bits per pixel on a tie), a PNG or a
// BMP one. None when the content is no accepted format, is malformed, or the picture exceeds
// `limits`: its size is read from the header (header_size) before the decoder sees a byte, so a
// header that claims a vast picture costs nothing.
std::optional<Pixels> decode(std::span<const std::uint8_t> bytes, const Limits& limits = {},
                             std::optional<Format> only = std::nullopt, Fit fit = {});

// Reads and decodes the file at `path`. None when it is not a regular file, is larger than the
// limit (checked before reading), is no accepted format or claims a size over the limits (both
// checked from its first 64 KiB before the rest is read), cannot be read or does not decode.
std::optional<Pixels> load_file(const std::filesystem::path& path, const Limits& limits = {}, Fit fit = {});

}  // namespace ulvo_quillery::image_decode
