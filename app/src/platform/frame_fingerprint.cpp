/*
 * Folds a frame's draw data, in drawing order, into one 64-bit number that the window code
 * compares with the last one shown, to skip rendering an unchanged frame. Textures count by their
 * id, not their pixels, so the main loop asks separately whether an off-screen picture was
 * repainted.
 */
#include "frame_fingerprint.hpp"

#include <cstddef>
#include <cstring>

#include <imgui.h>

namespace ulvo_quillery::frame_fingerprint {

std::uint64_t of(const ImDrawData* dd) {
    std::uint64_t h = 1469598103934665603ull;
    auto mix = [&h](const void* data, size_t n) {
        const auto* p = static_cast<const unsigned char*>(data);
        // 8 bytes at a time keeps hashing a large frame well under a millisecond.
        size_t i = 0;
        for (; i + 8 <= n; i += 8) {
            std::uint64_t v;
            std::memcpy(&v, p + i, 8);
            h = (h ^ v) * 1099511628211ull;
        }
        // The tail shorter than a word goes in byte by byte: 20 bytes are two words and four
        // single bytes.
        for (; i < n; i++) h = (h ^ p[i]) * 1099511628211ull;
    };
    if (!dd || !dd->Valid) return 0;
    mix(&dd->DisplaySize, sizeof dd->DisplaySize);
    for (int i = 0; i < dd->CmdListsCount; i++) {
        const ImDrawList* list = dd->CmdLists[i];
        mix(list->VtxBuffer.Data, static_cast<size_t>(list->VtxBuffer.Size) * sizeof(ImDrawVert));
        mix(list->IdxBuffer.Data, static_cast<size_t>(list->IdxBuffer.Size) * sizeof(ImDrawIdx));
        for (const ImDrawCmd& cmd : list->CmdBuffer) {
            mix(&cmd.ClipRect, sizeof cmd.ClipRect);
            mix(&cmd.TextureId, sizeof cmd.TextureId);
            mix(&cmd.ElemCount, sizeof cmd.ElemCount);
        }
    }
    return h;
}

}  // namespace ulvo_quillery::frame_fingerprint
