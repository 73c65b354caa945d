// Build step: writes the product icon's entries as the icon theme's files,
// OUT/<n>x<n>/apps/<ID>.png for every size the icon file holds, so the installed icons are the
// very pictures the window shows.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>

#include "brand.hpp"

namespace fs = std::filesystem;

namespace {

std::uint32_t le(std::span<const std::uint8_t> b, size_t at, int bytes) {
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | b[at + static_cast<size_t>(i)];
    return v;
}

int fail(const std::string& text) {
    std::fprintf(stderr, "brand_icons: %s\n", text.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return fail("usage: brand_icons OUT_DIR ID");
    const fs::path out = argv[1];
    const std::string id = argv[2];
    const std::span<const std::uint8_t> ico(ulvo_quillery::brand::product_icon_ico());
    if (ico.size() < 6) return fail("the icon file is empty");
    const size_t count = le(ico, 4, 2);
    if (count == 0 || ico.size() < 6 + 16 * count) return fail("the icon file has no entries");
    for (size_t i = 0; i < count; ++i) {
        const size_t length = le(ico, 6 + 16 * i + 8, 4), offset = le(ico, 6 + 16 * i + 12, 4);
        if (offset + length > ico.size()) return fail("an icon entry lies outside the file");
        const std::span<const std::uint8_t> png = ico.subspan(offset, length);
        // The theme takes PNG files of square pictures only.
        const auto pixels = ulvo_quillery::brand::decode_png(png);
        if (!pixels || pixels->width != pixels->height) return fail("icon entry " + std::to_string(i) + " is no square PNG");
        const std::string size = std::to_string(pixels->width);
        const fs::path file = out / (size + "x" + size) / "apps" / (id + ".png");
        fs::create_directories(file.parent_path());
        std::ofstream stream(file, std::ios::binary | std::ios::trunc);
        stream.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
        if (!stream.flush()) return fail("cannot write " + file.string());
    }
    return 0;
}
