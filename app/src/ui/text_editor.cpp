#include "text_editor.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <utility>

#include <imgui_internal.h>

#include "fonts.hpp"
#include "grapheme.hpp"
#include "quillery_core/text.hpp"
#include "theme.hpp"
#include "viewport.hpp"

namespace ulvo_quillery::text_editor {

using text_layout::Layout;

std::uint64_t History::next_serial() {
    static std::atomic<std::uint64_t> next{1};
    return next++;
}

History& HistoryStore::get(const std::string& document) {
    auto it = std::find(recent.begin(), recent.end(), document);
    if (it != recent.end()) recent.erase(it);
    recent.push_front(document);
    while (recent.size() > kMaxDocuments) {
        by_document.erase(recent.back());
        recent.pop_back();
    }
    return by_document[document];
}

void start_history(History& history, std::string copy, std::uint64_t version) {
    if (history.started) return;
    history.started = true;
    history.seen = std::move(copy);
    history.seen_version = version;
    ++history.revision;
}

void set_selection(View& view, std::size_t anchor, std::size_t caret) {
    view.selection_set = true;
    view.anchor = anchor;
    view.caret = caret;
    view.preferred_x = -1;
    view.reveal_caret = true;
}

void select_and_reveal(View& view, std::size_t start, std::size_t end) {
    set_selection(view, start, end);
    request_focus(view);
    view.center_caret = true;
}

void request_focus(View& view) {
    if (view.focus_request) return;
    view.focus_request = true;
    view.focus_request_frame = ImGui::GetCurrentContext() ? ImGui::GetFrameCount() : -1;
}

namespace {

// Everything one frame's editing needs at hand.
struct Ctx {
    std::string& text;
    View& view;
    History& history;
    bool changed = false;
};

std::size_t chars_of(std::string_view s) { return quillery_core::char_count(s); }

std::size_t text_chars(const Ctx& c) { return c.view.layout.char_count(); }

std::size_t sel_start(const View& v) { return std::min(v.anchor, v.caret); }
std::size_t sel_end(const View& v) { return std::max(v.anchor, v.caret); }

// A text longer than this is laid out in steps of this size: a frame lays out its start, and the
// frames after it the rest, a slice of time each, unless something needs the whole of it first.
constexpr std::size_t kLayoutStep = std::size_t{1} << 20;
constexpr auto kLayoutSlice = std::chrono::milliseconds(8);

void relayout_if_needed(View& view, std::uint64_t revision, std::string_view text, float width, const ImFont* font) {
    if (view.layout_revision == revision && view.layout_width == width && view.layout_font == font) return;
    // Rows are measured off screen too: their characters are needed before they are drawn.
    if (text.size() > kLayoutStep) {
        view.layout.begin(text, width, view.advance, kLayoutStep);
        fonts::want(font, text.substr(0, view.layout.byte_count()));
    } else {
        fonts::want(font, text);
        view.layout.build(text, width, view.advance);
    }
    view.layout_revision = revision;
    view.layout_width = width;
    view.layout_font = font;
    ++view.relayouts;
}

// Lays out more of a layout made in steps: all of it when `whole`, else for a slice of time.
void continue_layout(View& view, std::string_view text, const ImFont* font, bool whole) {
    Layout& L = view.layout;
    const auto until = std::chrono::steady_clock::now() + kLayoutSlice;
    while (!L.complete()) {
        const std::size_t from = L.byte_count();
        L.extend(text, view.advance, kLayoutStep / 2);
        fonts::want(font, text.substr(from, L.byte_count() - from));
        if (!whole && std::chrono::steady_clock::now() >= until) break;
    }
}

static_assert(IMGUI_VERSION_NUM == 18600,
              "written for the toolkit's 1.86 key state (io.KeysDown), which later versions replace by "
              "io.AddKeyEvent: revisit needs_whole_layout, then move this number");

// Whether this frame may need the layout beyond what is laid out: any input (a key, typed text,
// a click, a wheel, a drag), a selection or caret past it, or rows in view past it.
bool needs_whole_layout(const View& view, bool selection_set, const ImGuiIO& io, float scroll_bottom, float line_h) {
    const Layout& L = view.layout;
    if (!io.InputQueueCharacters.empty() || io.MouseClicked[0] || io.MouseDown[0] || io.MouseWheel != 0 ||
        view.dragging || selection_set || view.center_caret)
        return true;
    for (const bool down : io.KeysDown)
        if (down) return true;
    if (std::max(view.anchor, view.caret) > L.char_count()) return true;
    return scroll_bottom / line_h + 2 > static_cast<float>(L.row_count());
}

// Replaces bytes [b0, b1) by `insert`, keeping the copy of the text, the layout and the revision
// in step.
void replace_bytes(Ctx& c, std::size_t b0, std::size_t b1, std::string_view insert) {
    c.text.replace(b0, b1 - b0, insert);
    c.history.seen.replace(b0, b1 - b0, insert);
    const bool layout_current = c.view.layout_revision == c.history.revision && c.view.layout.complete();
    ++c.history.revision;
    c.history.last_change = {c.history.revision, b0, b1 - b0, insert.size()};
    if (layout_current) {
        c.view.layout.splice(c.text, b0, b1 - b0, insert.size(), c.view.advance);
        c.view.layout_revision = c.history.revision;
    }
}

// Replaces characters [start, end) by `insert` as the user's edit, recorded for undo (joined to
// the open run of `group` when it continues it).
void edit(Ctx& c, std::size_t start, std::size_t end, std::string_view insert, History::Group group) {
    View& v = c.view;
    const std::size_t b0 = v.layout.byte_of_char(c.text, start);
    const std::size_t b1 = v.layout.byte_of_char(c.text, end);
    if (b0 == b1 && insert.empty()) return;
    const std::size_t caret_after = start + chars_of(insert);
    History& h = c.history;
    bool joined = false;
    if (group != History::Group::None && h.open == group && !h.undo.empty()) {
        Edit& last = h.undo.back();
        const std::size_t last_end = last.at + chars_of(last.inserted);
        if (group == History::Group::Typing && last_end == start && start == end && insert != "\n") {
            last.inserted.append(insert);
            joined = true;
        } else if (group == History::Group::Backspace && insert.empty() && end == last.at && last.inserted.empty()) {
            last.removed.insert(0, c.text.substr(b0, b1 - b0));
            last.at = start;
            joined = true;
        } else if (group == History::Group::Delete && insert.empty() && start == last.at && last.inserted.empty()) {
            last.removed.append(c.text.substr(b0, b1 - b0));
            joined = true;
        }
        if (joined) {
            last.anchor_after = caret_after;
            last.caret_after = caret_after;
        }
    }
    if (!joined) {
        Edit e;
        e.at = start;
        e.removed = c.text.substr(b0, b1 - b0);
        e.inserted = std::string(insert);
        e.anchor_before = v.anchor;
        e.caret_before = v.caret;
        e.anchor_after = e.caret_after = caret_after;
        h.undo.push_back(std::move(e));
        if (h.undo.size() > History::kMaxSteps) h.undo.erase(h.undo.begin());
    }
    h.redo.clear();
    h.open = group;
    replace_bytes(c, b0, b1, insert);
    v.anchor = v.caret = caret_after;
    v.preferred_x = -1;
    v.reveal_caret = true;
    c.changed = true;
}

void replace_selection(Ctx& c, std::string_view insert, History::Group group) {
    const bool had_selection = c.view.anchor != c.view.caret;
    edit(c, sel_start(c.view), sel_end(c.view), insert, had_selection ? History::Group::None : group);
}

void undo(Ctx& c, bool redo) {
    History& h = c.history;
    std::vector<Edit>& from = redo ? h.redo : h.undo;
    std::vector<Edit>& to = redo ? h.undo : h.redo;
    if (from.empty()) return;
    Edit e = std::move(from.back());
    from.pop_back();
    const std::string& now = redo ? e.removed : e.inserted;
    const std::string& put = redo ? e.inserted : e.removed;
    const std::size_t b0 = c.view.layout.byte_of_char(c.text, e.at);
    const std::size_t b1 = c.view.layout.byte_of_char(c.text, e.at + chars_of(now));
    replace_bytes(c, b0, b1, put);
    c.view.anchor = redo ? e.anchor_after : e.anchor_before;
    c.view.caret = redo ? e.caret_after : e.caret_before;
    c.view.preferred_x = -1;
    c.view.reveal_caret = true;
    c.changed = true;
    h.open = History::Group::None;
    to.push_back(std::move(e));
}

// The character before / at byte `b`, and its start / end byte.
char32_t char_before(std::string_view text, std::size_t b, std::size_t& start) {
    std::size_t p = b;
    do {
        --p;
    } while (p > 0 && (static_cast<unsigned char>(text[p]) & 0xC0) == 0x80 && b - p < 4);
    start = p;
    std::size_t q = p;
    return quillery_core::decode_utf8(text, q);
}

// Caret steps keep to whole user-perceived characters: these map a character position to the
// cluster boundary before / after it (itself when it is one).
std::size_t snap_back(const Ctx& c, std::size_t pos) {
    const std::size_t b = c.view.layout.byte_of_char(c.text, pos);
    const std::size_t to = grapheme::floor_boundary(c.text, b);
    return pos - chars_of(std::string_view(c.text).substr(to, b - to));
}

std::size_t snap_forward(const Ctx& c, std::size_t pos) {
    const std::size_t b = c.view.layout.byte_of_char(c.text, pos);
    const std::size_t to = grapheme::ceil_boundary(c.text, b);
    return pos + chars_of(std::string_view(c.text).substr(b, to - b));
}

std::size_t cluster_left(const Ctx& c, std::size_t pos) {
    const std::size_t b = c.view.layout.byte_of_char(c.text, pos);
    if (b == 0) return 0;
    const std::size_t to = grapheme::prev_boundary(c.text, b);
    return pos - chars_of(std::string_view(c.text).substr(to, b - to));
}

std::size_t cluster_right(const Ctx& c, std::size_t pos) {
    const std::size_t b = c.view.layout.byte_of_char(c.text, pos);
    if (b >= c.text.size()) return pos;
    const std::size_t to = grapheme::next_boundary(c.text, b);
    return pos + chars_of(std::string_view(c.text).substr(b, to - b));
}

// Where Backspace at `pos` starts removing (a letter's last combining mark may go alone).
std::size_t backspace_start(const Ctx& c, std::size_t pos) {
    const std::size_t b = c.view.layout.byte_of_char(c.text, pos);
    const std::size_t from = grapheme::backspace_start(c.text, b);
    return pos - chars_of(std::string_view(c.text).substr(from, b - from));
}

// The cluster boundary nearest to x (from the row's start) for position `pos` found at x: the
// boundary on `pos`'s row whose x is closer.
std::size_t snap_at_x(const Ctx& c, std::size_t pos, float x) {
    const std::size_t lo = snap_back(c, pos);
    if (lo == pos) return pos;
    const std::size_t hi = snap_forward(c, pos);
    const Layout& L = c.view.layout;
    const std::size_t row = L.row_of_char(pos);
    if (L.row_of_char(hi) != row) return lo;
    if (L.row_of_char(lo) != row) return hi;
    const float x_lo = L.x_of_char(c.text, lo, c.view.advance);
    const float x_hi = L.x_of_char(c.text, hi, c.view.advance);
    return x - x_lo <= x_hi - x ? lo : hi;
}

std::size_t word_left(const Ctx& c, std::size_t pos) {
    std::size_t b = c.view.layout.byte_of_char(c.text, pos);
    std::size_t start = b;
    while (b > 0 && text_layout::char_class(char_before(c.text, b, start)) == 0) b = start;
    if (b > 0) {
        const int cls = text_layout::char_class(char_before(c.text, b, start));
        while (b > 0 && text_layout::char_class(char_before(c.text, b, start)) == cls) b = start;
    }
    return snap_back(c, c.view.layout.char_of_byte(c.text, b));
}

std::size_t word_right(const Ctx& c, std::size_t pos) {
    std::size_t b = c.view.layout.byte_of_char(c.text, pos);
    const std::string_view t = c.text;
    auto cls_at = [&](std::size_t at, std::size_t& next) {
        next = at;
        return text_layout::char_class(quillery_core::decode_utf8(t, next));
    };
    std::size_t next = b;
    if (b < t.size()) {
        const int cls = cls_at(b, next);
        if (cls != 0)
            while (b < t.size() && cls_at(b, next) == cls) b = next;
    }
    while (b < t.size() && cls_at(b, next) == 0) b = next;
    return snap_forward(c, c.view.layout.char_of_byte(c.text, b));
}

// The run of characters of one class around `pos` (the one after it, else the one before).
std::pair<std::size_t, std::size_t> word_at(const Ctx& c, std::size_t pos) {
    const std::string_view t = c.text;
    const std::size_t b = c.view.layout.byte_of_char(t, pos);
    std::size_t probe = b;
    std::size_t start = b;
    int cls;
    if (b < t.size() && t[b] != '\n') {
        cls = text_layout::char_class(quillery_core::decode_utf8(t, probe));
    } else if (b > 0 && t[b - 1] != '\n') {
        cls = text_layout::char_class(char_before(t, b, start));
    } else {
        return {pos, pos};
    }
    std::size_t lo = b;
    while (lo > 0 && t[lo - 1] != '\n' && text_layout::char_class(char_before(t, lo, start)) == cls) lo = start;
    std::size_t hi = b;
    std::size_t next = hi;
    while (hi < t.size() && t[hi] != '\n') {
        next = hi;
        if (text_layout::char_class(quillery_core::decode_utf8(t, next)) != cls) break;
        hi = next;
    }
    return {snap_back(c, c.view.layout.char_of_byte(t, lo)), snap_forward(c, c.view.layout.char_of_byte(t, hi))};
}

void move_to(View& v, std::size_t pos, bool extend, bool keep_x = false) {
    v.caret = pos;
    if (!extend) v.anchor = pos;
    if (!keep_x) v.preferred_x = -1;
    v.reveal_caret = true;
}

bool command_held(const ImGuiIO& io) { return io.ConfigMacOSXBehaviors ? io.KeySuper : io.KeyCtrl; }

// Pasted text as the buffer takes it: line ends as line feeds, and well-formed (the clipboard
// may hold any bytes, and a note that is not UTF-8 can not be saved).
std::string normalise_pasted(const char* clip) {
    const std::string valid = quillery_core::valid_utf8(clip);
    std::string out;
    for (const char* p = valid.c_str(); *p; ++p) {
        if (*p == '\r') {
            if (p[1] != '\n') out.push_back('\n');
            continue;
        }
        out.push_back(*p);
    }
    return out;
}

void handle_keys(Ctx& c, const ImGuiIO& io) {
    View& v = c.view;
    const Layout& L = v.layout;
    const bool cmd = command_held(io);
    const bool shift = io.KeyShift;
    const bool alt = io.KeyAlt;
    const std::size_t n = text_chars(c);
    auto pressed = [](ImGuiKey k) { return ImGui::IsKeyPressedMap(k, true); };
    auto vertical = [&](std::ptrdiff_t rows) {
        const std::size_t row = L.row_of_char(v.caret);
        if (v.preferred_x < 0) v.preferred_x = L.x_of_char(c.text, v.caret, v.advance);
        const std::ptrdiff_t target = static_cast<std::ptrdiff_t>(row) + rows;
        std::size_t pos;
        if (target < 0) pos = 0;
        else if (static_cast<std::size_t>(target) >= L.row_count()) pos = n;
        else pos = snap_at_x(c, L.char_at_x(c.text, static_cast<std::size_t>(target), v.preferred_x, v.advance), v.preferred_x);
        move_to(v, pos, shift, true);
        c.history.open = History::Group::None;
    };

    if (pressed(ImGuiKey_LeftArrow)) {
        std::size_t pos;
        if (!shift && v.anchor != v.caret && !cmd) pos = sel_start(v);
        else pos = cmd ? word_left(c, v.caret) : cluster_left(c, v.caret);
        move_to(v, pos, shift);
        c.history.open = History::Group::None;
    } else if (pressed(ImGuiKey_RightArrow)) {
        std::size_t pos;
        if (!shift && v.anchor != v.caret && !cmd) pos = sel_end(v);
        else pos = cmd ? word_right(c, v.caret) : cluster_right(c, v.caret);
        move_to(v, pos, shift);
        c.history.open = History::Group::None;
    } else if (pressed(ImGuiKey_UpArrow)) {
        vertical(-1);
    } else if (pressed(ImGuiKey_DownArrow)) {
        vertical(1);
    } else if (pressed(ImGuiKey_PageUp)) {
        vertical(-static_cast<std::ptrdiff_t>(std::max<std::size_t>(1, v.visible_rows - 1)));
    } else if (pressed(ImGuiKey_PageDown)) {
        vertical(static_cast<std::ptrdiff_t>(std::max<std::size_t>(1, v.visible_rows - 1)));
    } else if (pressed(ImGuiKey_Home)) {
        move_to(v, cmd ? 0 : snap_forward(c, L.row(L.row_of_char(v.caret)).char_start), shift);
        c.history.open = History::Group::None;
    } else if (pressed(ImGuiKey_End)) {
        std::size_t pos = n;
        if (!cmd) {
            const text_layout::RowRef r = L.row(L.row_of_char(v.caret));
            const bool wrapped = r.row + 1 < L.line(r.line).rows();
            pos = snap_back(c, wrapped && r.char_end > r.char_start ? r.char_end - 1 : r.char_end);
        }
        move_to(v, pos, shift);
        c.history.open = History::Group::None;
    } else if (pressed(ImGuiKey_Backspace)) {
        if (v.anchor != v.caret) replace_selection(c, "", History::Group::None);
        else if (snap_back(c, v.caret) != v.caret) {
            // A caret set inside a cluster from outside: the whole cluster goes, not a piece of it.
            edit(c, snap_back(c, v.caret), snap_forward(c, v.caret), "", History::Group::None);
        } else if (v.caret > 0) {
            const std::size_t from = cmd ? word_left(c, v.caret) : backspace_start(c, v.caret);
            edit(c, from, v.caret, "", cmd ? History::Group::None : History::Group::Backspace);
        }
    } else if (pressed(ImGuiKey_Delete)) {
        if (v.anchor != v.caret) replace_selection(c, "", History::Group::None);
        else if (v.caret < n) {
            const std::size_t from = snap_back(c, v.caret);
            const std::size_t to = cmd ? word_right(c, v.caret) : cluster_right(c, v.caret);
            edit(c, from, to, "", cmd || from != v.caret ? History::Group::None : History::Group::Delete);
        }
    } else if (pressed(ImGuiKey_Enter) || pressed(ImGuiKey_KeyPadEnter)) {
        replace_selection(c, "\n", History::Group::None);
    } else if (pressed(ImGuiKey_Tab) && !cmd && !alt && !shift) {
        replace_selection(c, "\t", History::Group::Typing);
    } else if (cmd && !alt && ImGui::IsKeyPressedMap(ImGuiKey_A, false)) {
        v.anchor = 0;
        v.caret = n;
        v.preferred_x = -1;
    } else if (cmd && !alt && (ImGui::IsKeyPressedMap(ImGuiKey_C, false) || ImGui::IsKeyPressedMap(ImGuiKey_X, false))) {
        if (v.anchor != v.caret) {
            const std::size_t b0 = L.byte_of_char(c.text, sel_start(v));
            const std::size_t b1 = L.byte_of_char(c.text, sel_end(v));
            ImGui::SetClipboardText(c.text.substr(b0, b1 - b0).c_str());
            if (ImGui::IsKeyPressedMap(ImGuiKey_X, false)) replace_selection(c, "", History::Group::None);
        }
    } else if (cmd && !alt && ImGui::IsKeyPressedMap(ImGuiKey_V, true)) {
        if (const char* clip = ImGui::GetClipboardText()) {
            const std::string pasted = normalise_pasted(clip);
            if (!pasted.empty() || v.anchor != v.caret) replace_selection(c, pasted, History::Group::None);
        }
    } else if (cmd && !alt && ImGui::IsKeyPressedMap(ImGuiKey_Z, true)) {
        undo(c, shift);
    } else if (cmd && !alt && ImGui::IsKeyPressedMap(ImGuiKey_Y, true)) {
        undo(c, true);
    }

    // Typed text. Control characters come as keys (handled above); with the command modifier
    // held the characters belong to shortcuts.
    ImGuiIO& mio = ImGui::GetIO();
    if (!mio.InputQueueCharacters.empty()) {
        if (!(cmd && !alt)) {
            std::string typed;
            for (ImWchar w : mio.InputQueueCharacters) {
                const char32_t ch = static_cast<char32_t>(w);
                if (ch == '\n') typed.push_back('\n');
                else if (ch == '\t' && ch < 0x20) typed.push_back('\t');
                else if (ch >= 0x20 && ch != 0x7F && !(ch >= 0xD800 && ch <= 0xDFFF) && ch <= 0x10FFFF)
                    quillery_core::append_utf8(typed, ch);
            }
            if (!typed.empty()) replace_selection(c, typed, History::Group::Typing);
        }
        mio.InputQueueCharacters.resize(0);
    }
}

// Takes in what someone else changed in the text since the last frame: the differing middle
// becomes one undoable step, and the caret and selection keep their place in the text around it.
void take_outside_change(Ctx& c) {
    View& v = c.view;
    const std::string& a = c.history.seen;
    const std::string& b = c.text;
    std::size_t prefix = 0;
    const std::size_t limit = std::min(a.size(), b.size());
    {
        auto mm = std::mismatch(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(limit), b.begin());
        prefix = static_cast<std::size_t>(mm.first - a.begin());
    }
    auto continuation = [](const std::string& s, std::size_t i) {
        return i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80;
    };
    while (prefix > 0 && (continuation(a, prefix) || continuation(b, prefix))) --prefix;
    std::size_t suffix = 0;
    while (suffix < limit - prefix && a[a.size() - 1 - suffix] == b[b.size() - 1 - suffix]) ++suffix;
    while (suffix > 0 && (continuation(a, a.size() - suffix) || continuation(b, b.size() - suffix))) --suffix;
    const std::size_t old_end = a.size() - suffix;
    const std::size_t new_end = b.size() - suffix;
    const bool layout_current = v.layout_revision == c.history.revision && v.layout.complete();
    const std::size_t at = layout_current ? v.layout.char_of_byte(a, prefix) : quillery_core::char_count(std::string_view(a).substr(0, prefix));
    Edit e;
    e.at = at;
    e.removed = a.substr(prefix, old_end - prefix);
    e.inserted = b.substr(prefix, new_end - prefix);
    e.anchor_before = v.anchor;
    e.caret_before = v.caret;
    const std::size_t removed_chars = chars_of(e.removed);
    const std::size_t inserted_chars = chars_of(e.inserted);
    auto shift = [&](std::size_t p) {
        if (p <= at) return p;
        if (p >= at + removed_chars) return p - removed_chars + inserted_chars;
        return at + inserted_chars;
    };
    // A selection set since the last draw is already in the new text's positions.
    if (!v.selection_set) {
        v.anchor = shift(v.anchor);
        v.caret = shift(v.caret);
    }
    e.anchor_after = v.anchor;
    e.caret_after = v.caret;
    c.history.undo.push_back(std::move(e));
    if (c.history.undo.size() > History::kMaxSteps) c.history.undo.erase(c.history.undo.begin());
    c.history.redo.clear();
    c.history.open = History::Group::None;
    if (layout_current) v.layout.splice(b, prefix, old_end - prefix, new_end - prefix, v.advance);
    c.history.seen = b;
    ++c.history.revision;
    c.history.last_change = {c.history.revision, prefix, old_end - prefix, new_end - prefix};
    if (layout_current) v.layout_revision = c.history.revision;
}

void load_advances(View& view, const ImFont* font) {
    // Glyphs added on demand change widths.
    const std::uint64_t generation = fonts::glyph_generation(*font->ContainerAtlas);
    if (view.advance_font == font && view.advance_generation == generation) return;
    const text_layout::GlyphAdvance before = std::move(view.advance);
    view.advance.table.assign(font->IndexAdvanceX.Data, font->IndexAdvanceX.Data + font->IndexAdvanceX.Size);
    view.advance.high = fonts::stand_in_advances(font);
    view.advance.fallback = font->FallbackAdvanceX;
    view.advance.max_codepoint = IM_UNICODE_CODEPOINT_MAX;
    const bool same_widths = view.advance_font == font && before.fallback == view.advance.fallback &&
                             before.max_codepoint == view.advance.max_codepoint && before.table == view.advance.table &&
                             before.high == view.advance.high;
    view.advance_font = font;
    view.advance_generation = generation;
    // New glyphs whose widths are those the layout already used leave it as it is.
    if (!same_widths) view.layout_font = nullptr;  // widths changed: lay out again
}

// Takes in the text as its owner hands it over: the first time, a copy to compare later frames
// with; after that, what someone else changed since the last frame. The whole text is compared only
// when its owner may have changed it (`version`, see Options::text_version).
void take_in_text(Ctx& c, std::uint64_t version) {
    History& history = c.history;
    if (!history.started) {
        history.started = true;
        history.seen = quillery_core::copy_text(c.text, quillery_core::typing_room(c.text));
        ++history.revision;
    }
    const bool same_version = version != 0 && version == history.seen_version;
    if (history.seen.size() != c.text.size() || (!same_version && history.seen != c.text)) take_outside_change(c);
    history.seen_version = version;
}

// Opens the widget's child window of `size` (0: the available room), at least a row high.
ImGuiWindow* begin_child(const char* id, const Options& options, float line_h) {
    ImVec2 size = options.size;
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    if (size.x <= 0) size.x = avail.x;
    if (size.y <= 0) size.y = avail.y;
    size.x = std::max(size.x, 40.0f);
    size.y = std::max(size.y, line_h + 2 * options.padding.y);
    ImGui::PushStyleColor(ImGuiCol_ChildBg, theme::SUNKEN);
    ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, theme::widget_visuals(theme::WidgetState::Inactive).rounding);
    ImGui::PushStyleVar(ImGuiStyleVar_ChildBorderSize, 0);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::BeginChild(id, size, false,
                      ImGuiWindowFlags_AlwaysVerticalScrollbar | ImGuiWindowFlags_NoNav | ImGuiWindowFlags_NoMove);
    ImGui::PopStyleVar(3);
    ImGui::PopStyleColor();
    return ImGui::GetCurrentWindow();
}

// Where the rows go this frame.
struct Geometry {
    ImVec2 origin;  // the first row's left edge
    float line_h = 0;
    float font_size = 0;
    ImRect frame;  // the whole widget
};

// Brings the layout up to date with the text and the width, laying out more of one made in steps
// when this frame may need it.
void lay_out(Ctx& c, ImGuiWindow* win, const ImFont* font, const Options& options, float line_h, bool selection_set) {
    View& view = c.view;
    const float wrap_width = std::max(1.0f, win->InnerRect.GetWidth() - 2 * options.padding.x);
    relayout_if_needed(view, c.history.revision, c.text, wrap_width, font);
    if (!view.layout.complete()) {
        const float scroll_bottom = win->Scroll.y + win->InnerRect.GetHeight();
        continue_layout(view, c.text, font, needs_whole_layout(view, selection_set, ImGui::GetIO(), scroll_bottom, line_h));
        if (!view.layout.complete())
            if (viewport::Viewport* port = viewport::of()) port->request_redraw();
    }
    view.anchor = std::min(view.anchor, view.layout.char_count());
    view.caret = std::min(view.caret, view.layout.char_count());
}

// The item that scrolls: as tall as all rows (those not laid out yet counted at the rate of those
// that are).
void add_content_item(const Ctx& c, ImGuiWindow* win, ImGuiID wid, const Geometry& geo, const Options& options) {
    const Layout& L = c.view.layout;
    double rows = static_cast<double>(L.row_count());
    if (!L.complete() && L.byte_count() > 0)
        rows += static_cast<double>(c.text.size() - L.byte_count()) * rows / static_cast<double>(L.byte_count());
    const float content_h = static_cast<float>(rows) * geo.line_h + 2 * options.padding.y;
    const ImRect content(win->DC.CursorPos,
                         ImVec2(win->DC.CursorPos.x + win->InnerRect.GetWidth(),
                                win->DC.CursorPos.y + std::max(content_h, win->InnerRect.GetHeight())));
    ImGui::ItemSize(content.GetSize());
    ImGui::ItemAdd(content, wid, nullptr, ImGuiItemFlags_NoNav);
}

// Whether the widget has the keyboard after this frame's clicks and focus requests; takes the
// toolkit's active id (and the keys it would otherwise navigate with) while it does.
bool update_focus(View& view, ImGuiWindow* win, ImGuiID wid, const ImRect& frame, bool clicked, bool tab_inserts) {
    ImGuiContext& g = *ImGui::GetCurrentContext();
    const ImGuiIO& io = g.IO;
    // Ours while we hold the active id; using our own scrollbar keeps it.
    const ImGuiID scrollbar = ImGui::GetWindowScrollbarID(win, ImGuiAxis_Y);
    bool focused = g.ActiveId == wid ||
                   (view.focused && (g.ActiveId == scrollbar || (g.ActiveId == 0 && g.ActiveIdPreviousFrame == scrollbar)));
    // A click anywhere else takes the keyboard away, as it does from the toolkit's own fields
    // (the toolkit itself leaves an active item alone when the click lands on empty space).
    // A focus asked for in an earlier frame and still to be taken is dropped too: the user's
    // click wins (one asked for in this frame came from that click).
    if (io.MouseClicked[0] && !frame.Contains(io.MouseClickedPos[0])) {
        if (view.focus_request_frame < ImGui::GetFrameCount()) view.focus_request = false;
        if (focused && g.ActiveId == wid) ImGui::ClearActiveID();
        focused = false;
    }
    // A request takes effect in the frame after it was made, so a key that moved the focus
    // here is never also typed here.
    // An editor that was not on screen in the frame before (it has just appeared: the window
    // started, a note opened over the placeholder) takes it at once; no key was meant for it.
    const int frame_now = ImGui::GetFrameCount();
    const bool appeared = view.drawn_frame < frame_now - 1;
    view.drawn_frame = frame_now;
    const bool focus_due = view.focus_request && (appeared || frame_now > view.focus_request_frame);
    if (focus_due || clicked) {
        focused = true;
        view.focus_request = false;
    }
    if (focused && g.ActiveId != wid) {
        ImGui::SetActiveID(wid, win);
        ImGui::SetFocusID(wid, win);
        ImGui::FocusWindow(win);
    }
    view.focused = focused;
    if (focused) {
        ImGui::KeepAliveID(wid);
        g.ActiveIdUsingNavDirMask |= (1 << ImGuiDir_Left) | (1 << ImGuiDir_Right) | (1 << ImGuiDir_Up) | (1 << ImGuiDir_Down);
        g.ActiveIdUsingKeyInputMask |= (static_cast<ImU64>(1) << ImGuiKey_Home) | (static_cast<ImU64>(1) << ImGuiKey_End) |
                                       (static_cast<ImU64>(1) << ImGuiKey_PageUp) |
                                       (static_cast<ImU64>(1) << ImGuiKey_PageDown);
        if (tab_inserts) g.ActiveIdUsingKeyInputMask |= static_cast<ImU64>(1) << ImGuiKey_Tab;
        g.WantTextInputNextFrame = 1;
        // Like the toolkit's own fields: other items stay clickable while the button is up.
        g.ActiveIdAllowOverlap = !io.MouseDown[0] || io.MouseClicked[0];
    }
    return focused;
}

// The character position under screen point `p` (on a cluster boundary).
std::size_t hit(const Ctx& c, const Geometry& geo, ImVec2 p) {
    const Layout& L = c.view.layout;
    const float ry = (p.y - geo.origin.y) / geo.line_h;
    if (ry < 0) return 0;
    const std::size_t row = static_cast<std::size_t>(ry);
    if (row >= L.row_count()) return L.char_count();
    return snap_at_x(c, L.char_at_x(c.text, row, p.x - geo.origin.x, c.view.advance), p.x - geo.origin.x);
}

// A click places the caret (a double click selects a word, Shift extends); a drag extends the
// selection (by words after a double click), scrolling when it leaves the rows.
void handle_mouse(Ctx& c, ImGuiWindow* win, const Geometry& geo, bool clicked, bool focused) {
    View& view = c.view;
    const ImGuiIO& io = ImGui::GetIO();
    if (clicked) {
        const std::size_t pos = hit(c, geo, io.MousePos);
        c.history.open = History::Group::None;
        if (io.MouseDoubleClicked[0]) {
            auto [a, b] = word_at(c, pos);
            view.anchor = a;
            view.caret = b;
            view.word_drag = true;
            view.word_anchor_start = a;
            view.word_anchor_end = b;
        } else {
            move_to(view, pos, io.KeyShift);
            view.word_drag = false;
        }
        view.preferred_x = -1;
        view.dragging = true;
    } else if (view.dragging && io.MouseDown[0] && focused) {
        const ImVec2 p = io.MousePos;
        if (p.y < win->InnerRect.Min.y) ImGui::SetScrollY(std::max(0.0f, win->Scroll.y - geo.line_h));
        if (p.y > win->InnerRect.Max.y) ImGui::SetScrollY(std::min(win->ScrollMax.y, win->Scroll.y + geo.line_h));
        const std::size_t pos = hit(c, geo, p);
        if (view.word_drag) {
            auto [a, b] = word_at(c, pos);
            if (pos < view.word_anchor_start) {
                view.anchor = view.word_anchor_end;
                view.caret = a;
            } else {
                view.anchor = view.word_anchor_start;
                view.caret = std::max(b, view.word_anchor_end);
            }
        } else {
            view.caret = pos;
        }
    }
    if (!io.MouseDown[0]) view.dragging = false;
}

// Scrolls the caret's row into view (to the middle when asked), applied at the next frame.
void scroll_to_caret(View& view, ImGuiWindow* win, float caret_y, float line_h, const Options& options) {
    if (view.center_caret) {
        ImGui::SetScrollY(std::max(0.0f, caret_y + options.padding.y - win->InnerRect.GetHeight() * 0.5f));
    } else if (view.reveal_caret) {
        const float top = win->Scroll.y;
        const float visible = win->InnerRect.GetHeight();
        if (caret_y + options.padding.y < top) ImGui::SetScrollY(caret_y);
        else if (caret_y + line_h + 2 * options.padding.y > top + visible)
            ImGui::SetScrollY(caret_y + line_h + 2 * options.padding.y - visible);
    }
    view.center_caret = false;
    view.reveal_caret = false;
}

// Draws the rows in view, with the selection behind them.
void draw_rows(const Ctx& c, ImGuiWindow* win, ImFont* font, const Geometry& geo) {
    const View& view = c.view;
    const Layout& L = view.layout;
    ImDrawList* draw = win->DrawList;
    const float line_h = geo.line_h;
    const ImVec2 origin = geo.origin;
    const std::size_t first =
        static_cast<std::size_t>(std::max(0.0f, std::floor((win->InnerRect.Min.y - origin.y) / line_h)));
    const std::size_t last = std::min(
        L.row_count(), static_cast<std::size_t>(std::max(0.0f, std::ceil((win->InnerRect.Max.y - origin.y) / line_h))) + 1);
    const std::size_t s0 = sel_start(view), s1 = sel_end(view);
    for (std::size_t r = first; r < last; ++r) {
        const text_layout::RowRef row = L.row(r);
        const float y = origin.y + static_cast<float>(r) * line_h;
        const float text_y = y + std::floor((line_h - geo.font_size) * 0.5f);
        if (s0 != s1 && s0 <= row.char_end && s1 >= row.char_start) {
            // x of the selection's ends on this row, by walking the row once.
            float x = 0, xa = -1, xb = -1;
            std::size_t pos = row.byte_start;
            for (std::size_t ch = row.char_start;; ++ch) {
                if (ch == s0) xa = x;
                if (ch == s1) xb = x;
                if (pos >= row.byte_end) break;
                x += view.advance(quillery_core::decode_utf8(c.text, pos));
            }
            if (xa < 0) xa = 0;
            // A selection that runs on past the row's end shows a little of the line break.
            if (xb < 0 || (s1 > row.char_end)) xb = x + (row.row + 1 == L.line(row.line).rows() ? geo.font_size * 0.4f : 0);
            if (xb > xa)
                draw->AddRectFilled(ImVec2(origin.x + xa, y), ImVec2(origin.x + xb, y + line_h), theme::SELECTION_FILL);
        }
        if (row.byte_end > row.byte_start)
            draw->AddText(font, geo.font_size, ImVec2(origin.x, text_y), theme::TEXT, c.text.data() + row.byte_start,
                          c.text.data() + row.byte_end);
    }
}

}  // namespace

Result draw(const char* id, std::string& text, View& view, History& history, const Options& options) {
    Result out;
    const ImGuiIO& io = ImGui::GetIO();
    ImFont* font = options.font ? options.font : ImGui::GetFont();
    Geometry geo;
    geo.font_size = font->FontSize;
    geo.line_h = std::floor(geo.font_size * 1.35f + 0.5f);
    load_advances(view, font);

    Ctx c{text, view, history};
    take_in_text(c, options.text_version);
    const bool selection_set = std::exchange(view.selection_set, false);

    ImGuiWindow* win = begin_child(id, options, geo.line_h);
    geo.frame = ImRect(win->Pos, ImVec2(win->Pos.x + win->Size.x, win->Pos.y + win->Size.y));
    const ImGuiID wid = win->GetID("##text");
    lay_out(c, win, font, options, geo.line_h, selection_set);
    geo.origin = ImVec2(win->DC.CursorPos.x + options.padding.x, win->DC.CursorPos.y + options.padding.y);
    add_content_item(c, win, wid, geo, options);
    const bool hovered = ImGui::ItemHoverable(win->InnerRect, wid) && win->InnerRect.Contains(io.MousePos);
    if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_TextInput);

    const bool was_focused = view.focused;
    const bool clicked = hovered && io.MouseClicked[0];
    const bool focused = update_focus(view, win, wid, geo.frame, clicked, options.tab_inserts);
    view.visible_rows = std::max<std::size_t>(1, static_cast<std::size_t>(win->InnerRect.GetHeight() / geo.line_h));

    handle_mouse(c, win, geo, clicked, focused);
    if (clicked) {
        out.clicked = true;
        out.command_clicked = command_held(io);
    }
    if (focused) handle_keys(c, io);

    const float caret_y = static_cast<float>(view.layout.row_of_char(view.caret)) * geo.line_h;
    scroll_to_caret(view, win, caret_y, geo.line_h, options);
    draw_rows(c, win, font, geo);
    const float caret_x = view.layout.x_of_char(text, view.caret, view.advance);
    out.caret_screen = ImVec2(geo.origin.x + caret_x, geo.origin.y + caret_y + geo.line_h);
    out.caret_visible = out.caret_screen.y > win->InnerRect.Min.y && out.caret_screen.y - geo.line_h < win->InnerRect.Max.y;
    if (focused && out.caret_visible) {
        const float cx = std::floor(geo.origin.x + caret_x) + 0.5f;
        win->DrawList->AddLine(ImVec2(cx, geo.origin.y + caret_y + 1), ImVec2(cx, geo.origin.y + caret_y + geo.line_h - 1),
                               theme::ACCENT_LIGHT, 1.5f);
    }
    ImGui::EndChild();

    // The outline by interaction state: at rest, hovered, focused.
    const theme::WidgetState state =
        focused ? theme::WidgetState::Active : (hovered ? theme::WidgetState::Hovered : theme::WidgetState::Inactive);
    const theme::WidgetVisuals& vis = theme::widget_visuals(state);
    ImGui::GetWindowDrawList()->AddRect(geo.frame.Min, geo.frame.Max, vis.outline, vis.rounding, 0, 1.0f);

    out.text_origin = geo.origin;
    out.line_height = geo.line_h;
    out.changed = c.changed;
    out.focused = focused;
    out.gained_focus = focused && !was_focused;
    out.caret = view.caret;
    out.anchor = view.anchor;
    return out;
}

}  // namespace ulvo_quillery::text_editor
