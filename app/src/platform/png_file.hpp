// PNG encoding of RGBA pixels and the whole-file write of a PNG (screenshots, the tray icon).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace ulvo_quillery::png_file {

// The pixels (width * height * 4 bytes, rows top to bottom) as 8-bit RGBA PNG bytes. Throws
// std::runtime_error when the size does not match or the encoder fails.
std::string encode(int width, int height, const std::vector<std::uint8_t>& rgba);

// True when `rgba` holds exactly width * height pixels of a non-empty image.
bool consistent(int width, int height, const std::vector<std::uint8_t>& rgba);

// encode() written to `path` whole (short temporary name beside it, flushed, renamed over it;
// a link in its place is replaced). Throws std::runtime_error with the reason.
void write_file(const std::filesystem::path& path, int width, int height, const std::vector<std::uint8_t>& rgba);

}  // namespace ulvo_quillery::png_file
