// A cheap fingerprint of what a frame draws.
#pragma once

#include <cstdint>

struct ImDrawData;

namespace ulvo_quillery::frame_fingerprint {

// Hashes the frame's vertices, indices, clip rectangles, textures and sizes: an unchanged
// fingerprint means the pixels the frame draws are those already on screen. 0 for no frame.
std::uint64_t of(const ImDrawData* dd);

}  // namespace ulvo_quillery::frame_fingerprint
