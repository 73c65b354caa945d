// Shared widgets with the theme's per-state looks the toolkit cannot install by itself: text
// fields with the SUNKEN interior, and outlines BORDER at rest, ACCENT_DEEP hovered, ACCENT
// pressed or editing. Every view draws its fields and buttons through these.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <imgui.h>

#include "fonts.hpp"

struct ImRect;  // the toolkit's internal rectangle: only ui/ sees its definition

namespace ulvo_quillery::widgets {

struct TextFieldOptions {
    const char* hint = nullptr;
    float width = 0;          // 0: the toolkit's default item width; negative: up to the right edge minus it
    ImFont* font = nullptr;   // null: the current font
    bool frameless = false;   // no interior and no outline (e.g. the title field on its card)
    bool request_focus = false;
    bool select_all = false;         // with request_focus: the text is selected, so typing replaces it
    bool enter_keeps_focus = false;  // Enter is reported but does not end the editing
};

struct TextFieldResult {
    bool changed = false;        // the text was edited by the user this frame
    bool active = false;         // has the keyboard focus after this frame
    bool was_active = false;     // had it when the frame's input arrived
    bool deactivated = false;    // lost it this frame
    bool enter = false;          // Enter was pressed while it had the focus
    bool escape = false;         // Escape was pressed while it had the focus (the text stays)
    ImVec2 min{0, 0}, max{0, 0}; // its rectangle on screen
};

// A single-line text field over `text`, edited in place. Unlike the toolkit's own field, Escape
// only ends the editing (what was typed stays), and a change made to `text` by someone else while
// the field has the focus shows at once instead of being overwritten by the field's old copy.
TextFieldResult text_field(const char* id, std::string& text, const TextFieldOptions& options = {});

// The single-line field that holds the keyboard in the current context: its id, with its caret
// and selection (in characters), so that it can have the keyboard back as it was.
struct HeldField {
    ImGuiID id = 0;
    int cursor = 0;
    int select_start = 0;
    int select_end = 0;
    ImGuiID window = 0;  // the top-level window it is drawn in
};
std::optional<HeldField> held_field();
// The field is drawn in the top-level window called `window` (its whole name).
bool held_in_window(const HeldField& field, const char* window);
// The field `field` takes the keyboard again when it is drawn in the next frame, its caret and
// selection as they were, and the typing waits for it meanwhile. False, and nothing is asked,
// when the field was not drawn in this frame (it is gone).
bool return_to_field(const HeldField& field);

// Where the field `id` (the label given to text_field) was drawn last, in this context; all
// zero when it never was. For scripted input (tests, screenshots), which aims at fields.
ImRect last_field_rect(const char* id);

// The keyboard inside a modal window: Tab and Shift+Tab move it between the window's stops (its
// fields, buttons and check boxes, numbered in the order the keyboard visits them), Enter presses
// the button that has it, Escape is Cancel. A modal with a field starts in it; otherwise no button
// has the keyboard when the modal appears, so a stray Enter presses nothing. Every Enter, Tab and
// Escape while the modal is drawn is the modal's.
class KeyRing {
public:
    // Right after the modal's Begin: `stops` stops (0: as many as the last frame drew, for a
    // window whose rows come and go), the keyboard on `initial` (-1: none) when the window
    // appears. Without `takes_escape` the window reads Escape itself, after its fields had it.
    KeyRing(int stops, int initial, bool takes_escape = true);
    ~KeyRing();
    KeyRing(const KeyRing&) = delete;
    KeyRing& operator=(const KeyRing&) = delete;

    bool escape() const { return escape_; }
    // A field stop: it gets the keyboard when the ring moves onto it and gives it up when the
    // ring moves off it; a click into it moves the ring there.
    TextFieldResult field(int stop, const char* id, std::string& text, TextFieldOptions options = {});
    // A button stop: clicked, or Enter while it has the keyboard (drawn with a ring then).
    bool button(int stop, const char* label, bool small = false);
    // A check box stop: clicked, or Enter while it has the keyboard, flips `value`.
    bool checkbox(int stop, const char* label, bool* value);
    // After the last stop: a leftover Enter goes to nobody.
    void finish();

private:
    void mark(int stop);

    int stops_;
    bool counted_;    // stops_ is last frame's count
    int drawn_ = 0;   // stops drawn this frame
    int stop_ = -1;
    ImGuiStorage* storage_ = nullptr;
    ImGuiID key_ = 0;
    bool moved_ = false;
    bool escape_ = false;
    bool enter_ = false;
};

// `text` cut at a character boundary so that it and "…" fit in `width` points when drawn in `font`
// at `size`; the text itself when it fits.
std::string fit_with_ellipsis(ImFont* font, float size, std::string_view text, float width);

// One line of text in `family` at `size` points and `color`.
void label(std::string_view text, fonts::Family family, float size, ImU32 color);

// A plain toolkit button with tight padding (6, 2), for the frame's compact controls.
bool compact_button(const char* text);

// A button with the per-state outline. `small` uses the toolkit's small-button metrics.
bool button(const char* label, bool small = false, ImVec2 size = ImVec2(0, 0));

// A framed group: begin_frame, draw the content, end_frame. The fill and outline are drawn
// behind the content once its size is known. Frames nest.
struct FrameStyle {
    ImU32 fill = 0;
    ImU32 stroke = 0;            // 0: no outline (1 px otherwise)
    float rounding = 0;
    ImVec2 margin_min{0, 0};     // inner margin left, top
    ImVec2 margin_max{0, 0};     // inner margin right, bottom
    bool full_width = false;     // stretch to the available width
    float min_width = 0;         // content at least this wide
};

struct Frame {
    FrameStyle style;
    ImDrawListSplitter splitter;
    ImDrawList* draw = nullptr;
    ImVec2 start{0, 0};
    float avail = 0;
};

void begin_frame(Frame& frame, const FrameStyle& style);
// Ends the frame; with `click_id` the whole frame is a button and the result says whether it
// was clicked this frame (it never takes the keyboard focus). `hovered` reports hovering.
bool end_frame(Frame& frame, const char* click_id = nullptr, bool* hovered = nullptr, ImRect* rect = nullptr);

// A small clickable square showing a cross of two strokes from the centre +-arm, TEXT_BRIGHT
// while hovered, else TEXT_MUTED, with a tooltip. True when clicked.
bool cross_button(const char* id, float side, float arm, float thickness, const char* tooltip);

// Draws the per-state outline around the last item (for views that draw their own items).
void outline_last_item(bool active_look = false);

}  // namespace ulvo_quillery::widgets
