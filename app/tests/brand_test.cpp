/*
 * Checks the built-in icon and logo in two ways: the encoded bytes are read field by field, and
 * their decoded pixels are compared with the pixels drawn at run time. Small icon files assembled
 * in memory exercise the bitmap decoder, and damaged ones must all end in the same plain square.
 * The last test uploads the logo through a fake viewport, which records uploads and releases so
 * that the texture's lifetime can be counted.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "brand.hpp"
#include "window_fakes.hpp"
#include "headless.hpp"
#include "viewport.hpp"

using namespace ulvo_quillery;

namespace {

// Reads PNG header fields, which are big-endian, unlike the ICO fields around them: bytes 00 00 01
// 00 give 256. The first byte is widened before the shift because a promoted int would overflow
// from 0x80 up. There is no bounds check, so callers first assert that at + 3 is inside the
// buffer.
std::uint32_t be32(const std::vector<std::uint8_t>& b, size_t at) {
    return (std::uint32_t{b[at]} << 24) | (b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3];
}

// Low byte first, as ICO and bitmap headers require: 0x1234 is written as 34 12. Bits above the
// sixteenth are dropped.
void put_u16(std::vector<std::uint8_t>& out, unsigned v) {
    out.push_back(static_cast<std::uint8_t>(v & 0xff));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    put_u16(out, v & 0xffff);
    put_u16(out, v >> 16);
}

// An ICO of one bitmap entry, `size` square, 24 or 32 bits, every pixel (r, g, b) and, for 24
// bits, the top-left pixel masked out.
std::vector<std::uint8_t> bitmap_ico(int size, int bits) {
    std::vector<std::uint8_t> dib;
    put_u32(dib, 40);
    put_u32(dib, size);
    // An icon's bitmap header counts the colour rows plus the mask rows, so a 5-pixel icon states
    // 10.
    put_u32(dib, size * 2);
    put_u16(dib, 1);
    put_u16(dib, bits);
    // The fields so far take 16 bytes; these 24 complete the 40 announced at the start.
    for (int i = 0; i < 6; i++) put_u32(dib, 0);
    // Rows are padded to whole 4-byte units. Five pixels at 24 bits are 15 bytes, stored as 16;
    // the 5-bit mask row takes 4.
    const size_t row = ((size * bits + 31) / 32) * 4;
    const size_t mask_row = ((size + 31) / 32) * 4;
    for (int y = 0; y < size; y++) {
        std::vector<std::uint8_t> r(row, 0);
        for (int x = 0; x < size; x++) {
            std::uint8_t* p = &r[x * (bits / 8)];
            p[0] = 30, p[1] = 20, p[2] = 10;  // BGR of (10, 20, 30)
            if (bits == 32) p[3] = 200;
        }
        dib.insert(dib.end(), r.begin(), r.end());
    }
    for (int y = 0; y < size; y++) {  // bottom-up: the last mask row is the top row
        std::vector<std::uint8_t> m(mask_row, 0);
        // The high bit is the leftmost pixel. It is set at both depths.
        if (y == size - 1) m[0] = 0x80;
        dib.insert(dib.end(), m.begin(), m.end());
    }
    std::vector<std::uint8_t> ico;
    put_u16(ico, 0);
    put_u16(ico, 1);
    put_u16(ico, 1);
    // Each dimension has one byte here, so size must stay below 256.
    ico.insert(ico.end(), {static_cast<std::uint8_t>(size), static_cast<std::uint8_t>(size), 0, 0});
    put_u16(ico, 1);
    put_u16(ico, bits);
    put_u32(ico, static_cast<std::uint32_t>(dib.size()));
    // The pixel data begins after the 6-byte header and the single 16-byte directory entry.
    put_u32(ico, 22);
    ico.insert(ico.end(), dib.begin(), dib.end());
    return ico;
}

using quillery_test::FakeViewport;

}  // namespace

TEST(Brand, IconFileHasSevenPngEntriesAndTheLargestIsTaken) {
    const std::vector<std::uint8_t>& ico = brand::product_icon_ico();
    ASSERT_GE(ico.size(), 6u + 7 * 16);
    EXPECT_EQ(ico[4], 7);
    const unsigned sizes[] = {16, 24, 32, 48, 64, 128, 256};
    for (int i = 0; i < 7; i++) {
        const size_t at = 6 + 16 * i;
        const std::uint32_t offset = ico[at + 12] | (ico[at + 13] << 8) | (ico[at + 14] << 16) | (ico[at + 15] << 24);
        // Keeps the reads below in bounds, the furthest being offset + 25.
        ASSERT_LT(offset + 26, ico.size());
        EXPECT_EQ(std::memcmp(&ico[offset], "\x89PNG", 4), 0);
        EXPECT_EQ(be32(ico, offset + 16), sizes[i]);
        EXPECT_EQ(ico[offset + 24], 8);  // 8 bits per sample
        EXPECT_EQ(ico[offset + 25], 6);  // RGBA
    }
    brand::IconPixels icon = brand::window_icon();
    EXPECT_EQ(icon.width, 256u);
    EXPECT_EQ(icon.height, 256u);
    ASSERT_EQ(icon.rgba.size(), 256u * 256u * 4);
    EXPECT_EQ(icon.rgba[3], 0) << "rounded corner is transparent";
    // Row 128, column 1: on the left edge but halfway down, far from the rounded corners.
    const std::uint8_t* edge = &icon.rgba[(128 * 256 + 1) * 4];
    EXPECT_EQ((std::vector<int>{edge[0], edge[1], edge[2], edge[3]}), (std::vector<int>{0, 212, 184, 255}));
    // The window's icon is drawn, not decoded: the same pixels as the file's largest entry.
    const brand::IconPixels decoded = brand::window_icon_from(ico);
    EXPECT_EQ(decoded.width, icon.width);
    EXPECT_TRUE(decoded.rgba == icon.rgba);
}

TEST(Brand, BitmapEntriesDecode) {
    for (int bits : {24, 32}) {
        auto image = brand::decode_ico(bitmap_ico(5, bits));
        ASSERT_TRUE(image) << bits;
        EXPECT_EQ(image->width, 5u);
        EXPECT_EQ(image->height, 5u);
        const std::uint8_t* last = &image->rgba[(5 * 5 - 1) * 4];
        EXPECT_EQ((std::vector<int>{last[0], last[1], last[2], last[3]}),
                  (std::vector<int>{10, 20, 30, bits == 32 ? 200 : 255}));
        // The 32-bit image has the same mask bit set yet must keep its own alpha of 200.
        EXPECT_EQ(image->rgba[3], bits == 32 ? 200 : 0) << "24-bit entries take transparency from the mask";
    }
}

TEST(Brand, CorruptIconGivesTheFallbackSquare) {
    std::vector<std::uint8_t> ico = brand::product_icon_ico();
    std::vector<std::uint8_t> truncated(ico.begin(), ico.begin() + ico.size() / 2);
    std::vector<std::uint8_t> bad_png = ico;
    bad_png[bad_png.size() - 40] ^= 0xff;  // inside the 256 entry's compressed data
    std::vector<std::uint8_t> lying = bitmap_ico(5, 32);
    // Low byte of the bitmap's width: 5 becomes 200, so five rows would need 4000 bytes where only
    // 100 of colour follow.
    lying[22 + 4] = 200;  // header claims a far larger bitmap than the data holds
    // The first four are an empty file, a header with no entries, a header promising one entry
    // that never comes, and plain garbage.
    const std::vector<std::vector<std::uint8_t>> cases = {
        {}, {0, 0, 1, 0, 0, 0}, {0, 0, 1, 0, 1, 0}, std::vector<std::uint8_t>(64, 0xff), truncated, bad_png, lying};
    for (const auto& bytes : cases) {
        brand::IconPixels icon = brand::window_icon_from(bytes);
        ASSERT_EQ(icon.width, 16u);
        ASSERT_EQ(icon.height, 16u);
        ASSERT_EQ(icon.rgba.size(), 1024u);
        for (size_t i = 0; i < icon.rgba.size(); i += 4)
            ASSERT_EQ((std::vector<int>{icon.rgba[i], icon.rgba[i + 1], icon.rgba[i + 2], icon.rgba[i + 3]}),
                      (std::vector<int>{0, 212, 184, 255}));
    }
}

TEST(Brand, LogoUploadsAsNamedTextureAndReleasesWithItsLastHandle) {
    const std::vector<std::uint8_t>& png = brand::product_logo_png();
    ASSERT_GT(png.size(), 26u);
    EXPECT_EQ(be32(png, 16), 756u);
    EXPECT_EQ(be32(png, 20), 739u);
    EXPECT_EQ(png[24], 8);  // 8 bits per sample
    EXPECT_EQ(png[25], 6);  // RGBA
    auto logo = brand::decode_png(png);
    ASSERT_TRUE(logo);
    EXPECT_EQ(logo->width, 756u);
    EXPECT_EQ(logo->height, 739u);
    // The texture is made from the drawn logo: the file's pixels, without the round trip.
    const brand::IconPixels drawn = brand::logo_pixels();
    EXPECT_EQ(drawn.width, logo->width);
    EXPECT_EQ(drawn.height, logo->height);
    EXPECT_TRUE(drawn.rgba == logo->rgba);

    headless::Host host;
    // Must run before the attach below, while the context still has no viewport.
    EXPECT_FALSE(brand::load_logo_texture(host.context())) << "no renderer, no texture";
    FakeViewport fake;
    viewport::attach(host.context(), &fake);
    {
        auto texture = brand::load_logo_texture(host.context());
        ASSERT_TRUE(texture);
        EXPECT_EQ((*texture)->name, "uq-logo");
        EXPECT_EQ((*texture)->width, static_cast<int>(logo->width));
        ASSERT_EQ(fake.uploads.size(), 1u);
        EXPECT_EQ(fake.uploads[0], std::make_pair(static_cast<int>(logo->width), static_cast<int>(logo->height)));
    }
    EXPECT_EQ(fake.released, 1);
}
