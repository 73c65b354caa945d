// Characters that text shows as nothing at all (Unicode's default-ignorable code points): joiners,
// variation selectors, bidirectional marks, tag characters. A font is never asked for them.
#pragma once

inline bool quillery_default_ignorable(unsigned int c) {
    if (c < 0x00AD) return false;
    if (c < 0x2000)
        return c == 0x00AD || c == 0x034F || c == 0x061C || c == 0x115F || c == 0x1160 || c == 0x17B4 ||
               c == 0x17B5 || (c >= 0x180B && c <= 0x180F);
    if (c <= 0x206F) return (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) || c >= 0x2060;
    if (c < 0x3164) return false;
    if (c < 0x10000)
        return c == 0x3164 || (c >= 0xFE00 && c <= 0xFE0F) || c == 0xFEFF || c == 0xFFA0 || (c >= 0xFFF0 && c <= 0xFFF8);
    return (c >= 0x1BCA0 && c <= 0x1BCA3) || (c >= 0x1D173 && c <= 0x1D17A) || (c >= 0xE0000 && c <= 0xE0FFF);
}
