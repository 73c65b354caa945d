// Build configuration of the GUI toolkit for this program.
#pragma once

// 32-bit characters: text above U+FFFF (emoji, rarer CJK) must never be cut into garbage.
#define IMGUI_USE_WCHAR32
// Glyphs rasterised by FreeType (hinting, better small sizes).
#define IMGUI_ENABLE_FREETYPE
#define IMGUI_DISABLE_OBSOLETE_FUNCTIONS
// The toolkit's item hooks (item_hooks.h): a test host hears of each labelled item drawn, to find
// a button by its label. Without a host listening they cost one flag test per item.
#define IMGUI_ENABLE_TEST_ENGINE
