#include "fonts.hpp"

#include <imgui_freetype.h>
#include <imgui_internal.h>

#include <array>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <utility>
#include <vector>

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

// The characters baked into every font: Latin with its first extension, general punctuation and
// the few symbols the views print. Zero-terminated pairs, as the toolkit takes them.
constexpr ImWchar kRanges[] = {
    0x0020, 0x00FF,  // Basic Latin, Latin-1 ("·")
    0x0100, 0x017F,  // Latin Extended-A
    0x2010, 0x205E,  // General Punctuation ("–", "—", "“”", "…", "•")
    0x20AC, 0x20AC,  // euro sign
    0x2190, 0x2199,  // arrows ("→", "↗")
    0x2318, 0x2318,  // "⌘"
    0x2605, 0x2606,  // "★", "☆"
    0x2713, 0x2714,  // "✓"
    0,
};

const Face& face_of(Family family) {
    for (const Face& f : kFaces)
        if (f.family == family) return f;
    return kFaces[0];
}

bool readable_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    char magic[4] = {};
    return in.read(magic, 4) && in.gcount() == 4;
}

}  // namespace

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

void load(ImFontAtlas& atlas, const std::filesystem::path& dir) {
    for (const Face& f : kFaces) {
        std::filesystem::path path = dir / f.file;
        if (!readable_file(path))
            throw FontError("font file missing or unreadable: " + path.string() +
                            " (install the DejaVu fonts: fonts-dejavu-core and fonts-dejavu-extra)");
    }
    atlas.Clear();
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
            ImFont* font = atlas.AddFontFromMemoryTTF(data, static_cast<int>(bytes), size, &config, kRanges);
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
        if (mono.first) atlas.AddFontFromMemoryTTF(mono.first, static_cast<int>(mono.second), size, &config, kRanges);
    }
    if (!atlas.Build()) throw std::runtime_error("the font atlas could not be built");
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
