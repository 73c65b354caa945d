/*
 * Draws a mark in code, encodes it as PNG and ICO bytes, and decodes ICO files into pixels.
 * draw_mark is the source of both the icon and the logo, and window_icon and logo_pixels hand out
 * its pixels without encoding. The other way round, decode_ico walks the directory, lets inspect
 * read each entry's own header, and decodes just the best entry. Pixels are RGBA, four bytes each,
 * top row first and without row padding. The two encoded files are built on first request and then
 * kept.
 */
#include "brand.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cmath>
#include <cstring>
#include <stdexcept>

#include "image_decode.hpp"

namespace ulvo_quillery::brand {

namespace {

using Bytes = std::vector<std::uint8_t>;

// ---- Drawing the pictures ------------------------------------------------------------------

struct Rgb {
    std::uint8_t r, g, b;
};

// Coverage of a rounded square of side `s` with corner radius `radius` at (px, py).
bool in_rounded_square(double px, double py, double s, double radius) {
    // cx and cy are the distances into a corner's band, and 0 between the bands, so only corners
    // are rounded. With s = 100 and radius = 22, the point (10, 10) gives 12 and 12, and 288 <=
    // 484 is inside; (5, 5) gives 17 and 17, and 578 is outside.
    const double cx = px < radius ? radius - px : (px > s - radius ? px - (s - radius) : 0);
    const double cy = py < radius ? radius - py : (py > s - radius ? py - (s - radius) : 0);
    return cx * cx + cy * cy <= radius * radius;
}

// The mark: a ring with a tail (a "Q") on a rounded square, `size` pixels square, with 4 x 4
// samples per pixel so the small sizes stay smooth.
Bytes draw_mark(int size, Rgb ground, Rgb ink) {
    // Starts all zero, so a pixel that the loop skips stays fully transparent.
    Bytes rgba(static_cast<size_t>(size) * size * 4, 0);
    const double s = size;
    // Small pictures get 4 x 4 samples per pixel; from 64 pixels up, 2 x 2.
    const int n = size >= 64 ? 2 : 4;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            int inside = 0, inked = 0;
            for (int sy = 0; sy < n; ++sy) {
                for (int sx = 0; sx < n; ++sx) {
                    // Samples sit at the centres of the sub-cells: for n = 4 at 0.125, 0.375,
                    // 0.625 and 0.875 of the pixel.
                    const double px = x + (sx + 0.5) / n, py = y + (sy + 0.5) / n;
                    if (!in_rounded_square(px, py, s, 0.22 * s)) continue;
                    inside++;
                    const double dx = px - 0.46 * s, dy = py - 0.46 * s;
                    const double d2 = dx * dx + dy * dy;
                    // Squared distances are compared, which saves a square root per sample.
                    const bool ring = d2 <= 0.29 * 0.29 * s * s && d2 >= 0.17 * 0.17 * s * s;
                    // Equals px - py, so t * t <= 0.01 * s * s keeps a diagonal band reaching 0.1
                    // * s to either side, cut to a box by the other tests.
                    const double t = (px - 0.55 * s) - (py - 0.55 * s);
                    const bool tail =
                        px >= 0.55 * s && py >= 0.55 * s && px <= 0.85 * s && py <= 0.85 * s && t * t <= 0.01 * s * s;
                    if (ring || tail) inked++;
                }
            }
            // Also keeps the division by inside below from dividing by zero.
            if (!inside) continue;
            std::uint8_t* p = &rgba[(static_cast<size_t>(y) * size + x) * 4];
            // Colour mixes ground and ink by how much of the covered area is inked.
            const double k = static_cast<double>(inked) / inside;
            // Colour is not multiplied by alpha. With 16 samples, 8 inside and 2 inked, k is 0.25:
            // red from 0 to 255 gives 64, and alpha is 127.5, rounded to 128.
            p[0] = static_cast<std::uint8_t>(std::lround(ground.r + (ink.r - ground.r) * k));
            p[1] = static_cast<std::uint8_t>(std::lround(ground.g + (ink.g - ground.g) * k));
            p[2] = static_cast<std::uint8_t>(std::lround(ground.b + (ink.b - ground.b) * k));
            p[3] = static_cast<std::uint8_t>(std::lround(255.0 * inside / (n * n)));
        }
    }
    return rgba;
}

Bytes encode_png(const Bytes& rgba, int width, int height) {
    // The pixbuf borrows the bytes of rgba without copying or freeing them, so rgba must outlive
    // it; it is released before this function returns.
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, width, height, width * 4,
                                                 nullptr, nullptr);
    gchar* buffer = nullptr;
    gsize size = 0;
    GError* error = nullptr;
    const bool ok = pixbuf && gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", &error, nullptr);
    if (pixbuf) g_object_unref(pixbuf);
    if (!ok) {
        // error stays null when the pixbuf itself could not be made.
        if (error) g_error_free(error);
        return {};
    }
    // The buffer belongs to GLib and needs g_free, so its bytes are copied into a vector first.
    Bytes out(reinterpret_cast<std::uint8_t*>(buffer), reinterpret_cast<std::uint8_t*>(buffer) + size);
    g_free(buffer);
    return out;
}

// Low byte first, the byte order of ICO files.
void put_u16(Bytes& out, unsigned v) {
    out.push_back(static_cast<std::uint8_t>(v & 0xff));
    out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xff));
}

void put_u32(Bytes& out, std::uint32_t v) {
    put_u16(out, v & 0xffff);
    put_u16(out, v >> 16);
}

constexpr Rgb kTeal{0, 212, 184};
constexpr Rgb kWhite{255, 255, 255};
constexpr int kIconSize = 256;  // the icon file's largest entry

Bytes build_icon_file() {
    const int sizes[] = {16, 24, 32, 48, 64, 128, kIconSize};
    std::vector<Bytes> images;
    for (int size : sizes) images.push_back(encode_png(draw_mark(size, kTeal, kWhite), size, size));
    Bytes out;
    // The ICO header: a reserved 0, type 1 for icons, and the number of images.
    put_u16(out, 0);
    put_u16(out, 1);
    put_u16(out, static_cast<unsigned>(images.size()));
    // Image data begins after the 6-byte header and 16 bytes per directory entry: 118 for seven
    // images.
    std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * images.size());
    for (size_t i = 0; i < images.size(); ++i) {
        const int size = sizes[i];
        // The size field is a single byte, and the format writes 256 as 0.
        out.push_back(static_cast<std::uint8_t>(size >= 256 ? 0 : size));
        out.push_back(static_cast<std::uint8_t>(size >= 256 ? 0 : size));
        // No palette, then a reserved byte; one colour plane and 32 bits per pixel follow.
        out.push_back(0);
        out.push_back(0);
        put_u16(out, 1);
        put_u16(out, 32);
        put_u32(out, static_cast<std::uint32_t>(images[i].size()));
        put_u32(out, offset);
        // The offsets assume that the images are appended below in this same order with nothing
        // between them.
        offset += static_cast<std::uint32_t>(images[i].size());
    }
    for (const Bytes& img : images) out.insert(out.end(), img.begin(), img.end());
    return out;
}

// The logo: the mark in the window's accent colours, on a canvas a little wider than high.
IconPixels draw_logo() {
    constexpr int kMark = 739, kWidth = 756, kHeight = 739;
    const Bytes mark = draw_mark(kMark, Rgb{0x7C, 0x5C, 0xBF}, Rgb{0xE9, 0xD5, 0xFF});
    Bytes canvas(static_cast<size_t>(kWidth) * kHeight * 4, 0);
    // (756 - 739) / 2 is 8, which leaves 8 clear columns on the left and 9 on the right.
    const int left = (kWidth - kMark) / 2;
    // Copied row by row because the row lengths differ: 2956 bytes in the mark, 3024 in the
    // canvas.
    for (int y = 0; y < kMark; ++y)
        std::memcpy(&canvas[(static_cast<size_t>(y) * kWidth + left) * 4], &mark[static_cast<size_t>(y) * kMark * 4],
                    static_cast<size_t>(kMark) * 4);
    return IconPixels{std::move(canvas), kWidth, kHeight};
}

Bytes build_logo_file() {
    const IconPixels logo = draw_logo();
    return encode_png(logo.rgba, static_cast<int>(logo.width), static_cast<int>(logo.height));
}

// ---- Reading ICO files ---------------------------------------------------------------------

std::uint32_t u16_at(std::span<const std::uint8_t> b, size_t at) { return b[at] | (b[at + 1] << 8); }
// Low byte first, like u16_at. None of these readers checks bounds, so callers must test the size
// before calling.
std::uint32_t u32_at(std::span<const std::uint8_t> b, size_t at) {
    return u16_at(b, at) | (static_cast<std::uint32_t>(u16_at(b, at + 2)) << 16);
}
// High byte first, as PNG stores its numbers.
std::uint32_t be32_at(std::span<const std::uint8_t> b, size_t at) {
    return (static_cast<std::uint32_t>(b[at]) << 24) | (b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3];
}

constexpr std::uint8_t kPngMagic[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

bool is_png(std::span<const std::uint8_t> b) { return b.size() >= 8 && std::memcmp(b.data(), kPngMagic, 8) == 0; }

// What an entry really holds, read from its own header rather than the directory.
struct EntryInfo {
    // A view into the caller's bytes, valid only as long as they are.
    std::span<const std::uint8_t> data;
    std::uint32_t width = 0, height = 0, bits = 0;
};

std::optional<EntryInfo> inspect(std::span<const std::uint8_t> data) {
    EntryInfo info{data};
    if (is_png(data)) {
        // 33 bytes are the 8-byte signature plus the complete IHDR chunk, which PNG requires to
        // come first.
        if (data.size() < 33 || std::memcmp(data.data() + 12, "IHDR", 4) != 0) return std::nullopt;
        info.width = be32_at(data, 16);
        info.height = be32_at(data, 20);
        const std::uint32_t depth = data[24];
        // Colour type 6 is RGBA, 2 is RGB and 4 is grey with alpha; grey and palette images have
        // one channel. RGBA at depth 8 gives 32 bits.
        const std::uint32_t channels = data[25] == 6 ? 4 : data[25] == 2 ? 3 : data[25] == 4 ? 2 : 1;
        info.bits = depth * channels;
    } else {
        // A bitmap entry starts with its header's own size; 40 is the plain BITMAPINFOHEADER, and
        // longer headers are accepted.
        if (data.size() < 40 || u32_at(data, 0) < 40) return std::nullopt;
        const auto w = static_cast<std::int32_t>(u32_at(data, 4));
        const auto h2 = static_cast<std::int32_t>(u32_at(data, 8));
        // The stored height counts the colour rows and the mask rows together, so a 32-pixel icon
        // says 64. Negative heights, meaning top-down rows, are refused, and the limits bound the
        // sizes that decode_dib works out.
        if (w <= 0 || h2 <= 0 || w > 4096 || h2 > 8192) return std::nullopt;
        info.width = static_cast<std::uint32_t>(w);
        info.height = static_cast<std::uint32_t>(h2 / 2);
        info.bits = u16_at(data, 14);
    }
    // Also catches a stored bitmap height of 1, which halves to 0.
    if (info.width == 0 || info.height == 0) return std::nullopt;
    return info;
}

// A 24- or 32-bit bottom-up bitmap with its AND mask (the mask only matters for 24 bits).
std::optional<IconPixels> decode_dib(const EntryInfo& e) {
    const std::span<const std::uint8_t> d = e.data;
    const std::uint32_t header = u32_at(d, 0);
    const std::uint32_t compression = u32_at(d, 16);
    if ((e.bits != 32 && e.bits != 24) || compression != 0) return std::nullopt;
    const size_t w = e.width, h = e.height;
    // Rows are padded to a multiple of 4 bytes: 10 pixels at 24 bits take 30 bytes, stored as 32.
    const size_t row = ((w * e.bits + 31) / 32) * 4;
    const size_t mask_row = ((w + 31) / 32) * 4;
    // The mask must be present only for 24 bits, since 32-bit pixels carry their own alpha.
    const size_t need = header + row * h + (e.bits == 24 ? mask_row * h : 0);
    if (d.size() < need) return std::nullopt;
    IconPixels out;
    out.width = e.width;
    out.height = e.height;
    out.rgba.resize(w * h * 4);
    for (size_t y = 0; y < h; ++y) {
        // Rows are stored bottom first, so y = 0 reads the last one.
        const std::uint8_t* src = d.data() + header + (h - 1 - y) * row;
        const std::uint8_t* mask = d.data() + header + row * h + (h - 1 - y) * mask_row;
        for (size_t x = 0; x < w; ++x) {
            std::uint8_t* p = &out.rgba[(y * w + x) * 4];
            const std::uint8_t* s = src + x * (e.bits / 8);
            // The file stores blue, green, red; the output is red first.
            p[0] = s[2];
            p[1] = s[1];
            p[2] = s[0];
            // Mask bits run from the highest bit down, and a set bit means transparent: x = 10 is
            // bit 5 of byte 1.
            p[3] = e.bits == 32 ? s[3] : ((mask[x / 8] >> (7 - x % 8)) & 1) ? 0 : 255;
        }
    }
    return out;
}

}  // namespace

const std::vector<std::uint8_t>& product_icon_ico() {
    // Built on the first call and kept until the process ends, so the returned reference stays
    // valid.
    static const Bytes ico = build_icon_file();
    return ico;
}

const std::vector<std::uint8_t>& product_logo_png() {
    static const Bytes png = build_logo_file();
    return png;
}

std::optional<IconPixels> decode_png(std::span<const std::uint8_t> bytes) {
    std::optional<image_decode::Pixels> pixels = image_decode::decode(bytes, {}, image_decode::Format::Png);
    if (!pixels) return std::nullopt;
    return IconPixels{std::move(pixels->rgba), pixels->width, pixels->height};
}

std::optional<IconPixels> decode_ico(std::span<const std::uint8_t> bytes) {
    // Type 1 is an icon; cursor files, type 2, are refused.
    if (bytes.size() < 6 || u16_at(bytes, 0) != 0 || u16_at(bytes, 2) != 1) return std::nullopt;
    const size_t count = u16_at(bytes, 4);
    if (count == 0 || bytes.size() < 6 + 16 * count) return std::nullopt;
    std::optional<EntryInfo> best;
    for (size_t i = 0; i < count; ++i) {
        const size_t at = 6 + 16 * i;
        // Held in 64 bits so that the sum of two 32-bit values cannot wrap around.
        const std::uint64_t length = u32_at(bytes, at + 8), offset = u32_at(bytes, at + 12);
        // One bad entry rejects the whole file, even when another entry would do.
        if (length == 0 || offset + length > bytes.size()) return std::nullopt;
        std::optional<EntryInfo> e = inspect(bytes.subspan(offset, length));
        if (!e) return std::nullopt;
        const std::uint64_t area = std::uint64_t{e->width} * e->height;
        // Depth counts before area: a 32-bit 16 x 16 entry beats a 24-bit one of 256 x 256. On a
        // tie the earlier entry stays.
        if (!best || e->bits > best->bits ||
            (e->bits == best->bits && area > std::uint64_t{best->width} * best->height))
            best = e;
    }
    // best is set by now, because count is not 0 and every pass either returned or had a
    // candidate.
    std::optional<IconPixels> image = is_png(best->data) ? decode_png(best->data) : decode_dib(*best);
    if (image && (image->width != best->width || image->height != best->height)) return std::nullopt;
    return image;
}

IconPixels window_icon_from(std::span<const std::uint8_t> ico) {
    if (std::optional<IconPixels> image = decode_ico(ico)) return std::move(*image);
    IconPixels fallback;
    fallback.width = fallback.height = 16;
    // An opaque square in the icon's ground colour, so the caller gets a picture even when
    // decode_ico gives none.
    for (int i = 0; i < 16 * 16; ++i) fallback.rgba.insert(fallback.rgba.end(), {0, 212, 184, 255});
    return fallback;
}

IconPixels window_icon() {
    // The icon file's largest entry, drawn rather than encoded into the file and decoded again.
    return IconPixels{draw_mark(kIconSize, kTeal, kWhite), kIconSize, kIconSize};
}

IconPixels logo_pixels() { return draw_logo(); }

// Takes the logo by value so that its pixel buffer can be moved into the image instead of copied.
std::optional<viewport::Texture> load_logo_texture(ImGuiContext* ctx, IconPixels logo) {
    // Drawn: the logo file's pixels without encoding them and decoding them again.
    viewport::Image image{static_cast<int>(logo.width), static_cast<int>(logo.height), std::move(logo.rgba)};
    return viewport::load_texture(ctx, "uq-logo", image);
}

}  // namespace ulvo_quillery::brand
