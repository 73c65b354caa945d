#include "image_decode.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstring>
#include <fstream>
#include <system_error>

namespace ulvo_quillery::image_decode {

namespace {

const char* loader_type(Format format) {
    switch (format) {
        case Format::Png: return "png";
        case Format::Jpeg: return "jpeg";
        case Format::Bmp: return "bmp";
        case Format::Ico: return "ico";
    }
    return "png";
}

// What the loader told us about the picture's size before allocating it.
struct SizeCheck {
    const Limits* limits;
    bool refused = false;
};

void on_size_prepared(GdkPixbufLoader*, gint width, gint height, gpointer data) {
    auto* check = static_cast<SizeCheck*>(data);
    const std::uint64_t w = width > 0 ? static_cast<std::uint64_t>(width) : 0;
    const std::uint64_t h = height > 0 ? static_cast<std::uint64_t>(height) : 0;
    if (w == 0 || h == 0 || w > check->limits->max_side || h > check->limits->max_side ||
        w * h > check->limits->max_pixels)
        check->refused = true;
}

}  // namespace

std::optional<Format> sniff(std::span<const std::uint8_t> b) {
    static constexpr std::uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (b.size() >= 8 && std::memcmp(b.data(), kPng, 8) == 0) return Format::Png;
    if (b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return Format::Jpeg;
    if (b.size() >= 14 && b[0] == 'B' && b[1] == 'M') return Format::Bmp;
    // Reserved 0, type 1 (icon), at least one entry.
    if (b.size() >= 6 && b[0] == 0 && b[1] == 0 && b[2] == 1 && b[3] == 0 && (b[4] | b[5]) != 0) return Format::Ico;
    return std::nullopt;
}

std::optional<Pixels> decode(std::span<const std::uint8_t> bytes, const Limits& limits, std::optional<Format> only) {
    const std::optional<Format> format = sniff(bytes);
    if (!format || (only && *only != *format)) return std::nullopt;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type(loader_type(*format), nullptr);
    if (!loader) return std::nullopt;
    SizeCheck check{&limits};
    g_signal_connect(loader, "size-prepared", G_CALLBACK(on_size_prepared), &check);

    // Fed in pieces so that a refused size stops the work before the rest of the file is parsed.
    constexpr size_t kChunk = 64 * 1024;
    bool fed = true;
    for (size_t at = 0; at < bytes.size() && fed && !check.refused; at += kChunk) {
        const size_t n = std::min(kChunk, bytes.size() - at);
        fed = gdk_pixbuf_loader_write(loader, bytes.data() + at, n, nullptr);
    }
    const bool closed = gdk_pixbuf_loader_close(loader, nullptr);
    std::optional<Pixels> out;
    GdkPixbuf* pixbuf = fed && closed && !check.refused ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    if (pixbuf && gdk_pixbuf_get_colorspace(pixbuf) == GDK_COLORSPACE_RGB && gdk_pixbuf_get_bits_per_sample(pixbuf) == 8) {
        const auto w = static_cast<std::uint64_t>(gdk_pixbuf_get_width(pixbuf));
        const auto h = static_cast<std::uint64_t>(gdk_pixbuf_get_height(pixbuf));
        const bool within = w > 0 && h > 0 && w <= limits.max_side && h <= limits.max_side && w * h <= limits.max_pixels;
        if (GdkPixbuf* rgba = within ? gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0) : nullptr) {
            Pixels image;
            image.width = static_cast<std::uint32_t>(w);
            image.height = static_cast<std::uint32_t>(h);
            const int stride = gdk_pixbuf_get_rowstride(rgba);
            const guchar* pixels = gdk_pixbuf_read_pixels(rgba);
            image.rgba.reserve(static_cast<size_t>(w * h * 4));
            for (std::uint32_t y = 0; y < image.height; ++y) {
                const guchar* row = pixels + static_cast<std::ptrdiff_t>(y) * stride;
                image.rgba.insert(image.rgba.end(), row, row + static_cast<size_t>(w) * 4);
            }
            g_object_unref(rgba);
            out = std::move(image);
        }
    }
    g_object_unref(loader);
    return out;
}

std::optional<Pixels> load_file(const std::filesystem::path& path, const Limits& limits) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec || size > limits.max_file_bytes) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    // Read at most one byte past the limit: the file may have grown since it was measured.
    std::vector<std::uint8_t> bytes(static_cast<size_t>(size) + 1);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    const auto got = static_cast<std::uintmax_t>(in.gcount());
    if (in.bad() || got > limits.max_file_bytes) return std::nullopt;
    bytes.resize(static_cast<size_t>(got));
    return decode(bytes, limits);
}

}  // namespace ulvo_quillery::image_decode
