// The multi-line text widget of the note editor, drawn on the draw list.
//
// The caller owns the text (edited in place), the widget's memory between frames (`View`: caret,
// selection, scroll, layout) and the undo history of the document (`History`, kept per note by
// `HistoryStore` so that it survives focus changes and note switches). Caret and selection are
// character indices (Unicode scalar values) and can be read and set at any time. A change made to
// the text by someone else between two frames is taken in at the next frame (and is undoable);
// the widget never writes back an old copy. Escape is never handled here: it can not change the
// text. Copy, cut and paste go through the context's clipboard functions, which the window's
// platform backend connects to the system clipboard.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <imgui.h>

#include "text_layout.hpp"

namespace ulvo_quillery::text_editor {

// One undoable change: at character `at`, `removed` was replaced by `inserted`.
struct Edit {
    std::size_t at = 0;
    std::string removed;
    std::string inserted;
    std::size_t anchor_before = 0, caret_before = 0;
    std::size_t anchor_after = 0, caret_after = 0;
};

// Undo and redo of one document, and the text as it last knew it (shared by every widget that
// shows the document, so an edit is recorded once whichever widget notices it).
struct History {
    enum class Group { None, Typing, Backspace, Delete };
    // The last change of the text: bytes [start, start + removed) became [start, start + inserted)
    // at `revision`. Lets a reader that saw the revision before it take in only that span.
    struct Change {
        std::uint64_t revision = 0;
        std::size_t start = 0, removed = 0, inserted = 0;
    };
    bool started = false;
    std::string seen;            // the text as of the end of the last frame that drew it
    std::uint64_t seen_version = 0;  // Options::text_version of that frame
    std::uint64_t revision = 0;  // bumped on every change of the text, ours or from outside
    std::uint64_t serial = next_serial();  // tells this history from any other, past or present
    Change last_change;
    std::vector<Edit> undo;
    std::vector<Edit> redo;
    Group open = Group::None;  // the kind of run the last undo step may still absorb
    static constexpr std::size_t kMaxSteps = 2000;

    static std::uint64_t next_serial();
};

// Histories by document key (the note id). The least recently used ones beyond kMaxDocuments are
// dropped.
struct HistoryStore {
    static constexpr std::size_t kMaxDocuments = 32;
    std::map<std::string, History> by_document;
    std::deque<std::string> recent;  // most recent first

    History& get(const std::string& document);
};

// The widget's memory between frames.
struct View {
    std::string document;  // key of the text shown; another key starts afresh (caret 0, top)
    std::size_t anchor = 0;      // selection anchor (characters)
    std::size_t caret = 0;       // the moving end of the selection (characters)
    float preferred_x = -1;      // x kept while moving up and down
    bool focused = false;
    bool focus_request = false;
    int focus_request_frame = -1;  // the toolkit frame in which the request was made
    int drawn_frame = -1;          // the toolkit frame it was last drawn in
    bool selection_set = false;    // set_selection since the last draw (positions in the new text)
    bool reveal_caret = false;
    bool center_caret = false;
    bool dragging = false;
    bool word_drag = false;
    std::size_t word_anchor_start = 0, word_anchor_end = 0;

    // Layout cache: valid for `layout_revision` at `layout_width` with `layout_font`.
    text_layout::Layout layout;
    std::uint64_t layout_revision = ~std::uint64_t{0};
    float layout_width = -1;
    const ImFont* layout_font = nullptr;
    text_layout::GlyphAdvance advance;
    const ImFont* advance_font = nullptr;
    std::uint64_t advance_generation = ~std::uint64_t{0};  // fonts::glyph_generation when `advance` was read
    std::size_t visible_rows = 1;
    std::uint64_t relayouts = 0;  // full layouts done (for tests and benchmarks)
};

struct Options {
    ImFont* font = nullptr;        // null: the current font
    ImVec2 size{0, 0};             // 0 or less: the available width / height
    ImVec2 padding{8, 6};
    bool tab_inserts = true;       // Tab types a tab character instead of moving the focus
    // The owner's version of the text, changed whenever anything but this widget changes it
    // (unique across texts drawn with one History). While it stays the same the text is not
    // compared with the last frame's; 0: unknown, compared every frame.
    std::uint64_t text_version = 0;
};

struct Result {
    bool changed = false;         // the user edited the text this frame
    bool focused = false;         // has the keyboard focus after this frame
    bool gained_focus = false;    // took it this frame
    bool clicked = false;         // primary click in the text this frame
    bool command_clicked = false; // ... with the command modifier held
    std::size_t caret = 0;        // characters
    std::size_t anchor = 0;
    ImVec2 caret_screen{0, 0};    // left and bottom edge of the caret, in screen coordinates
    bool caret_visible = false;   // the caret's row is inside the visible area
    ImVec2 text_origin{0, 0};     // screen position of the first row's left edge
    float line_height = 0;
};

// Starts `history` (when it has not started) on `copy`, a copy of the text made elsewhere, which
// its owner has not changed since under `version` (Options::text_version): the first draw then
// neither copies nor compares the text.
void start_history(History& history, std::string copy, std::uint64_t version);

// Draws the widget `id` over `text` and handles this frame's input when it has the focus.
Result draw(const char* id, std::string& text, View& view, History& history, const Options& options = {});

// Sets the selection (characters, clamped to the text at the next draw).
void set_selection(View& view, std::size_t anchor, std::size_t caret);
// Sets the selection, takes the keyboard focus at the next draw and scrolls the caret to the middle.
void select_and_reveal(View& view, std::size_t start, std::size_t end);
// Takes the keyboard focus at its first draw in a later frame than this one.
void request_focus(View& view);

}  // namespace ulvo_quillery::text_editor
