#include "image_decode.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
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

// What the loader told us about the picture's size before allocating it, and the size asked for.
struct SizeCheck {
    const Limits* limits;
    Fit fit;
    bool refused = false;
};

void on_size_prepared(GdkPixbufLoader* loader, gint width, gint height, gpointer data) {
    auto* check = static_cast<SizeCheck*>(data);
    const std::uint64_t w = width > 0 ? static_cast<std::uint64_t>(width) : 0;
    const std::uint64_t h = height > 0 ? static_cast<std::uint64_t>(height) : 0;
    if (w == 0 || h == 0 || w > check->limits->max_side || h > check->limits->max_side ||
        w * h > check->limits->max_pixels) {
        check->refused = true;
        return;
    }
    if (check->fit.max_width > 0 && w > check->fit.max_width) {
        const std::uint64_t fitted = std::max<std::uint64_t>(1, (h * check->fit.max_width + w / 2) / w);
        gdk_pixbuf_loader_set_size(loader, static_cast<int>(check->fit.max_width), static_cast<int>(fitted));
    }
}

std::uint32_t be32(std::span<const std::uint8_t> b, size_t at) {
    return (std::uint32_t(b[at]) << 24) | (std::uint32_t(b[at + 1]) << 16) | (std::uint32_t(b[at + 2]) << 8) | b[at + 3];
}
std::uint32_t le32(std::span<const std::uint8_t> b, size_t at) {
    return (std::uint32_t(b[at + 3]) << 24) | (std::uint32_t(b[at + 2]) << 16) | (std::uint32_t(b[at + 1]) << 8) | b[at];
}
std::uint16_t le16(std::span<const std::uint8_t> b, size_t at) { return std::uint16_t(b[at] | (b[at + 1] << 8)); }

HeaderSize known(std::uint64_t w, std::uint64_t h) {
    if (w == 0 || h == 0) return {};
    return {HeaderSize::State::Known, w, h};
}
constexpr HeaderSize kNeedMore{HeaderSize::State::NeedMore, 0, 0};
constexpr HeaderSize kMalformed{};

HeaderSize png_size(std::span<const std::uint8_t> b, size_t at) {
    // Signature, then the IHDR chunk: length, type, width, height (big-endian).
    if (b.size() < at + 24) return kNeedMore;
    if (std::memcmp(b.data() + at + 12, "IHDR", 4) != 0) return kMalformed;
    return known(be32(b, at + 16), be32(b, at + 20));
}

HeaderSize jpeg_size(std::span<const std::uint8_t> b) {
    size_t at = 2;  // after the start-of-image marker
    for (;;) {
        while (at < b.size() && b[at] == 0xFF && at + 1 < b.size() && b[at + 1] == 0xFF) ++at;  // fill bytes
        if (at + 4 > b.size()) return kNeedMore;
        if (b[at] != 0xFF) return kMalformed;
        const std::uint8_t marker = b[at + 1];
        if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {  // no length
            at += 2;
            continue;
        }
        if (marker == 0xD9 || marker == 0xDA) return kMalformed;  // image data before any frame header
        const size_t length = size_t(b[at + 2]) << 8 | b[at + 3];
        if (length < 2) return kMalformed;
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            if (length < 7) return kMalformed;
            if (at + 9 > b.size()) return kNeedMore;
            return known(size_t(b[at + 7]) << 8 | b[at + 8], size_t(b[at + 5]) << 8 | b[at + 6]);
        }
        at += 2 + length;
    }
}

// A BMP information header (the file's, or an icon entry's) at `at`. `icon` halves the height,
// which counts the transparency mask too.
HeaderSize dib_size(std::span<const std::uint8_t> b, size_t at, bool icon) {
    if (b.size() < at + 4) return kNeedMore;
    const std::uint32_t header = le32(b, at);
    switch (header) {
        case 12: case 16: case 40: case 52: case 56: case 64: case 108: case 124: break;
        // Any other size is no BMP version's, and the decoder would allocate what it claims.
        default: return kMalformed;
    }
    if (header == 12) {  // the old core header: 16-bit sides
        if (b.size() < at + 8) return kNeedMore;
        const std::uint64_t h = le16(b, at + 6);
        return known(le16(b, at + 4), icon ? h / 2 : h);
    }
    if (b.size() < at + 12) return kNeedMore;
    const auto w = static_cast<std::int32_t>(le32(b, at + 4));
    auto h = static_cast<std::int64_t>(static_cast<std::int32_t>(le32(b, at + 8)));
    if (w <= 0) return kMalformed;
    if (h < 0) h = -h;  // rows stored top to bottom
    return known(static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(icon ? h / 2 : h));
}

// Whether a BMP's own offsets and counts stay inside its bytes. The decoder believes them: a
// pixel-data offset or a colour count that lies makes it reserve what they claim (gigabytes from
// a file of a hundred bytes) before it finds the file too short. `b` holds a BMP information header
// (of a size dib_size accepts) at `at`; the pixel data starts at `pixels_at` (a BMP file's offset
// field), or, in an icon entry (`icon`: no file header), right after the colour table.
bool dib_fits(std::span<const std::uint8_t> b, size_t at, std::optional<std::uint64_t> pixels_at, bool icon) {
    if (b.size() < at + 12) return false;
    const std::uint32_t header = le32(b, at);
    if (b.size() - at < header) return false;
    const bool core = header == 12;  // the old header: 16-bit sides, 3-byte colours, no compression
    const std::uint64_t width = core ? le16(b, at + 4) : le32(b, at + 4);
    const auto signed_height = core ? static_cast<std::int64_t>(le16(b, at + 6))
                                    : static_cast<std::int64_t>(static_cast<std::int32_t>(le32(b, at + 8)));
    const std::uint64_t height = static_cast<std::uint64_t>(signed_height < 0 ? -signed_height : signed_height);
    const std::uint32_t bits = le16(b, at + (core ? 10 : 14));
    const std::uint32_t compression = header >= 20 ? le32(b, at + 16) : 0;
    const std::uint32_t colours_used = header >= 36 ? le32(b, at + 32) : 0;
    // The colour masks that follow the 40-byte header for bit-field pictures.
    const std::uint64_t masks = header != 40 ? 0 : compression == 3 ? 12 : compression == 6 ? 16 : 0;
    const std::uint64_t colours = colours_used != 0 ? colours_used : bits <= 8 ? 1ull << bits : 0;
    const std::uint64_t table_end = at + header + masks + colours * (core ? 3 : 4);
    const std::uint64_t pixels = pixels_at.value_or(table_end);
    // The colour table lies before the pixel data, and that starts inside the file.
    if (table_end > pixels || pixels >= b.size()) return false;
    const bool uncompressed = compression == 0 || compression == 3 || compression == 6;
    if (!uncompressed) return true;
    // Rows of whole 32-bit words; an icon's height counts its transparency mask too.
    const std::uint64_t row = (width * bits + 31) / 32 * 4;
    const std::uint64_t rows = icon ? height / 2 : height;
    return rows == 0 || row <= (b.size() - pixels) / rows;
}

HeaderSize ico_size(std::span<const std::uint8_t> b) {
    const size_t count = le16(b, 4);
    if (b.size() < 6 + 16 * count) return kNeedMore;
    // Every entry's own header counts: the directory's one-byte sides need not be the truth, and
    // which entry the decoder picks is its own affair.
    HeaderSize largest{HeaderSize::State::Known, 0, 0};
    for (size_t i = 0; i < count; ++i) {
        const size_t entry = 6 + 16 * i;
        const size_t at = le32(b, entry + 12);
        if (b.size() < at + 8) return kNeedMore;
        static constexpr std::uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
        const HeaderSize one = std::memcmp(b.data() + at, kPng, 8) == 0 ? png_size(b, at) : dib_size(b, at, true);
        if (one.state != HeaderSize::State::Known) return one;
        largest.width = std::max(largest.width, one.width);
        largest.height = std::max(largest.height, one.height);
    }
    return largest.width == 0 ? kMalformed : largest;
}

}  // namespace

HeaderSize header_size(std::span<const std::uint8_t> bytes, Format format) {
    switch (format) {
        case Format::Png: return png_size(bytes, 0);
        case Format::Jpeg: return jpeg_size(bytes);
        case Format::Bmp: return dib_size(bytes, 14, false);
        case Format::Ico: return ico_size(bytes);
    }
    return kMalformed;
}

bool size_within(const Limits& limits, std::uint64_t width, std::uint64_t height) {
    return width > 0 && height > 0 && width <= limits.max_side && height <= limits.max_side &&
           width * height <= limits.max_pixels;
}

std::optional<Format> sniff(std::span<const std::uint8_t> b) {
    static constexpr std::uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (b.size() >= 8 && std::memcmp(b.data(), kPng, 8) == 0) return Format::Png;
    if (b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return Format::Jpeg;
    if (b.size() >= 14 && b[0] == 'B' && b[1] == 'M') return Format::Bmp;
    // Reserved 0, type 1 (icon), at least one entry.
    if (b.size() >= 6 && b[0] == 0 && b[1] == 0 && b[2] == 1 && b[3] == 0 && (b[4] | b[5]) != 0) return Format::Ico;
    return std::nullopt;
}

namespace {

// The decoder's part, once our own checks have passed.
std::optional<Pixels> decode_with_loader(std::span<const std::uint8_t> bytes, Format format, const Limits& limits, Fit fit) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type(loader_type(format), nullptr);
    if (!loader) return std::nullopt;
    SizeCheck check{&limits, fit};
    g_signal_connect(loader, "size-prepared", G_CALLBACK(on_size_prepared), &check);

    // Fed in pieces so that a refused size stops the work before the rest of the file is parsed.
    constexpr size_t kChunk = 64 * 1024;
    bool fed = true;
    for (size_t at = 0; at < bytes.size() && fed && !check.refused; at += kChunk) {
        if (fit.abandon && fit.abandon->load(std::memory_order_relaxed)) {
            fed = false;
            break;
        }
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

constexpr std::uint8_t kPngMagic[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

// An icon file's largest entry (the most bits per pixel on a tie). The image library reads only
// BMP entries, and takes the entry of its own choosing: a PNG entry, the usual form, is decoded
// as the PNG it is, a BMP entry as an icon file of that one entry.
std::optional<Pixels> decode_ico(std::span<const std::uint8_t> b, const Limits& limits, Fit fit) {
    const size_t count = le16(b, 4);
    if (count == 0 || b.size() < 6 + 16 * count) return std::nullopt;
    struct Pick {
        size_t entry = 0;
        std::span<const std::uint8_t> data;
        bool png = false;
        std::uint64_t area = 0;
        std::uint32_t bits = 0;
    };
    std::optional<Pick> best;
    for (size_t i = 0; i < count; ++i) {
        const size_t entry = 6 + 16 * i;
        const size_t length = le32(b, entry + 8), at = le32(b, entry + 12);
        if (length == 0 || at > b.size() || length > b.size() - at) return std::nullopt;
        Pick pick{entry, b.subspan(at, length)};
        pick.png = length >= 8 && std::memcmp(pick.data.data(), kPngMagic, 8) == 0;
        const HeaderSize size = pick.png ? png_size(pick.data, 0) : dib_size(pick.data, 0, true);
        if (size.state != HeaderSize::State::Known || !size_within(limits, size.width, size.height)) return std::nullopt;
        if (!pick.png && !dib_fits(pick.data, 0, std::nullopt, true)) return std::nullopt;
        pick.area = size.width * size.height;
        if (pick.png && length >= 26) {
            const std::uint8_t type = pick.data[25];
            pick.bits = pick.data[24] * (type == 6 ? 4u : type == 2 ? 3u : type == 4 ? 2u : 1u);
        } else if (!pick.png) {
            pick.bits = length >= 16 ? le16(pick.data, 14) : 0;
        }
        if (!best || pick.area > best->area || (pick.area == best->area && pick.bits > best->bits)) best = pick;
    }
    if (best->png) return decode_with_loader(best->data, Format::Png, limits, fit);
    std::vector<std::uint8_t> single(b.begin(), b.begin() + 6);
    single[4] = 1;
    single[5] = 0;
    single.insert(single.end(), b.begin() + static_cast<std::ptrdiff_t>(best->entry),
                  b.begin() + static_cast<std::ptrdiff_t>(best->entry + 16));
    single[6 + 12] = 22;  // the entry's data follows the one-entry directory
    single[6 + 13] = single[6 + 14] = single[6 + 15] = 0;
    single.insert(single.end(), best->data.begin(), best->data.end());
    return decode_with_loader(single, Format::Ico, limits, fit);
}

}  // namespace

std::optional<Pixels> decode(std::span<const std::uint8_t> bytes, const Limits& limits, std::optional<Format> only, Fit fit) {
    const std::optional<Format> format = sniff(bytes);
    if (!format || (only && *only != *format)) return std::nullopt;
    // The decoder allocates the whole picture as soon as it has read the header, before any size
    // check of ours could stop it: the header is read here first.
    const HeaderSize claimed = header_size(bytes, *format);
    if (claimed.state != HeaderSize::State::Known || !size_within(limits, claimed.width, claimed.height))
        return std::nullopt;
    if (*format == Format::Ico) return decode_ico(bytes, limits, fit);
    if (*format == Format::Bmp && !dib_fits(bytes, 14, le32(bytes, 10), false)) return std::nullopt;
    return decode_with_loader(bytes, *format, limits, fit);
}

std::optional<Pixels> load_file(const std::filesystem::path& path, const Limits& limits, Fit fit) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec || size > limits.max_file_bytes) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    // The header first: a file that is no picture of ours, or claims one over the limits, is
    // refused before the rest of it is read.
    constexpr size_t kHead = 64 * 1024;
    std::vector<std::uint8_t> bytes(static_cast<size_t>(std::min<std::uintmax_t>(size, kHead)));
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (in.bad()) return std::nullopt;
    bytes.resize(static_cast<size_t>(in.gcount()));
    const std::optional<Format> format = sniff(bytes);
    if (!format) return std::nullopt;
    const HeaderSize claimed = header_size(bytes, *format);
    if (claimed.state == HeaderSize::State::Malformed ||
        (claimed.state == HeaderSize::State::Known && !size_within(limits, claimed.width, claimed.height)))
        return std::nullopt;
    if (bytes.size() == kHead) {
        // Then the rest, at most one byte past the limit: the file may have grown since it was
        // measured.
        const size_t head = bytes.size();
        bytes.resize(static_cast<size_t>(size) + 1 > head ? static_cast<size_t>(size) + 1 : head + 1);
        in.read(reinterpret_cast<char*>(bytes.data() + head), static_cast<std::streamsize>(bytes.size() - head));
        if (in.bad()) return std::nullopt;
        const auto got = head + static_cast<std::uintmax_t>(in.gcount());
        if (got > limits.max_file_bytes) return std::nullopt;
        bytes.resize(static_cast<size_t>(got));
    }
    return decode(bytes, limits, std::nullopt, fit);
}

}  // namespace ulvo_quillery::image_decode
