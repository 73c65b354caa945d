#include "fonts.hpp"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SYNTHESIS_H
#include <imgui_freetype.h>
#include <imgui_internal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <future>
#include <map>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "glyph_demand.h"
#include "quillery_core/text.hpp"

namespace ulvo_quillery::fonts {

namespace {

struct Face {
    Family family;
    const char* file;
    const char* tag;  // prefix of the atlas entry's name; find() matches on it
};

constexpr std::array<Face, 6> kFaces{{
    {Family::Sans, "DejaVuSans.ttf", "qs"},
    {Family::Bold, "DejaVuSans-Bold.ttf", "qb"},
    {Family::Oblique, "DejaVuSans-Oblique.ttf", "qo"},
    {Family::Mono, "DejaVuSansMono.ttf", "qm"},
    {Family::BoldOblique, "DejaVuSans-BoldOblique.ttf", "qi"},
    {Family::MonoOblique, "DejaVuSansMono-Oblique.ttf", "qn"},
}};

// Every size some view draws text in.
constexpr float kSansSizes[] = {10, 10.5f, 11, 11.5f, 12, 12.5f, 13, 13.5f, 14, 15, 16, 18, 20, 22, 30};
// Italic and monospace text is only drawn at these.
constexpr float kObliqueSizes[] = {10.5f, 11, 12, 13, 13.5f, 16};
constexpr float kMonoSizes[] = {11, 12, 12.5f, 13.5f};
// Bold and inline code in the preview's dimmed lines: its body and monospace sizes only.
constexpr float kBoldObliqueSizes[] = {13.5f};
constexpr float kMonoObliqueSizes[] = {12.5f};

// The characters baked into every font from the start: Latin-1 and the few symbols the views
// print. Everything else (Latin Extended-A included) is added between frames once it is drawn.
// Zero-terminated pairs, as the toolkit takes them.
constexpr ImWchar kRanges[] = {
    0x0020, 0x00FF,  // Basic Latin, Latin-1 ("·")
    0x2013, 0x2014,  // "–", "—"
    0x2018, 0x2019,  // "‘", "’"
    0x201C, 0x201D,  // "“", "”"
    0x2022, 0x2022,  // "•"
    0x2026, 0x2026,  // "…"
    0x20AC, 0x20AC,  // euro sign
    0x2190, 0x2199,  // arrows ("→", "↗")
    0x2318, 0x2318,  // "⌘"
    0x2605, 0x2606,  // "★", "☆"
    0x2713, 0x2714,  // "✓"
    0,
};

// The box drawn for a character no face has lives at code point 0, which text never draws (the
// toolkit stops at it), and is every font's fallback glyph.
constexpr unsigned kBoxCodepoint = 0;
// The texture never grows taller than this; glyphs beyond it are drawn as boxes.
constexpr int kMaxTextureHeight = 8192;
// The rows reserved once the texture is made: room for a few thousand CJK glyphs at the editor's
// and preview's sizes before the texture must be made anew. The texture's storage takes memory
// for them, so not the whole of kMaxTextureHeight.
constexpr int kRoomRows = 4096;
// FreeType's flags for the light hinting the atlas is built with.
constexpr FT_Int32 kLoadFlags = FT_LOAD_NO_BITMAP | FT_LOAD_TARGET_LIGHT;

const Face& face_of(Family family) {
    for (const Face& f : kFaces)
        if (f.family == family) return f;
    return kFaces[0];
}

const Face* face_of(const ImFont* font) {
    if (!font || !font->ConfigData) return nullptr;
    const char* name = font->ConfigData->Name;
    for (const Face& f : kFaces)
        if (name[0] == f.tag[0] && name[1] == f.tag[1] && name[2] == ' ') return &f;
    return nullptr;
}

bool readable_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    char magic[4] = {};
    return in.read(magic, 4) && in.gcount() == 4;
}

// A glyph's coverage in device pixels, placed relative to the pen on the baseline.
struct Bitmap {
    int width = 0, height = 0;
    int left = 0, top = 0;  // from the pen to the bitmap's left edge, and up to its top row
    float advance = 0;
    std::vector<std::uint8_t> alpha;
};

// The box for `pixel_height` pixel text whose baseline is `ascent` below the top of a line.
Bitmap box_bitmap(int pixel_height) {
    Bitmap b;
    const float p = static_cast<float>(std::max(pixel_height, 6));
    b.width = std::max(4, static_cast<int>(std::lround(p * 0.45f)));
    b.height = std::max(5, static_cast<int>(std::lround(p * 0.62f)));
    const int stroke = std::max(1, static_cast<int>(std::lround(p / 14)));
    b.left = std::max(1, static_cast<int>(std::lround(p * 0.08f)));
    b.top = b.height;
    b.advance = static_cast<float>(b.width + 2 * b.left);
    b.alpha.assign(static_cast<size_t>(b.width) * b.height, 0);
    for (int y = 0; y < b.height; y++)
        for (int x = 0; x < b.width; x++)
            if (x < stroke || y < stroke || x >= b.width - stroke || y >= b.height - stroke)
                b.alpha[static_cast<size_t>(y) * b.width + x] = 255;
    return b;
}

// Builds `font`'s lookup table; default-ignorable characters in it measure nothing, as the font
// code draws them (the toolkit's own text fields measure through the table).
void build_lookup(ImFont* font) {
    font->BuildLookupTable();
    const int end = std::min(font->IndexAdvanceX.Size, 0x10000);
    for (int c = 0xAD; c < end; c++)
        if (quillery_default_ignorable(static_cast<unsigned>(c))) font->IndexAdvanceX.Data[c] = 0;
}

// Zeroes `bytes` at `at` so that the whole pages among them take no memory until written: the
// kernel hands a dropped page of private memory back as zeroes on its next touch. Rows reserved
// for glyphs to come thus cost nothing.
void zero_lazily(unsigned char* at, size_t bytes) {
    const long page_size = sysconf(_SC_PAGESIZE);
    if (page_size <= 0) {
        std::memset(at, 0, bytes);
        return;
    }
    const auto page = static_cast<std::uintptr_t>(page_size);
    const auto begin = reinterpret_cast<std::uintptr_t>(at), end = begin + bytes;
    const std::uintptr_t first = (begin + page - 1) / page * page, last = end / page * page;
    if (first >= last || madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED) != 0) {
        std::memset(at, 0, bytes);
        return;
    }
    std::memset(at, 0, first - begin);
    std::memset(reinterpret_cast<unsigned char*>(last), 0, end - last);
}

struct OpenFace {
    FT_Face face = nullptr;
    FT_Size_Request_Type size_type = FT_SIZE_REQUEST_TYPE_NOMINAL;
    FT_Long size = -1;  // the size last requested (26.6)
};

// The toolkit sizes a face so that its ascender-to-descender height is the font's pixel height.
// A fallback face gets the same em as the DejaVu face, whatever its own line metrics: faces with
// tall ascenders (symbol and emoji faces) would otherwise come out small.
FT_Long em_for(const FT_Face primary, int pixel_height) {
    const FT_Long span = primary->ascender - primary->descender;
    if (span <= 0) return static_cast<FT_Long>(pixel_height) * 64;
    return static_cast<FT_Long>(std::lround(64.0 * pixel_height * primary->units_per_EM / static_cast<double>(span)));
}

// Fallback faces: every scalable, uncoloured face fontconfig knows, best sans-serif match first.
// Reading them takes fontconfig's scan of the system's fonts, so it is done ahead, off the window
// thread.
class Fallbacks {
public:
    struct Entry {
        std::string file;
        int index = 0;
        FcCharSet* charset = nullptr;  // owned by `font_set_`
    };

    Fallbacks() {
        config_ = FcInitLoadConfigAndFonts();
        if (!config_) return;
        FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif"));
        if (!pattern) return;
        FcConfigSubstitute(config_, pattern, FcMatchPattern);
        FcDefaultSubstitute(pattern);
        FcResult result = FcResultNoMatch;
        font_set_ = FcFontSort(config_, pattern, FcFalse, nullptr, &result);
        FcPatternDestroy(pattern);
        if (!font_set_) return;
        for (int i = 0; i < font_set_->nfont; i++) {
            FcPattern* p = font_set_->fonts[i];
            FcChar8* file = nullptr;
            FcCharSet* charset = nullptr;
            FcBool scalable = FcFalse, color = FcFalse;
            int index = 0;
            if (FcPatternGetString(p, FC_FILE, 0, &file) != FcResultMatch ||
                FcPatternGetCharSet(p, FC_CHARSET, 0, &charset) != FcResultMatch)
                continue;
            FcPatternGetInteger(p, FC_INDEX, 0, &index);
            // Colour faces need bitmaps the atlas's text does not tint; bitmap faces do not scale.
            if (FcPatternGetBool(p, FC_SCALABLE, 0, &scalable) == FcResultMatch && !scalable) continue;
            if (FcPatternGetBool(p, FC_COLOR, 0, &color) == FcResultMatch && color) continue;
            entries_.push_back({reinterpret_cast<const char*>(file), index, charset});
        }
    }
    ~Fallbacks() {
        if (font_set_) FcFontSetDestroy(font_set_);
        if (config_) FcConfigDestroy(config_);
    }
    Fallbacks(const Fallbacks&) = delete;
    Fallbacks& operator=(const Fallbacks&) = delete;

    const std::vector<Entry>& entries() const { return entries_; }

private:
    FcConfig* config_ = nullptr;
    FcFontSet* font_set_ = nullptr;
    std::vector<Entry> entries_;
};

}  // namespace

struct Supply::Impl {
    ImFontAtlas* atlas = nullptr;
    float scale = 1;
    std::filesystem::path dir;
    QuilleryGlyphDemand demand;
    bool on_demand = true;
    bool room_made = false;
    FT_Library library = nullptr;
    std::map<std::string, OpenFace> faces;  // by file and face index

    // Read by a worker started by make_room(); taken over on the first character DejaVu lacks
    // once it is done.
    std::future<std::unique_ptr<Fallbacks>> fallbacks_ahead;
    std::unique_ptr<Fallbacks> fallbacks;

    // Packing of added glyphs: shelves below what the toolkit's build used.
    int shelf_x = 0, shelf_y = 0, shelf_h = 0;
    bool full = false;
    // What load() left: each font's own glyphs (the box included, the tab glyph not) and the
    // first row below them. Starting over goes back to it.
    std::vector<int> base_glyphs;
    int base_rows = 0;
    // Characters above U+FFFF that found no stand-in (or no room) the last time: settled until the
    // next growth, when they may try again.
    std::vector<QuilleryGlyphDemand::Want> crowded;

    ~Impl() {
        for (auto& [key, f] : faces)
            if (f.face) FT_Done_Face(f.face);
        if (library) FT_Done_FreeType(library);
        if (atlas && atlas->FontBuilderIO == &demand) atlas->FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
    }

    OpenFace* open(const std::string& file, int index) {
        const std::string key = file + "#" + std::to_string(index);
        auto it = faces.find(key);
        if (it != faces.end()) return it->second.face ? &it->second : nullptr;
        OpenFace& f = faces[key];
        if (!library && FT_Init_FreeType(&library) != 0) return nullptr;
        if (FT_New_Face(library, file.c_str(), index, &f.face) != 0) {
            f.face = nullptr;
            return nullptr;
        }
        if (FT_Select_Charmap(f.face, FT_ENCODING_UNICODE) != 0) {
            FT_Done_Face(f.face);
            f.face = nullptr;
            return nullptr;
        }
        return &f;
    }

    void read_fallbacks_ahead() {
        try {
            fallbacks_ahead = std::async(std::launch::async, [] { return std::make_unique<Fallbacks>(); });
        } catch (const std::system_error&) {
            // No thread to spare: they are read on first use instead.
        }
    }

    // The fallback faces; null while the worker still reads them. Read here and now when no
    // worker was started.
    const Fallbacks* fallback_faces() {
        if (!fallbacks && fallbacks_ahead.valid()) {
            if (fallbacks_ahead.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return nullptr;
            fallbacks = fallbacks_ahead.get();
        }
        if (!fallbacks) fallbacks = std::make_unique<Fallbacks>();
        return fallbacks.get();
    }

    // The face that draws `c` for a font of `face`: the DejaVu face, else the first fallback face
    // that has it. Null when no face has it, or (with `later` set) when that is not known yet.
    OpenFace* face_for(const Face& face, unsigned c, unsigned& glyph_index, bool& later) {
        later = false;
        if (OpenFace* primary = open((dir / face.file).string(), 0)) {
            glyph_index = FT_Get_Char_Index(primary->face, c);
            if (glyph_index != 0) return primary;
        }
        const Fallbacks* faces = fallback_faces();
        if (!faces) {
            later = true;
            return nullptr;
        }
        for (const Fallbacks::Entry& fb : faces->entries()) {
            if (!FcCharSetHasChar(fb.charset, c)) continue;
            OpenFace* f = open(fb.file, fb.index);
            if (!f) continue;
            glyph_index = FT_Get_Char_Index(f->face, c);
            if (glyph_index != 0) return f;
        }
        return nullptr;
    }

    // Renders glyph `glyph_index` of `f` at `pixel_height` as the toolkit's FreeType build does
    // (same size request, hinting and advance rounding), so added glyphs sit with baked ones.
    static bool rasterise(OpenFace& f, FT_Size_Request_Type size_type, FT_Long size, unsigned glyph_index, bool embolden,
                          Bitmap& out) {
        if (f.size_type != size_type || f.size != size) {
            FT_Size_RequestRec req{};
            req.type = size_type;
            req.height = size;
            if (FT_Request_Size(f.face, &req) != 0) return false;
            f.size_type = size_type;
            f.size = size;
        }
        if (FT_Load_Glyph(f.face, glyph_index, kLoadFlags) != 0) return false;
        FT_GlyphSlot slot = f.face->glyph;
        if (embolden) FT_GlyphSlot_Embolden(slot);
        if (FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) return false;
        const FT_Bitmap& bm = slot->bitmap;
        out.width = static_cast<int>(bm.width);
        out.height = static_cast<int>(bm.rows);
        out.left = slot->bitmap_left;
        out.top = slot->bitmap_top;
        out.advance = static_cast<float>((slot->advance.x + 63) >> 6);
        out.alpha.assign(static_cast<size_t>(out.width) * out.height, 0);
        for (int y = 0; y < out.height; y++) {
            const unsigned char* row = bm.buffer + static_cast<std::ptrdiff_t>(y) * bm.pitch;
            for (int x = 0; x < out.width; x++) {
                std::uint8_t a = 0;
                if (bm.pixel_mode == FT_PIXEL_MODE_GRAY)
                    a = row[x];
                else if (bm.pixel_mode == FT_PIXEL_MODE_MONO)
                    a = (row[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
                out.alpha[static_cast<size_t>(y) * out.width + x] = a;
            }
        }
        return true;
    }

    // Where the toolkit's build left room: the first row below every packed rectangle.
    void start_packing() {
        int used = 0;
        for (const ImFont* font : atlas->Fonts)
            for (const ImFontGlyph& g : font->Glyphs)
                used = std::max(used, static_cast<int>(std::ceil(g.V1 * atlas->TexHeight)));
        for (const ImFontAtlasCustomRect& r : atlas->CustomRects) used = std::max(used, r.Y + r.Height);
        shelf_x = 0;
        shelf_y = used + atlas->TexGlyphPadding;
        shelf_h = 0;
    }

    // Makes the texture `height` rows tall: texture coordinates of everything in it follow, and
    // the pixels in memory (while there are any) keep their rows.
    void set_height(int height) {
        const int old = atlas->TexHeight;
        const float k = static_cast<float>(old) / static_cast<float>(height);
        for (ImFont* font : atlas->Fonts)
            for (ImFontGlyph& g : font->Glyphs) {
                g.V0 *= k;
                g.V1 *= k;
            }
        atlas->TexUvWhitePixel.y *= k;
        for (ImVec4& uv : atlas->TexUvLines) {
            uv.y *= k;
            uv.w *= k;
        }
        const size_t w = static_cast<size_t>(atlas->TexWidth);
        if (atlas->TexPixelsAlpha8) {
            auto* grown = static_cast<unsigned char*>(IM_ALLOC(w * height));
            const size_t kept = w * static_cast<size_t>(used_rows());
            std::memcpy(grown, atlas->TexPixelsAlpha8, kept);
            zero_lazily(grown + kept, w * height - kept);
            IM_FREE(atlas->TexPixelsAlpha8);
            atlas->TexPixelsAlpha8 = grown;
        }
        if (atlas->TexPixelsRGBA32) {
            auto* grown = static_cast<unsigned int*>(IM_ALLOC(w * height * 4));
            std::memcpy(grown, atlas->TexPixelsRGBA32, w * old * 4);
            std::memset(grown + w * old, 0, w * (height - old) * 4);
            IM_FREE(atlas->TexPixelsRGBA32);
            atlas->TexPixelsRGBA32 = grown;
        }
        atlas->TexHeight = height;
        atlas->TexUvScale = ImVec2(1.0f / atlas->TexWidth, 1.0f / height);
    }

    // Rows holding glyphs (padding included): every row below is zero.
    int used_rows() const { return std::min(shelf_y + shelf_h, atlas->TexHeight); }

    // A free w×h rectangle of the texture (padding included), growing the texture when needed.
    bool place(int w, int h, int& x, int& y) {
        if (full || w > atlas->TexWidth) return false;
        if (shelf_x + w > atlas->TexWidth) {
            shelf_y += shelf_h;
            shelf_x = 0;
            shelf_h = 0;
        }
        while (shelf_y + h > atlas->TexHeight) {
            if (atlas->TexHeight * 2 > kMaxTextureHeight) {
                full = true;
                return false;
            }
            set_height(atlas->TexHeight * 2);
        }
        x = shelf_x;
        y = shelf_y;
        shelf_x += w;
        shelf_h = std::max(shelf_h, h);
        return true;
    }

    // Puts `b` into the texture and registers it as `c` of `font`; the rows it took widen
    // `growth`'s band when there is one. False when the texture has no room.
    bool add(ImFont* font, unsigned c, const Bitmap& b, viewport::AtlasGrowth* growth) {
        const int pad = atlas->TexGlyphPadding;
        int x = 0, y = 0;
        if (b.width > 0 && b.height > 0) {
            if (!place(b.width + pad, b.height + pad, x, y)) return false;
            const size_t tw = static_cast<size_t>(atlas->TexWidth);
            for (int row = 0; row < b.height; row++) {
                const std::uint8_t* src = &b.alpha[static_cast<size_t>(row) * b.width];
                const size_t at = (static_cast<size_t>(y) + row) * tw + x;
                if (atlas->TexPixelsAlpha8) std::memcpy(atlas->TexPixelsAlpha8 + at, src, b.width);
                if (atlas->TexPixelsRGBA32)
                    for (int col = 0; col < b.width; col++) atlas->TexPixelsRGBA32[at + col] = IM_COL32(255, 255, 255, src[col]);
            }
            if (growth) {
                growth->first_row = std::min(growth->first_row, y);
                // The padding row below too: sampling at the glyph's edge reads into it.
                growth->end_row = std::max(growth->end_row, std::min(y + b.height + pad, atlas->TexHeight));
            }
        }
        // Metrics in points; the baseline sits where the toolkit's build put it.
        const float s = scale;
        const float baseline = std::round(font->Ascent * s);
        const float x0 = static_cast<float>(b.left) / s;
        const float y0 = (baseline - static_cast<float>(b.top)) / s;
        const float tw = static_cast<float>(atlas->TexWidth), th = static_cast<float>(atlas->TexHeight);
        font->AddGlyph(nullptr, static_cast<ImWchar>(c), x0, y0, x0 + b.width / s, y0 + b.height / s, x / tw, y / th,
                       (x + b.width) / tw, (y + b.height) / th, b.advance / s);
        return true;
    }

    // Takes every glyph held under one of `codes` (stand-ins given back) out of every font.
    void remove_stand_in_glyphs(const std::vector<unsigned>& codes) {
        if (codes.empty()) return;
        std::vector<bool> gone(QuilleryGlyphDemand::kStandIns, false);
        for (unsigned code : codes) gone[code - QuilleryGlyphDemand::kFirstStandIn] = true;
        auto released = [&](const ImFontGlyph& g) {
            const unsigned code = g.Codepoint;
            return code >= QuilleryGlyphDemand::kFirstStandIn &&
                   code < QuilleryGlyphDemand::kFirstStandIn + QuilleryGlyphDemand::kStandIns &&
                   gone[code - QuilleryGlyphDemand::kFirstStandIn];
        };
        for (ImFont* font : atlas->Fonts) {
            int kept = 0;
            for (int i = 0; i < font->Glyphs.Size; i++)
                if (!released(font->Glyphs[i])) font->Glyphs[kept++] = font->Glyphs[i];
            if (kept == font->Glyphs.Size) continue;
            font->Glyphs.resize(kept);
            build_lookup(font);
        }
        ++demand.removals;
    }

    // Starts the added glyphs over when the texture is full: every font back to what load() gave
    // it, every stand-in free, the rows below cleared (and named in `growth`). Characters still
    // drawn come back as they are drawn again; the texture never grows past its bound.
    void start_over(viewport::AtlasGrowth& growth) {
        const int used = used_rows();
        for (int i = 0; i < atlas->Fonts.Size && i < static_cast<int>(base_glyphs.size()); i++) {
            ImFont* font = atlas->Fonts[i];
            font->Glyphs.resize(base_glyphs[static_cast<size_t>(i)]);
            build_lookup(font);
        }
        demand.forget_stand_ins();
        ++demand.removals;
        shelf_x = 0;
        shelf_y = base_rows;
        shelf_h = 0;
        full = false;
        const size_t w = static_cast<size_t>(atlas->TexWidth);
        if (used > base_rows) {
            const size_t from = w * static_cast<size_t>(base_rows), bytes = w * static_cast<size_t>(used - base_rows);
            if (atlas->TexPixelsAlpha8) zero_lazily(atlas->TexPixelsAlpha8 + from, bytes);
            if (atlas->TexPixelsRGBA32) std::memset(atlas->TexPixelsRGBA32 + from, 0, bytes * 4);
            growth.first_row = std::min(growth.first_row, base_rows);
            growth.end_row = std::max(growth.end_row, used);
        }
    }

    // Registers `c` of `font` as the font's box (no new pixels).
    static void add_box_copy(ImFont* font, unsigned c) {
        const ImFontGlyph* box = font->FindGlyphNoFallback(static_cast<ImWchar>(kBoxCodepoint));
        if (!box) return;
        const ImFontGlyph copy = *box;
        font->AddGlyph(nullptr, static_cast<ImWchar>(c), copy.X0, copy.Y0, copy.X1, copy.Y1, copy.U0, copy.V0, copy.U1,
                       copy.V1, copy.AdvanceX);
    }
};

Supply::Supply(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Supply::~Supply() = default;

float Supply::scale() const { return impl_->scale; }
bool Supply::pending() const { return !impl_->demand.wanted.empty(); }

std::optional<viewport::AtlasGrowth> Supply::grow(std::chrono::milliseconds budget) {
    Impl& m = *impl_;
    if (m.demand.wanted.empty()) return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + budget;
    ImFontAtlas& atlas = *m.atlas;
    viewport::AtlasGrowth growth;
    growth.old_height = atlas.TexHeight;
    growth.first_row = atlas.TexHeight;

    // Those that found no room last time may try again when drawn next.
    for (const auto& w : m.crowded) m.demand.unsettle(w.font, w.codepoint);
    m.crowded.clear();

    // One font after another keeps each face at one size for a run of glyphs.
    std::vector<QuilleryGlyphDemand::Want> wanted = std::move(m.demand.wanted);
    m.demand.clear();
    std::stable_sort(wanted.begin(), wanted.end(), [](const auto& a, const auto& b) { return a.font < b.font; });

    // Characters above U+FFFF new to the atlas need stand-ins: when too few are free, those of
    // the characters drawn longest ago are given back first.
    {
        std::unordered_set<unsigned> fresh;
        for (const auto& w : wanted)
            if (w.codepoint > 0xFFFF && face_of(w.font) && !quillery_default_ignorable(w.codepoint) &&
                !m.demand.stand_in(w.codepoint))
                fresh.insert(w.codepoint);
        if (fresh.size() > m.demand.free_stand_ins.size()) {
            std::vector<unsigned> released;
            m.demand.release_stand_ins(fresh.size() - m.demand.free_stand_ins.size(), released);
            m.remove_stand_in_glyphs(released);
        }
    }

    std::vector<ImFont*> touched;
    std::vector<QuilleryGlyphDemand::Want> waiting;  // for the fallback faces
    bool started_over = false;
    size_t done = 0;
    for (; done < wanted.size(); done++) {
        if (done % 16 == 0 && done > 0 && std::chrono::steady_clock::now() > deadline) break;
        auto* font = const_cast<ImFont*>(wanted[done].font);
        const unsigned c = wanted[done].codepoint;
        const Face* face = face_of(font);
        unsigned code = c > 0xFFFF ? m.demand.stand_in(c) : c;  // where the glyph goes; 0: not known yet
        if (!face || quillery_default_ignorable(c) || (code && font->FindGlyphNoFallback(static_cast<ImWchar>(code))))
            continue;
        if (font->Glyphs.Size >= 0xFFF0) continue;  // the toolkit's glyph index limit
        if (std::find(touched.begin(), touched.end(), font) == touched.end()) {
            // The tab glyph the lookup build appends goes; the next build appends it again.
            if (!font->Glyphs.empty() && font->Glyphs.back().Codepoint == '\t') font->Glyphs.pop_back();
            touched.push_back(font);
        }
        unsigned glyph_index = 0;
        Bitmap bitmap;
        bool later = false;
        OpenFace* f = m.face_for(*face, c, glyph_index, later);
        if (later) {
            waiting.push_back(wanted[done]);
            continue;
        }
        const int pixel_height = static_cast<int>(font->ConfigData->SizePixels);
        OpenFace* primary = m.open((m.dir / face->file).string(), 0);
        if (f && primary && !code) code = m.demand.make_stand_in(c);
        if (f && primary && code) {
            const bool own = f == primary;
            const FT_Size_Request_Type type = own ? FT_SIZE_REQUEST_TYPE_REAL_DIM : FT_SIZE_REQUEST_TYPE_NOMINAL;
            const FT_Long size = own ? static_cast<FT_Long>(pixel_height) * 64 : em_for(primary->face, pixel_height);
            if (Impl::rasterise(*f, type, size, glyph_index, face->family == Family::Bold && !own, bitmap)) {
                if (m.add(font, code, bitmap, &growth)) continue;
                if (m.full && !started_over) {
                    // The texture is at its bound: the glyphs added so far make way, and this
                    // batch is added again from its start.
                    for (ImFont* t : touched) build_lookup(t);
                    touched.clear();
                    m.start_over(growth);
                    started_over = true;
                    done = static_cast<size_t>(-1);  // the loop's step brings it to 0
                    continue;
                }
            }
        }
        if (f && primary && c > 0xFFFF) {
            // No stand-in or no room this time: the box for now, and another try later.
            m.demand.settle(font, c);
            m.crowded.push_back(wanted[done]);
            continue;
        }
        // The box. Within the lookup table it is entered; beyond it, the character stays out (the
        // box is the font's fallback anyway) and is settled, so the table does not grow for it.
        if (code && static_cast<int>(code) < font->IndexLookup.Size)
            Impl::add_box_copy(font, code);
        else
            m.demand.settle(font, c);
    }
    // What time or the fallback faces did not allow waits for the next call.
    for (const auto& w : waiting) m.demand.want(w.font, w.codepoint);
    for (size_t i = done; i < wanted.size(); i++) m.demand.want(wanted[i].font, wanted[i].codepoint);
    for (ImFont* font : touched) build_lookup(font);
    // Characters drawn from here on are drawn later than any before.
    ++m.demand.round;
    if (atlas.TexHeight != growth.old_height) {
        // New storage: every row holding glyphs goes up.
        growth.first_row = 0;
        growth.end_row = std::max(growth.end_row, m.used_rows());
    }
    growth.width = atlas.TexWidth;
    growth.height = atlas.TexHeight;
    growth.alpha = atlas.TexPixelsAlpha8;
    return growth;
}

std::optional<viewport::AtlasGrowth> Supply::make_room() {
    Impl& m = *impl_;
    ImFontAtlas& atlas = *m.atlas;
    if (!m.on_demand || m.room_made) return std::nullopt;
    m.room_made = true;
    // The fallback faces are read meanwhile, off this thread and after the first frame.
    m.read_fallbacks_ahead();
    if (!atlas.TexPixelsAlpha8 || atlas.TexHeight >= kRoomRows) return std::nullopt;
    viewport::AtlasGrowth growth;
    growth.old_height = atlas.TexHeight;
    m.set_height(std::max(atlas.TexHeight, kRoomRows));
    growth.width = atlas.TexWidth;
    growth.height = atlas.TexHeight;
    growth.end_row = m.used_rows();
    growth.alpha = atlas.TexPixelsAlpha8;
    return growth;
}

std::span<const float> baked_sizes(Family family) {
    switch (family) {
        case Family::Sans:
        case Family::Bold: return kSansSizes;
        case Family::Oblique: return kObliqueSizes;
        case Family::Mono: return kMonoSizes;
        case Family::BoldOblique: return kBoldObliqueSizes;
        case Family::MonoOblique: return kMonoObliqueSizes;
    }
    return kSansSizes;
}

std::unique_ptr<Supply> load(ImFontAtlas& atlas, const std::filesystem::path& dir, float scale, bool on_demand) {
    for (const Face& f : kFaces) {
        std::filesystem::path path = dir / f.file;
        if (!readable_file(path))
            throw FontError("font file missing or unreadable: " + path.string() +
                            " (install the DejaVu fonts: fonts-dejavu-core and fonts-dejavu-extra)");
    }
    if (!(scale >= 0.5f && scale <= 8)) scale = 1;
    // A supply left on this atlas by an earlier load lets go of it first.
    if (QuilleryGlyphDemand* earlier = quillery_glyph_demand(&atlas)) earlier->clear();
    atlas.Clear();
    auto impl = std::make_unique<Supply::Impl>();
    impl->atlas = &atlas;
    impl->scale = scale;
    impl->dir = dir;
    impl->on_demand = on_demand;
    atlas.FontBuilderIO = on_demand ? static_cast<const ImFontBuilderIO*>(&impl->demand) : ImGuiFreeType::GetBuilderForFreeType();
    atlas.FontBuilderFlags = ImGuiFreeTypeBuilderFlags_LightHinting;
    std::pair<void*, size_t> mono{nullptr, 0};
    std::vector<std::pair<float, ImFont*>> mono_oblique;
    for (const Face& f : kFaces) {
        std::string path = (dir / f.file).string();
        // One copy of the face's file serves all its sizes. The toolkit copies data it is told it
        // does not own, so every entry is added as the owner and all but the first are then
        // marked as borrowing.
        size_t bytes = 0;
        void* data = ImFileLoadToMemory(path.c_str(), "rb", &bytes, 0);
        if (!data || bytes == 0 || bytes > static_cast<size_t>(INT32_MAX)) {
            if (data) IM_FREE(data);
            atlas.Clear();
            throw FontError("font file could not be loaded: " + path);
        }
        const int first = atlas.ConfigData.Size;
        for (float size : baked_sizes(f.family)) {
            ImFontConfig config;
            std::snprintf(config.Name, sizeof config.Name, "%s %.1f", f.tag, size);
            // Text is laid out at whole pixels; oversampling buys nothing with FreeType.
            config.OversampleH = 1;
            config.OversampleV = 1;
            ImFont* font = atlas.AddFontFromMemoryTTF(data, static_cast<int>(bytes), size * scale, &config, kRanges);
            if (f.family == Family::MonoOblique) mono_oblique.push_back({size, font});
        }
        for (int i = first + 1; i < atlas.ConfigData.Size; i++) atlas.ConfigData[i].FontDataOwnedByAtlas = false;
        if (f.family == Family::Mono) mono = {data, bytes};
    }
    // The oblique mono face lacks a few symbols ("★", "✓"): the upright mono face fills them in.
    for (const auto& [size, oblique] : mono_oblique) {
        ImFontConfig config;
        config.MergeMode = true;
        config.DstFont = oblique;
        config.FontDataOwnedByAtlas = false;
        config.OversampleH = 1;
        config.OversampleV = 1;
        if (mono.first) atlas.AddFontFromMemoryTTF(mono.first, static_cast<int>(mono.second), size * scale, &config, kRanges);
    }
    if (!atlas.Build()) throw std::runtime_error("the font atlas could not be built");
    if (on_demand) {
        // Glyphs to come are read from the face files by the supply's own faces, and the atlas
        // is never built again (its pixels stay), so its copies of the files go.
        for (ImFontConfig& config : atlas.ConfigData) {
            if (config.FontDataOwnedByAtlas) IM_FREE(config.FontData);
        }
        for (ImFontConfig& config : atlas.ConfigData) {
            config.FontData = nullptr;
            config.FontDataSize = 0;
            config.FontDataOwnedByAtlas = false;
        }
    }

    // Every font gets its box (still in device pixels), then all metrics turn into points.
    Supply::Impl& m = *impl;
    m.start_packing();
    for (ImFont* font : atlas.Fonts) {
        const float saved = m.scale;
        m.scale = 1;
        m.add(font, kBoxCodepoint, box_bitmap(static_cast<int>(font->ConfigData->SizePixels)), nullptr);
        m.scale = saved;
        if (scale != 1) {
            for (ImFontGlyph& g : font->Glyphs) {
                g.X0 /= scale;
                g.Y0 /= scale;
                g.X1 /= scale;
                g.Y1 /= scale;
                g.AdvanceX /= scale;
            }
            font->FontSize /= scale;
            font->Ascent /= scale;
            font->Descent /= scale;
        }
        font->FallbackChar = static_cast<ImWchar>(kBoxCodepoint);
        build_lookup(font);
    }
    for (const ImFont* font : atlas.Fonts) {
        const bool tab = !font->Glyphs.empty() && font->Glyphs.back().Codepoint == '\t';
        m.base_glyphs.push_back(font->Glyphs.Size - (tab ? 1 : 0));
    }
    m.base_rows = m.used_rows();
    return std::unique_ptr<Supply>(new Supply(std::move(impl)));
}

void want(const ImFont* font, std::string_view text) {
    if (!font || !quillery_glyph_demand(font->ContainerAtlas)) return;
    size_t pos = 0;
    while (pos < text.size()) {
        if (static_cast<unsigned char>(text[pos]) < 0x80) {
            pos++;
            continue;
        }
        quillery_glyph_drawn(font, quillery_core::decode_utf8(text, pos));
    }
}

std::uint64_t glyph_generation(const ImFontAtlas& atlas) {
    // Between removals glyphs are only added, so their count grows with every change; a rebuild
    // at another scale changes the pixel sizes.
    std::uint64_t glyphs = 0;
    for (const ImFont* font : atlas.Fonts) glyphs += static_cast<std::uint64_t>(font->Glyphs.Size);
    if (const QuilleryGlyphDemand* demand = quillery_glyph_demand(&atlas)) glyphs += demand->removals << 32;
    const float pixels = atlas.ConfigData.empty() ? 0 : atlas.ConfigData[0].SizePixels;
    return glyphs ^ (static_cast<std::uint64_t>(pixels * 64) << 40) ^ (static_cast<std::uint64_t>(atlas.TexHeight) << 24);
}

const ImFontGlyph* glyph(const ImFont* font, char32_t c) {
    const unsigned code = quillery_glyph_code(font, c);
    if (c > 0xFFFF && code == c) return nullptr;  // no stand-in: no glyph of its own
    return font->FindGlyphNoFallback(static_cast<ImWchar>(code));
}

std::unordered_map<char32_t, float> stand_in_advances(const ImFont* font) {
    std::unordered_map<char32_t, float> out;
    const QuilleryGlyphDemand* demand = font ? quillery_glyph_demand(font->ContainerAtlas) : nullptr;
    if (!demand) return out;
    for (const auto& [c, code] : demand->stand_ins)
        if (const ImFontGlyph* g = font->FindGlyphNoFallback(static_cast<ImWchar>(code))) out.emplace(c, g->AdvanceX);
    return out;
}

bool drawn_as_box(const ImFont* font, char32_t c) {
    const ImFontGlyph* glyph = fonts::glyph(font, c);
    const ImFontGlyph* box = font->FindGlyphNoFallback(static_cast<ImWchar>(kBoxCodepoint));
    if (!glyph) return true;
    return box && glyph->U0 == box->U0 && glyph->V0 == box->V0 && glyph->U1 == box->U1;
}

ImFont* find(const ImFontAtlas& atlas, Family family, float size) {
    const char* tag = face_of(family).tag;
    ImFont* best = nullptr;
    float best_gap = 0;
    for (ImFont* font : atlas.Fonts) {
        if (!font->ConfigData || font->ConfigData->Name[0] != tag[0] || font->ConfigData->Name[1] != tag[1] ||
            font->ConfigData->Name[2] != ' ')
            continue;
        float gap = std::fabs(font->FontSize - size);
        if (!best || gap < best_gap || (gap == best_gap && font->FontSize > best->FontSize)) {
            best = font;
            best_gap = gap;
        }
    }
    return best;
}

ImFont* get(Family family, float size) {
    ImGuiIO& io = ImGui::GetIO();
    if (ImFont* font = find(*io.Fonts, family, size)) return font;
    return ImGui::GetFont();
}

}  // namespace ulvo_quillery::fonts
