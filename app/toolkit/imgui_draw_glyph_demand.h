// Included by the toolkit's imgui_draw.cpp in place of its rectangle packer (see CMakeLists.txt):
// after the packer, the UTF-8 decoder that ImFont's text measuring and drawing call is routed
// through a function that also sees the font (`this` inside ImFont's members), so that every
// character drawn or measured in a font that lacks it is queued for the atlas (glyph_demand.h),
// every character above U+FFFF comes out as its glyphs' stand-in, and every default-ignorable
// character as a carriage return, which the font code skips without drawing or measuring anything.
#pragma once

#include "imstb_rectpack.h"

static_assert(IMGUI_VERSION_NUM == 18600,
              "glyphs on demand hook the toolkit's 1.86 imgui_draw.cpp (its rectangle packer include and the "
              "ImTextCharFromUtf8 calls inside ImFont's members): check both in the new version, then move this number");

#include "glyph_demand.h"

inline int quillery_decode_drawn_char(const ImFont* font, unsigned int* out_char, const char* in_text,
                                      const char* in_text_end) {
    const int length = ImTextCharFromUtf8(out_char, in_text, in_text_end);
    if (*out_char >= 0x80) {
        if (quillery_default_ignorable(*out_char))
            *out_char = '\r';
        else
            *out_char = quillery_glyph_drawn(font, *out_char);
    }
    return length;
}

// Decoding outside a font (the glyph range builder) is left alone.
inline int quillery_decode_drawn_char(const void*, unsigned int* out_char, const char* in_text, const char* in_text_end) {
    return ImTextCharFromUtf8(out_char, in_text, in_text_end);
}

#define ImTextCharFromUtf8(out_char, in_text, in_text_end) quillery_decode_drawn_char(this, out_char, in_text, in_text_end)
