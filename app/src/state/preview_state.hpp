// State of the note's preview and of the links panel, kept between frames so that the work is
// done when the body or the index changes rather than on every frame; and the preview's images.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "link_rows.hpp"
#include "preview_images.hpp"
#include "viewport.hpp"

namespace ulvo_quillery {

// The preview's pictures: those uploaded for drawing, by resolved path text
// (preview_images::path_key), within a budget of pixel bytes (the least recently drawn let go
// first; they are decoded again when drawn again); the decoder's worker, made on first use; and
// the files that failed, with the size and modification time they had then: a failed file is
// tried again only once one of the two has changed. The window empties it on a vault switch,
// which releases the textures.
struct PreviewImageCache {
    using Failure = preview_images::FileStamp;
    struct Entry {
        viewport::Texture texture;
        std::size_t bytes = 0;           // of its pixels
        std::int64_t last_drawn = 0;     // steady-clock ticks
    };
    static constexpr std::size_t kDefaultBudget = std::size_t{64} << 20;

    std::map<std::string, Entry> textures;
    std::map<std::string, Failure> failures;
    std::unique_ptr<preview_images::DecodeQueue> decoder;
    std::size_t budget_bytes = kDefaultBudget;
    // Pictures drawn within this long are in view: never let go for the budget.
    std::chrono::milliseconds in_view{1000};
    std::uint64_t decode_attempts = 0;  // files sent to be read and decoded so far (for tests)
    std::uint64_t released = 0;         // pictures let go for the budget so far (for tests)

    void clear() {
        textures.clear();
        failures.clear();
        if (decoder) decoder->clear();
    }
};

namespace markdown_render {

// The parsed and laid-out body; defined by the preview itself.
struct PreviewCache;

// The preview's memory between frames. `index_generation` moves when the note index changed
// (NotePanelsState::index_changed); wiki titles are looked up again then.
struct PreviewState {
    std::uint64_t index_generation = 0;
    std::shared_ptr<PreviewCache> cache;
};

}  // namespace markdown_render

namespace links_panel {

// The open note's link rows as last read from the index, and for which note and generation.
struct LinksPanelState {
    std::uint64_t index_generation = 0;
    std::optional<std::string> loaded_note;
    std::optional<std::uint64_t> loaded_generation;
    std::vector<link_rows::LinkRow> outgoing;
    std::vector<link_rows::LinkRow> backlinks;
    std::uint64_t reads = 0;  // index reads so far (for tests)
};

}  // namespace links_panel

// The window's one member for the preview and the links panel.
struct NotePanelsState {
    markdown_render::PreviewState preview;
    links_panel::LinksPanelState links;

    // The note index changed (a save, a watcher signal, a vault switch, a rebuild): link titles
    // and link lists are read again on the next frame that shows them.
    void index_changed() {
        ++preview.index_generation;
        ++links.index_generation;
    }
};

}  // namespace ulvo_quillery
