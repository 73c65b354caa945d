// The read-only markdown preview of a note body, and the link under a text position.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "preview_blocks.hpp"
#include "preview_state.hpp"
#include "quillery_core/vault.hpp"
#include "viewport.hpp"

struct ImGuiContext;

namespace ulvo_quillery::markdown_render {

// Draws `body` as a scrollable preview filling the available region and returns the target of
// the link clicked this frame (a note id), or none. The body is split and parsed only when it
// differs from the last call's, wiki titles are looked up only for new lines or after
// `state.index_generation` moved, and only the visible part is drawn. Images go through
// `images`. Never fails: an unresolved title or an unreadable image is shown as such.
std::optional<std::string> show_markdown_preview(PreviewState& state, std::string_view body,
                                                 const quillery_core::Vault& vault, PreviewImageCache& images);

// What the body's editor knows of its changes (see preview_blocks).
using BodyVersion = preview_blocks::BodyVersion;
// The same, told by the editor whether and where the body changed, so that an unchanged body is
// not compared and an edit is not searched for.
std::optional<std::string> show_markdown_preview(PreviewState& state, std::string_view body,
                                                 const quillery_core::Vault& vault, PreviewImageCache& images,
                                                 const std::optional<BodyVersion>& version);

// Draws one line's inline runs at the cursor, wrapped at the available width, dimmed (muted and
// italic) or not; returns the id behind a link clicked this frame. Looks titles up directly.
std::optional<std::string> render_inline_with(std::string_view line, const quillery_core::Vault& vault, bool dim);

// The note id of the wiki link (its title resolved through the index) or note-id link at
// character position `position` of `text` (positions past the end mean the end). A wiki link's
// end counts as inside it, a note-id link's does not. None when there is no link or the title
// does not resolve.
std::optional<std::string> wiki_link_at_cursor(std::string_view text, std::size_t position,
                                               const quillery_core::Vault& vault);

// A preview picture: ready with its texture, still being decoded (off the window thread), or
// missing.
struct PreviewPicture {
    enum class State { Ready, Loading, Missing };
    State state = State::Missing;
    viewport::Texture texture;  // set when Ready
};

// The picture that `url` names for a vault at `vault_root`: from `images`, or sent to be read and
// decoded on the cache's worker (Loading until a later call finds it done and uploads it into
// the viewport of `ctx`), at most as wide as it is ever drawn on that viewport's screen. Marks it
// drawn now, and lets go of the least recently drawn pictures over the cache's budget. Missing
// when the path does not resolve, the file is refused (over 50 MB or 40 megapixels), does not
// decode, or failed before with the same size and modification time.
PreviewPicture preview_image(PreviewImageCache& images, ImGuiContext* ctx, const std::filesystem::path& vault_root,
                             std::string_view url);

// Counters of the work done, for tests and benchmarks.
struct PreviewStats {
    std::size_t blocks = 0;          // blocks of the current body
    std::uint64_t splits = 0;        // times the body was split
    std::uint64_t layouts = 0;       // blocks laid out
    std::uint64_t title_lookups = 0; // index lookups of wiki titles
    std::size_t drawn = 0;           // blocks drawn in the last frame
    std::size_t estimated = 0;       // blocks whose height is still estimated, not measured
};
PreviewStats preview_stats(const PreviewState& state);

// One text piece the last frame drew, in screen coordinates (for tests).
struct DrawnText {
    std::string text;
    ImVec2 min, max;
    ImU32 color = 0;
    bool italic = false;
    bool bold = false;
    bool mono = false;
    bool link = false;  // clickable
};
std::vector<DrawnText> drawn_texts(const PreviewState& state);

}  // namespace ulvo_quillery::markdown_render
