/*
 * Turns Markdown text into ImGui drawing in two stages: lay_out converts one parsed line into a
 * Layout of text pieces, shapes and links, and draw replays that Layout at a screen position.
 * show_markdown_preview keeps layouts in the PreviewCache of its PreviewState, while
 * render_inline_with lays out its line afresh per call. Pictures take a side path: preview_image
 * queues a decode, a later call uploads the result, and the block showing the picture is laid out
 * again when its state changes. Within a frame, outdated titles are refreshed first, then heights
 * are settled, then the visible blocks are drawn.
 */
#include "markdown_render.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <exception>
#include <functional>
#include <system_error>
#include <unordered_map>

#include <imgui.h>

#include "fonts.hpp"
#include "image_decode.hpp"
#include "items.hpp"
#include "preview_blocks.hpp"
#include "preview_images.hpp"
#include "quillery_core/links.hpp"
#include "quillery_core/text.hpp"
#include "quillery_editor/highlight.hpp"
#include "theme.hpp"

namespace ulvo_quillery::markdown_render {

namespace fs = std::filesystem;
namespace hl = quillery_editor::highlight;
using hl::InlineSegment;
using hl::PreviewLine;

namespace {

constexpr ImU32 kCodeString = theme::rgb(0x38BDF8);
// Used for inline code runs as well as for keywords in code blocks.
constexpr ImU32 kCodeKeyword = theme::rgb(0xC4B5FD);
constexpr float kCodeSize = 12;

// ---- Laid-out blocks -----------------------------------------------------------------------
// A block is laid out once for a width into plain drawing commands relative to its top-left
// corner; a frame then only replays the commands of the blocks in view.

struct Piece {
    ImVec2 pos;
    float width = 0;
    float height = 0;
    ImFont* font = nullptr;
    ImU32 color = 0;
    ImU32 background = 0;  // 0: none
    // Offsets rather than pointers, because the text buffer may move as later runs are appended to
    // it.
    std::uint32_t begin = 0, end = 0;  // bytes of Layout::text
    int link = -1;                     // index into Layout::links
};

struct Shape {
    enum class Kind { Fill, Stroke, Line } kind;
    // Opposite corners for Fill and Stroke, the two end points for Line, which ignores rounding
    // and flags.
    ImVec2 a, b;
    ImU32 color;
    float rounding = 0;
    ImDrawFlags flags = 0;
};

struct Layout {
    float advance = 0;  // height plus the space before the next block
    std::string text;
    std::vector<Piece> pieces;
    std::vector<Shape> shapes;
    // Targets of the clickable pieces. A link broken over several rows has several pieces sharing
    // one index.
    std::vector<std::string> links;
    // An image line: what it showed when laid out, to notice when that changes.
    ImTextureID image = nullptr;
    ImVec2 image_pos, image_size;
    PreviewPicture::State image_state = PreviewPicture::State::Missing;
};

// What laying out needs from the frame: sizes, fonts, and the two lookups.
struct Env {
    float width = 0;
    ImVec2 spacing;
    float row_height = 0;  // the toolkit's interactive row height
    ImFont* body = nullptr;
    ImFont* bold = nullptr;
    ImFont* italic = nullptr;
    ImFont* bold_italic = nullptr;
    ImFont* mono = nullptr;
    ImFont* mono_italic = nullptr;
    ImFont* small = nullptr;
    // Gives the note id for a wiki title, or nothing when the title does not resolve.
    std::function<std::optional<std::string>(const std::string&)> resolve;
    std::function<PreviewPicture(std::string_view)> image;
};

// Fills in sizes and fonts but leaves both lookups empty. The caller must set resolve before
// laying out text that may hold a wiki link, and image before laying out an image line, since
// calling an empty std::function throws.
Env base_env(float width) {
    Env env;
    env.width = width;
    env.spacing = ImGui::GetStyle().ItemSpacing;
    env.row_height = ImGui::GetFrameHeight();
    const float body = theme::text_style_size(theme::TextStyle::Body);
    env.body = fonts::get(fonts::Family::Sans, body);
    env.bold = fonts::get(fonts::Family::Bold, body);
    env.italic = fonts::get(fonts::Family::Oblique, body);
    env.bold_italic = fonts::get(fonts::Family::BoldOblique, body);
    env.mono = fonts::get(fonts::Family::Mono, theme::text_style_size(theme::TextStyle::Monospace));
    env.mono_italic = fonts::get(fonts::Family::MonoOblique, theme::text_style_size(theme::TextStyle::Monospace));
    env.small = fonts::get(fonts::Family::Sans, theme::text_style_size(theme::TextStyle::Small));
    return env;
}

// Left-to-right placement of text runs between two x bounds, breaking rows between words (and
// inside a word longer than a whole row), each row's pieces centred vertically on the row.
class Flow {
public:
    // The right bound is kept at least 1 beyond the left, so a narrow column still has a positive
    // width. row_start_ begins at the current piece count because several flows write into one
    // Layout, and each may move only its own pieces.
    Flow(Layout& out, float left, float right, float top, float first_row_min, float gap)
        : out_(out), left_(left), right_(std::max(right, left + 1)), x_(left), y_(top), min_h_(first_row_min), gap_(gap),
          row_start_(out.pieces.size()) {}

    // Horizontal space inside the row.
    void space(float w) { x_ += w; }

    // One widget's text. `item` runs are separated from what precedes them on the row by the gap.
    void run(std::string_view text, ImFont* font, ImU32 color, ImU32 background = 0, int link = -1, bool item = true) {
        if (item && items_ > 0) x_ += gap_;
        ++items_;
        const auto base = static_cast<std::uint32_t>(out_.text.size());
        out_.text.append(text);
        // Taken after the append, which may have reallocated the buffer. Nothing in the loop below
        // adds text, so the pointer stays valid.
        const char* all = out_.text.data();
        size_t i = base;
        const size_t end = out_.text.size();
        // A run starts a piece of its own. append compares only position and font when it extends
        // a piece, so without this reset a run in the same font would take on the colour,
        // background and link of the run before it.
        open_ = -1;
        while (i < end) {
            if (all[i] == '\n') {
                // The font size serves as the row's height when nothing was placed on it, so blank
                // lines in a code block keep their space.
                new_row(font->FontSize);
                ++i;
                continue;
            }
            // One word and the blanks after it.
            size_t w_end = i;
            while (w_end < end && all[w_end] != ' ' && all[w_end] != '\n') ++w_end;
            // The blanks are handed over with the word but measured apart from it, so they do not
            // count when deciding whether the word fits.
            size_t s_end = w_end;
            while (s_end < end && all[s_end] == ' ') ++s_end;
            place(font, color, background, link, i, w_end, s_end);
            i = s_end;
        }
    }

    // Starts a new row (a line break); an empty row is `empty_height` tall.
    void new_row(float empty_height) {
        close_row(empty_height);
        x_ = left_;
        open_ = -1;
    }

    // Closes the last row; the bottom edge of the content.
    float finish() {
        // A row left empty after a trailing line break adds no height, but a flow that never
        // closed a row still does, so content without any text keeps the minimum height of its
        // first row.
        if (row_start_ < out_.pieces.size() || row_h_ > 0 || first_) close_row(0);
        return y_;
    }

    // The furthest x reached on any row so far, measured from the layout's left edge and including
    // leading space and trailing blanks.
    float widest() const { return widest_; }

private:
    float measure(ImFont* font, size_t b, size_t e) const {
        if (b >= e) return 0;
        const char* t = out_.text.data();
        return font->CalcTextSizeA(font->FontSize, FLT_MAX, 0.0f, t + b, t + e).x;
    }

    // Places one word with its trailing blanks, moving to a new row first if the word alone does
    // not fit. Blanks may hang over the right bound: with a bound of 100 and x at 70, a word 28
    // wide plus a blank of 4 stays on the row and leaves x at 102, so the next word wraps.
    void place(ImFont* font, ImU32 color, ImU32 bg, int link, size_t b, size_t word_end, size_t end) {
        const float fit = measure(font, b, word_end);
        const float full = fit + measure(font, word_end, end);
        if (x_ + fit > right_ && x_ > left_) new_row(font->FontSize);
        if (fit <= right_ - left_) {
            append(font, color, bg, link, b, end, full);
            return;
        }
        // A word wider than the row: cut it where the row ends.
        const char* t = out_.text.data();
        size_t at = b;
        // Each pass either places at least one character or moves to a fresh row, so the loop ends
        // even when a single glyph is wider than the room.
        while (at < end) {
            const float room = right_ - x_;
            const char* cut = font->CalcWordWrapPositionA(1.0f, t + at, t + end, room);
            size_t next = static_cast<size_t>(cut - t);
            // The cut made no progress. On a partly filled row the remedy is a new row; at the
            // left edge there is no more room to gain, so one character is taken regardless of its
            // width.
            if (next <= at) {
                if (x_ > left_) {
                    new_row(font->FontSize);
                    continue;
                }
                next = at;
                // Steps over a whole UTF-8 character, so that a piece does not end inside a
                // multi-byte sequence.
                quillery_core::decode_utf8(out_.text, next);  // at least one character per row
            }
            append(font, color, bg, link, at, next, measure(font, at, next));
            at = next;
            // The row is left open after the last part, so following text continues beside it.
            if (at < end) new_row(font->FontSize);
        }
    }

    void append(ImFont* font, ImU32 color, ImU32 bg, int link, size_t b, size_t e, float w) {
        if (open_ >= 0) {
            Piece& p = out_.pieces[static_cast<size_t>(open_)];
            // Words that follow on directly in the same font extend the open piece, which keeps
            // the number of draw calls and link areas low. The row height needs no update here,
            // because the font is the same.
            if (p.end == b && p.font == font) {
                p.end = static_cast<std::uint32_t>(e);
                p.width += w;
                x_ += w;
                widest_ = std::max(widest_, x_);
                return;
            }
        }
        Piece p;
        // The y is provisional; close_row sets the final one once the height of the whole row is
        // known.
        p.pos = ImVec2(x_, y_);
        p.width = w;
        p.height = font->FontSize;
        p.font = font;
        p.color = color;
        p.background = bg;
        p.begin = static_cast<std::uint32_t>(b);
        p.end = static_cast<std::uint32_t>(e);
        p.link = link;
        out_.pieces.push_back(p);
        open_ = static_cast<int>(out_.pieces.size() - 1);
        row_h_ = std::max(row_h_, p.height);
        x_ += w;
        widest_ = std::max(widest_, x_);
    }

    // Settles the row's height and centres its pieces: in a row 24 high, a piece 14 high moves
    // down by 5. The minimum height applies to the first row alone, and the empty height only when
    // the row holds no pieces.
    void close_row(float empty_height) {
        float h = row_h_;
        if (row_start_ >= out_.pieces.size()) h = std::max(h, empty_height);
        if (first_) h = std::max(h, min_h_);
        for (size_t k = row_start_; k < out_.pieces.size(); ++k) {
            Piece& p = out_.pieces[k];
            p.pos.y = y_ + (h - p.height) * 0.5f;
        }
        y_ += h;
        // Later rows start after these pieces, so a closed row is not moved again.
        row_start_ = out_.pieces.size();
        row_h_ = 0;
        first_ = false;
    }

    Layout& out_;
    float left_, right_, x_, y_, min_h_, gap_;
    float row_h_ = 0;
    float widest_ = 0;
    size_t row_start_;
    bool first_ = true;
    int items_ = 0;
    int open_ = -1;
};

void fill(Layout& out, ImVec2 a, ImVec2 b, ImU32 color, float rounding = 0, ImDrawFlags flags = 0) {
    out.shapes.push_back(Shape{Shape::Kind::Fill, a, b, color, rounding, flags});
}

// A 1-wide line across an area of the given width and height, at its vertical middle.
void rule_area(Layout& out, float y, float width, float height, ImU32 color) {
    const float mid = y + height * 0.5f;
    out.shapes.push_back(Shape{Shape::Kind::Line, ImVec2(0, mid), ImVec2(width, mid), color});
}

// The inline runs of one line into `flow`: plain, bold, code, wiki links (resolved or not) and
// note-id links, muted and italic when dimmed.
void inline_runs(Flow& flow, Layout& out, std::string_view line, bool dim, const Env& env) {
    const ImU32 base = dim ? theme::TEXT_MUTED : theme::TEXT_BRIGHT;
    ImFont* plain = dim ? env.italic : env.body;
    for (const InlineSegment& seg : hl::parse_inline(line)) {
        switch (seg.kind) {
            case InlineSegment::Text: flow.run(seg.text, plain, base); break;
            case InlineSegment::Bold: flow.run(seg.text, dim ? env.bold_italic : env.bold, base); break;
            case InlineSegment::Code: flow.run(seg.text, dim ? env.mono_italic : env.mono, kCodeKeyword, theme::SUNKEN); break;
            case InlineSegment::WikiLink: {
                std::string shown = "[[" + seg.text + "]]";
                if (std::optional<std::string> id = env.resolve(seg.text)) {
                    out.links.push_back(std::move(*id));
                    flow.run(shown, plain, theme::ACCENT, 0, static_cast<int>(out.links.size() - 1));
                } else {
                    // No link index is passed, so this text takes no clicks.
                    flow.run(shown + " (unresolved)", env.italic, theme::WARN);
                }
                break;
            }
            case InlineSegment::NoteLink:
                // The segment's text is used as the note id without a lookup, so the link is
                // clickable whether or not such a note exists.
                out.links.push_back(seg.text);
                flow.run("↗ " + seg.text, plain, theme::ACCENT, 0, static_cast<int>(out.links.size() - 1));
                break;
        }
    }
}

// A wrapped row holding inline runs, starting at `left`; its bottom edge.
float wrapped_inline(Layout& out, std::string_view text, bool dim, float left, float right, float top, const Env& env) {
    Flow flow(out, left, right, top, env.row_height, env.spacing.x);
    inline_runs(flow, out, text, dim, env);
    return flow.finish();
}

// Backgrounds must be drawn beneath what follows, yet their heights are known only after the cells
// are laid out. They are therefore pushed first with zero height and patched later through their
// index; a reference would be invalidated when the shapes vector grows.
void lay_out_table(Layout& out, const PreviewLine::Table& table, const Env& env) {
    const float w = env.width;
    const size_t n = std::max<size_t>(table.header.size(), 1);
    auto column = [&](size_t c, float margin) {
        const float inner = w - 2 * margin;
        // The columns share the inner width equally, less the gaps between them. With a width of
        // 420, margins of 10, two columns and a spacing of 8, each gets (400 - 8) / 2 = 196,
        // giving 10 to 206 and 214 to 410.
        const float cw = std::max((inner - env.spacing.x * static_cast<float>(n - 1)) / static_cast<float>(n), 1.0f);
        const float left = margin + static_cast<float>(c) * (cw + env.spacing.x);
        return std::pair<float, float>(left, left + cw);
    };
    const size_t frame_fill = out.shapes.size();
    fill(out, ImVec2(0, 0), ImVec2(w, 0), theme::SURFACE, 4);

    // Header band.
    const size_t band = out.shapes.size();
    fill(out, ImVec2(0, 0), ImVec2(w, 0), theme::ACCENT_FILL, 4, ImDrawFlags_RoundCornersTop);
    float bottom = 6;
    for (size_t c = 0; c < table.header.size(); ++c) {
        auto [l, r] = column(c, 10);
        Flow flow(out, l, r, 6, 0, env.spacing.x);
        flow.run(table.header[c], env.bold, theme::ACCENT_LIGHT);
        // The tallest header cell sets the height of the band.
        bottom = std::max(bottom, flow.finish());
    }
    float y = bottom + 6;
    out.shapes[band].b.y = y;
    rule_area(out, y, w, 2, theme::ACCENT_DEEP);
    y += 2;

    for (size_t r = 0; r < table.rows.size(); ++r) {
        const bool last = r + 1 == table.rows.size();
        const size_t row_fill = out.shapes.size();
        // Even rows get the panel colour and odd ones the surface colour. The last row rounds its
        // bottom corners by 4 to match the frame.
        fill(out, ImVec2(0, y), ImVec2(w, y), r % 2 == 0 ? theme::PANEL_BG : theme::SURFACE, last ? 4 : 0,
             last ? ImDrawFlags_RoundCornersBottom : 0);
        float row_bottom = y + 5;
        for (size_t c = 0; c < table.rows[r].size(); ++c) {
            auto [l, rr] = column(c, 10);
            // Cells start 5 below the row's top and the tallest one decides its height. A row at
            // 40 whose tallest cell is 22 high has text from 45 to 67 and ends at 72; the
            // separator then moves the next row to 73.
            row_bottom = std::max(row_bottom, wrapped_inline(out, table.rows[r][c], false, l, rr, y + 5, env));
        }
        y = row_bottom + 5;
        out.shapes[row_fill].b.y = y;
        if (!last) {
            rule_area(out, y, w, 1, theme::BORDER);
            y += 1;
        }
    }
    out.shapes[frame_fill].b.y = y;
    // Pushed last, so the outline lies over the row backgrounds, which reach the table's edges.
    out.shapes.push_back(Shape{Shape::Kind::Stroke, ImVec2(0, 0), ImVec2(w, y), theme::BORDER_STRONG, 4});
    out.advance = y + env.spacing.y + 8;
}

// Lays out one parsed line from y 0 downwards and sets out.advance, its height with the space
// after it. The preview stacks blocks by that value alone, so each branch has to set it.
Layout lay_out(const PreviewLine& line, const Env& env) {
    Layout out;
    const float w = env.width;
    const float sy = env.spacing.y;
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, PreviewLine::CodeBlock>) {
                // Becomes shapes[0], whose far corner is set below once the code has been
                // measured.
                fill(out, ImVec2(0, 0), ImVec2(0, 0), theme::SUNKEN, 4);
                Flow flow(out, 8, w - 8, 8, 0, 0);
                for (const hl::FenceToken& t : hl::highlight_fence(v.language, v.code)) {
                    const ImU32 color = t.kind == hl::TokenKind::Comment   ? theme::TEXT_MUTED
                                        : t.kind == hl::TokenKind::Str     ? kCodeString
                                        : t.kind == hl::TokenKind::Keyword ? kCodeKeyword
                                                                           : theme::TEXT_BRIGHT;
                    // Tokens are parts of one text, so they are passed as non-items with no gap
                    // between them; otherwise highlighting would shift the code.
                    flow.run(t.text, fonts::get(fonts::Family::Mono, kCodeSize), color, 0, -1, false);
                }
                const float bottom = flow.finish() + 8;
                // The box hugs its longest row instead of filling the width: a row reaching x 100
                // in a width of 400 gives a box 108 wide. It is at least 16 wide unless the view
                // itself is narrower.
                out.shapes[0].b = ImVec2(std::min(std::max(flow.widest() + 8, 16.0f), w), bottom);
                out.advance = bottom + sy + 4;
            } else if constexpr (std::is_same_v<T, PreviewLine::Heading>) {
                const float size = v.level == 1 ? 22 : v.level == 2 ? 18 : 15;
                Flow flow(out, 0, w, 0, 0, 0);
                flow.run(v.text, fonts::get(fonts::Family::Bold, size), v.level == 1 ? theme::ACCENT_LIGHT : theme::TEXT_BRIGHT);
                out.advance = flow.finish() + sy + 2;
            } else if constexpr (std::is_same_v<T, PreviewLine::Bullet> || std::is_same_v<T, PreviewLine::Numbered>) {
                std::string marker = "•";
                if constexpr (std::is_same_v<T, PreviewLine::Numbered>) marker = std::to_string(v.number) + ".";
                Flow lead(out, 0, w, 0, env.row_height, env.spacing.x);
                lead.space(static_cast<float>(v.indent) * 16);
                lead.run(marker, env.body, theme::TEXT_MUTED);
                // The text starts one gap after the marker, and wrapped rows return to that same
                // x. At indent 2 with a marker 6 wide and a spacing of 8, that is 32 + 6 + 8 = 46.
                const float left = lead.widest() + env.spacing.x;
                const float lead_bottom = lead.finish();
                // Marker and text are separate flows with the same minimum height for the first
                // row, which lines them up with each other.
                out.advance = std::max(lead_bottom, wrapped_inline(out, v.text, false, left, w, 0, env)) + sy;
            } else if constexpr (std::is_same_v<T, PreviewLine::Quote>) {
                fill(out, ImVec2(0, 0), ImVec2(3, env.row_height), theme::ACCENT_LIGHT);
                const float left = 3 + env.spacing.x + 8;
                float bottom = env.row_height;
                // A quote without text still takes up one row, the height of its bar.
                if (!quillery_core::trim_whitespace(v.text).empty())
                    bottom = std::max(bottom, wrapped_inline(out, v.text, true, left, w, 0, env));
                out.advance = bottom + sy;
            } else if constexpr (std::is_same_v<T, PreviewLine::Rule>) {
                rule_area(out, 4, w, 8, theme::BORDER);
                out.advance = 4 + 8 + sy + 4;
            } else if constexpr (std::is_same_v<T, PreviewLine::Table>) {
                lay_out_table(out, v, env);
            } else if constexpr (std::is_same_v<T, PreviewLine::Image>) {
                // This lookup may itself queue a decode. The state and texture seen here are
                // stored with the layout, so that show_markdown_preview can tell when they no
                // longer match.
                const PreviewPicture picture = env.image(v.url);
                const viewport::Texture& texture = picture.texture;
                out.image_state = picture.state;
                float y = 0;
                if (texture) {
                    const preview_images::Size size = preview_images::display_size(texture->width, texture->height, w);
                    out.image = texture->id;
                    out.image_pos = ImVec2(0, 0);
                    out.image_size = ImVec2(size.width, size.height);
                    y = size.height + sy;
                    if (!v.alt.empty()) {
                        Flow alt(out, 0, w, y, 0, 0);
                        alt.run(v.alt, env.small, theme::TEXT_MUTED);
                        y = alt.finish() + sy;
                    }
                } else if (picture.state == PreviewPicture::State::Loading) {
                    Flow loading(out, 0, w, 0, 0, 0);
                    loading.run("![" + v.alt + "] (loading)", env.italic, theme::TEXT_MUTED);
                    y = loading.finish() + sy;
                } else {
                    Flow missing(out, 0, w, 0, 0, 0);
                    missing.run("![" + v.alt + "] (missing)", env.italic, theme::WARN);
                    y = missing.finish() + sy;
                }
                out.advance = y + 4;
            } else if constexpr (std::is_same_v<T, PreviewLine::Text>) {
                if (quillery_core::trim_whitespace(v.text).empty()) {
                    // A blank line is a small fixed gap, without the item spacing that other lines
                    // add.
                    out.advance = 6;
                } else {
                    out.advance = wrapped_inline(out, v.text, false, 0, w, 0, env) + sy;
                }
            }
        },
        line.value);
    return out;
}

// Replays a layout at `origin`; a clicked link's target goes to `clicked`.
void draw(const Layout& l, ImVec2 origin, std::optional<std::string>& clicked) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    auto at = [&](ImVec2 p) { return ImVec2(origin.x + p.x, origin.y + p.y); };
    for (const Shape& s : l.shapes) {
        switch (s.kind) {
            case Shape::Kind::Fill: dl->AddRectFilled(at(s.a), at(s.b), s.color, s.rounding, s.flags); break;
            case Shape::Kind::Stroke: dl->AddRect(at(s.a), at(s.b), s.color, s.rounding, s.flags, 1.0f); break;
            case Shape::Kind::Line: dl->AddLine(at(s.a), at(s.b), s.color, 1.0f); break;
        }
    }
    if (l.image)
        dl->AddImage(l.image, at(l.image_pos),
                     at(ImVec2(l.image_pos.x + l.image_size.x, l.image_pos.y + l.image_size.y)));
    const char* text = l.text.data();
    for (size_t i = 0; i < l.pieces.size(); ++i) {
        const Piece& p = l.pieces[i];
        const ImVec2 a = at(p.pos);
        const ImVec2 b(a.x + p.width, a.y + p.height);
        if (p.background) dl->AddRectFilled(a, b, p.background);
        if (p.link >= 0) {
            // Each piece of a wrapped link has its own area, so the hover underline appears only
            // under the part beneath the pointer, while a press on any part gives the same target.
            const items::Press press = items::button_area(items::id_of(static_cast<int>(i)), {a, b});
            if (press.visible) {
                if (press.pressed) clicked = l.links[static_cast<size_t>(p.link)];
                if (press.hovered) {
                    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
                    dl->AddLine(ImVec2(a.x, b.y - 1), ImVec2(b.x, b.y - 1), p.color, 1.0f);
                }
            }
        }
        dl->AddText(p.font, p.font->FontSize, a, p.color, text + p.begin, text + p.end);
    }
}

std::optional<std::string> lookup_title(const quillery_core::Vault& vault, const std::string& title) {
    try {
        return quillery_core::resolve_note_title(vault, title);
    } catch (const std::exception&) {
        return std::nullopt;  // a failing lookup shows the link as unresolved
    }
}

}  // namespace

struct PreviewCache {
    preview_blocks::PreviewBlocks<Layout> blocks;
    // Below any real width, which is at least 1, so the first frame counts as a width change.
    float width = -1;
    // Empty until the first frame, when there are no earlier lookups to compare with.
    std::optional<std::uint64_t> generation;
    std::uint64_t glyphs = 0;  // the atlas's glyph generation the layouts were measured at
    // Holds failed lookups too, so an unresolved title is not looked up again until the index
    // generation changes.
    std::unordered_map<std::string, std::optional<std::string>> titles;
    PreviewStats stats;
    std::vector<std::pair<size_t, ImVec2>> last_drawn;  // block and its screen origin
};


namespace {

// Whether every layout is to be made again: a wiki title resolves differently since the index
// changed (titles are looked up again then), the width changed, or glyphs arrived since the last
// layout (they have their own widths).
bool layouts_outdated(PreviewCache& c, std::uint64_t index_generation, const quillery_core::Vault& vault, float width) {
    // The three checks run to the end even after one has failed, because each also stores its new
    // value. Returning early would leave a stale value behind and cause a second full layout on
    // the next frame.
    bool outdated = false;
    if (c.generation != index_generation) {
        if (c.generation) {
            for (auto& [title, id] : c.titles) {
                ++c.stats.title_lookups;
                std::optional<std::string> now = lookup_title(vault, title);
                // The comparison is with the id and not just with whether one was found, since
                // layouts store the target id. An index change that leaves these titles resolving
                // as before keeps the layouts.
                if (now != id) outdated = true;
                id = std::move(now);
            }
        }
        c.generation = index_generation;
    }
    if (width != c.width) {
        c.width = width;
        outdated = true;
    }
    if (const std::uint64_t glyphs = fonts::glyph_generation(*ImGui::GetIO().Fonts); glyphs != c.glyphs) {
        c.glyphs = glyphs;
        outdated = true;
    }
    return outdated;
}

}  // namespace

std::optional<std::string> show_markdown_preview(PreviewState& state, std::string_view body,
                                                 const quillery_core::Vault& vault, PreviewImageCache& images) {
    return show_markdown_preview(state, body, vault, images, std::nullopt);
}

std::optional<std::string> show_markdown_preview(PreviewState& state, std::string_view body,
                                                 const quillery_core::Vault& vault, PreviewImageCache& images,
                                                 const std::optional<BodyVersion>& version) {
    // Created on first use and kept in the state, so layouts last from frame to frame as long as
    // the caller passes the same PreviewState.
    if (!state.cache) state.cache = std::make_shared<PreviewCache>();
    PreviewCache& c = *state.cache;
    preview_blocks::PreviewBlocks<Layout>& blocks = c.blocks;
    std::optional<std::string> clicked;

    ImGui::BeginChild("##markdown_preview", ImVec2(0, 0), false);
    // Kept positive, because the layout code divides and wraps by this width.
    const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
    ImGuiContext* ctx = ImGui::GetCurrentContext();

    Env env = base_env(width);
    // Answers from the title cache, so a title used many times costs one lookup per index
    // generation. The lambda refers to locals of this frame, so env must not be kept beyond it.
    env.resolve = [&](const std::string& title) -> std::optional<std::string> {
        auto it = c.titles.find(title);
        if (it == c.titles.end()) {
            ++c.stats.title_lookups;
            it = c.titles.emplace(title, lookup_title(vault, title)).first;
        }
        return it->second;
    };
    env.image = [&](std::string_view url) { return preview_image(images, ctx, vault.root, url); };
    const preview_blocks::Metrics metrics{width, env.body->FontSize * 0.5f, env.row_height, env.spacing.y, 6};
    const preview_blocks::PreviewBlocks<Layout>::Measure measure = [&](const PreviewLine& line, Layout& out) {
        out = lay_out(line, env);
        return out.advance;
    };

    // Must come before any layout, since it refreshes the titles that env.resolve hands out below.
    const bool relayout_all = layouts_outdated(c, state.index_generation, vault, width);
    blocks.take(body, version, metrics, std::chrono::steady_clock::now());
    if (relayout_all) blocks.forget_layouts();
    // The edit's blocks, laid out now; the blocks after them move.
    blocks.lay_out_fresh(body, measure);

    const float win_h = ImGui::GetWindowHeight();
    float scroll = ImGui::GetScrollY();
    // A body split in steps: the next slice, and at least as far as the view reaches.
    if (blocks.split_pending()) {
        blocks.split_some(body, metrics, static_cast<double>(scroll + win_h));
        // Parts of the body are still unsplit, so another frame is requested to carry on without
        // waiting for input.
        if (blocks.split_pending())
            if (viewport::Viewport* port = viewport::of()) port->request_redraw();
    }
    const size_t n = blocks.size();
    // Blocks not measured yet, all at once when few, else for a while each frame; as their
    // heights become known, the block at the top of the view stays where it is.
    if (!blocks.typing(std::chrono::steady_clock::now())) {
        const double above = blocks.measure_some(body, measure, blocks.first_at(scroll));
        if (above != 0 && scroll > 0) {
            // Heights above the view changed, so the scroll position moves by the same amount. If
            // the blocks above a scroll of 500 grew by 40 in total, the new position is 540 and
            // the text on screen stays put.
            scroll = static_cast<float>(std::max(0.0, static_cast<double>(scroll) + above));
            ImGui::SetScrollY(scroll);
        }
    }
    // The blocks in view are laid out before they are drawn.
    size_t first_shown = blocks.first_at(scroll);
    {
        double y = blocks.top(first_shown);
        // Adds up heights instead of asking for tops, because laying out a block can change its
        // height and the tops below it are not brought up to date until update_tops.
        for (size_t i = first_shown; i < n && y < static_cast<double>(scroll) + win_h; ++i) {
            blocks.ensure_laid(body, i, measure);
            y += blocks.height(i);
        }
        blocks.update_tops();
    }

    const ImVec2 cursor = ImGui::GetCursorScreenPos();
    // The cursor position still includes the scroll the window began the frame with, since
    // SetScrollY takes effect later. Adding GetScrollY removes it, and screen_y then subtracts the
    // corrected scroll, so the blocks already appear in the right place in this frame.
    const float origin_y = cursor.y + ImGui::GetScrollY();  // the content's top at scroll 0
    const float total = static_cast<float>(blocks.content_height());
    // Drawing through the draw list takes up no space in the window. This item gives the child its
    // full content height, and with it the scroll range.
    if (total > 0) ImGui::Dummy(ImVec2(width, total));
    const double view_top = scroll;
    const double view_bottom = view_top + win_h;
    size_t i = first_shown;
    size_t drawn = 0;
    bool loading = false;
    c.last_drawn.clear();
    // The subtraction is done in double and only the small difference becomes a float. In a very
    // long note a float alone would lose sub-pixel positions; from 8388608 on, its steps are a
    // whole unit.
    auto screen_y = [&](size_t k) { return origin_y + static_cast<float>(blocks.top(k) - view_top); };
    for (; i < n && blocks.top(i) < view_bottom; ++i) {
        blocks.ensure_laid(body, i, measure);
        preview_blocks::Block<Layout>& b = *blocks.held(i);
        // An image in view is looked at again: it may have loaded, failed, changed on disk or
        // left the cache with a vault switch.
        if (const auto* image = std::get_if<PreviewLine::Image>(&b.line.value)) {
            const PreviewPicture picture = preview_image(images, ctx, vault.root, image->url);
            const viewport::Texture& texture = picture.texture;
            const ImTextureID now = texture ? texture->id : nullptr;
            // Without a texture there is no size to compare, and the state check below covers that
            // case.
            const bool same_size =
                !texture || (b.layout.image_size.x ==
                             preview_images::display_size(texture->width, texture->height, width).width);
            if (picture.state == PreviewPicture::State::Loading) loading = true;
            if (now != b.layout.image || picture.state != b.layout.image_state || !same_size) {
                // Laid out again before drawing, so the layout drawn below matches the picture
                // just looked up. A changed height moves the blocks that follow, hence the new
                // tops.
                blocks.lay_out(body, i, measure, true);
                blocks.update_tops();
            }
        }
        const ImVec2 at(cursor.x, screen_y(i));
        // Keeps the piece ids of one block apart from those of the next.
        ImGui::PushID(static_cast<int>(i));
        draw(b.layout, at, clicked);
        c.last_drawn.emplace_back(i, at);
        ImGui::PopID();
        ++drawn;
    }
    c.stats.drawn = drawn;
    // A picture in view is being decoded: look again soon for it.
    if (loading)
        if (viewport::Viewport* port = viewport::of()) port->request_redraw_after(0.05);
    // The loop left i one past the last block drawn, so the range handed over is half-open.
    blocks.trim(first_shown, i);
    ImGui::EndChild();
    return clicked;
}

// For single lines outside the preview. It keeps nothing between calls: the line is parsed and its
// wiki titles are looked up each time, which is why it returns before any of that work when items
// are being skipped.
std::optional<std::string> render_inline_with(std::string_view line, const quillery_core::Vault& vault, bool dim) {
    if (items::skipping()) return std::nullopt;
    const float avail = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
    Env env = base_env(avail);
    env.resolve = [&](const std::string& title) { return lookup_title(vault, title); };
    Layout layout;
    const float bottom = wrapped_inline(layout, line, dim, 0, avail, 0, env);
    std::optional<std::string> clicked;
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    // The line's own text is the id scope, which keeps the links of different lines apart without
    // an index from the caller.
    ImGui::PushID(line.data(), line.data() + line.size());
    draw(layout, origin, clicked);
    ImGui::PopID();
    // The width taken up is that of the furthest piece and not the available width, so a short
    // line reserves only what it covers.
    float right = 0;
    for (const Piece& p : layout.pieces) right = std::max(right, p.pos.x + p.width);
    items::advance(ImVec2(right, bottom));
    return clicked;
}

std::optional<std::string> wiki_link_at_cursor(std::string_view text, std::size_t position,
                                               const quillery_core::Vault& vault) {
    // The cursor is counted in characters while the spans are compared in bytes. The two differ as
    // soon as a multi-byte character stands before the cursor.
    const size_t c = quillery_core::byte_offset_of_char(text, position);
    for (const quillery_core::WikiSpan& span : quillery_core::find_wiki_spans(text))
        if (span.start <= c && c <= span.end) return lookup_title(vault, span.title);
    for (const quillery_core::SchemeSpan& span : quillery_core::find_scheme_spans(text))
        if (span.start <= c && c < span.end) return span.id;
    return std::nullopt;
}

namespace {

// Raw steady clock ticks, comparable only with values in the clock's own duration unit;
// take_decoded converts in_view to that unit before subtracting it.
std::int64_t ticks_now() { return std::chrono::steady_clock::now().time_since_epoch().count(); }

// The job given to DecodeQueue. It works on its arguments alone and leaves the image cache
// untouched; an empty result makes take_decoded record a failure.
std::optional<preview_images::Decoded> decode_picture(const fs::path& path, std::uint32_t max_width,
                                                      const std::atomic<bool>& abandon) {
    std::optional<image_decode::Pixels> pixels = image_decode::load_file(path, {}, image_decode::Fit{max_width, &abandon});
    if (!pixels) return std::nullopt;
    return preview_images::Decoded{std::move(pixels->rgba), pixels->width, pixels->height};
}

// Uploads the pictures the worker finished, then keeps the uploaded ones within the budget.
void take_decoded(PreviewImageCache& images, ImGuiContext* ctx) {
    if (!images.decoder) return;
    std::vector<preview_images::DecodeQueue::Result> done = images.decoder->take();
    // Textures are added only further down, so without new results the budget needs no new check.
    if (done.empty()) return;
    const std::int64_t now = ticks_now();
    for (preview_images::DecodeQueue::Result& r : done) {
        std::optional<viewport::Texture> texture;
        std::size_t bytes = 0;
        if (r.pixels) {
            // Read before the pixels are moved into the image below, which would leave the size
            // unusable.
            bytes = r.pixels->rgba.size();
            const viewport::Image image{static_cast<int>(r.pixels->width), static_cast<int>(r.pixels->height),
                                        std::move(r.pixels->rgba)};
            try {
                texture = viewport::load_texture(ctx, "preview-img-" + r.key, image);
            } catch (const std::exception&) {
                // A texture the renderer cannot make is shown like a picture it cannot decode.
            }
        }
        if (!texture) {
            // Stored with the file's stamp, so the same broken file is not decoded again on each
            // frame, but a changed one is.
            images.failures[r.key] = r.stamp;
            continue;
        }
        images.failures.erase(r.key);
        // Counting the upload as a draw keeps a new picture from looking long unused before it has
        // been shown.
        images.textures[r.key] = PreviewImageCache::Entry{*texture, bytes, now};
    }
    std::vector<preview_images::Held> held;
    held.reserve(images.textures.size());
    for (const auto& [key, entry] : images.textures) held.push_back({key, entry.bytes, entry.last_drawn});
    const auto in_view = std::chrono::duration_cast<std::chrono::steady_clock::duration>(images.in_view).count();
    // The keys to release are worked out from a separate list, so entries can be erased here
    // without disturbing a loop over the map. Draw times later than now minus in_view count as
    // recent.
    for (const std::string& key : preview_images::to_release(std::move(held), images.budget_bytes, now - in_view)) {
        images.textures.erase(key);
        ++images.released;
    }
}

}  // namespace

// Returns what can be shown for a url at this moment without waiting for a decode. It tries the
// held textures first, then a pending request, then a known failure, and only then queues new
// work, so calling it on each frame does not pile up requests. Finished decodes are taken in
// first, which lets a picture appear in the same call.
PreviewPicture preview_image(PreviewImageCache& images, ImGuiContext* ctx, const fs::path& vault_root,
                             std::string_view url) {
    using State = PreviewPicture::State;
    take_decoded(images, ctx);
    const std::optional<fs::path> path = preview_images::resolve_image_path(vault_root, url);
    if (!path) return {};
    const std::string key = preview_images::path_key(*path);
    if (auto it = images.textures.find(key); it != images.textures.end()) {
        // The draw time is what protects a picture in view from being released when the budget is
        // exceeded.
        it->second.last_drawn = ticks_now();
        return {State::Ready, it->second.texture};
    }
    const viewport::Viewport* port = viewport::of(ctx);
    // Without a viewport the limit is worked out for a scale of 1.
    const std::uint32_t max_width = preview_images::texture_width_limit(port ? port->content_scale() : 1.0f);
    if (images.decoder && images.decoder->pending(key)) {
        images.decoder->request(key, *path, max_width, {});  // wanted now: it goes first
        return {State::Loading, nullptr};
    }
    std::error_code ec;
    // The error_code overloads turn a missing or unreadable file into an empty result instead of
    // an exception in the middle of a frame.
    const std::uintmax_t size = fs::file_size(*path, ec);
    if (ec) return {};
    const fs::file_time_type modified = fs::last_write_time(*path, ec);
    if (ec) return {};
    const preview_images::FileStamp stamp{size, modified};
    // Both size and modification time have to match the failed attempt; if either differs, the
    // file is decoded again.
    if (auto it = images.failures.find(key); it != images.failures.end() && it->second == stamp) return {};
    // Made on first need, so a cache that has had no picture to decode holds no decoder.
    if (!images.decoder) images.decoder = std::make_unique<preview_images::DecodeQueue>(decode_picture);
    ++images.decode_attempts;
    images.decoder->request(key, *path, max_width, stamp);
    return {State::Loading, nullptr};
}

PreviewStats preview_stats(const PreviewState& state) {
    if (!state.cache) return PreviewStats{};
    const preview_blocks::PreviewBlocks<Layout>& blocks = state.cache->blocks;
    // A copy, completed with the counters that the blocks keep themselves. Before the first frame
    // there is no cache and the result holds default values.
    PreviewStats stats = state.cache->stats;
    stats.blocks = blocks.size();
    stats.splits = blocks.splits;
    stats.layouts = blocks.layouts;
    stats.estimated = blocks.estimated();
    return stats;
}

// Reports the text of the last drawn frame with its screen rectangles, rebuilt from the stored
// layouts and the origins recorded while drawing.
std::vector<DrawnText> drawn_texts(const PreviewState& state) {
    std::vector<DrawnText> out;
    if (!state.cache) return out;
    const PreviewCache& c = *state.cache;
    for (const auto& [index, origin] : c.last_drawn) {
        const preview_blocks::Block<Layout>* block = c.blocks.held(index);
        // The layout of a block may no longer be held, in which case it contributes no text.
        if (!block) continue;
        const Layout& l = block->layout;
        for (const Piece& p : l.pieces) {
            const std::string_view name = p.font->GetDebugName();
            DrawnText t;
            t.text = l.text.substr(p.begin, p.end - p.begin);
            t.min = ImVec2(origin.x + p.pos.x, origin.y + p.pos.y);
            t.max = ImVec2(t.min.x + p.width, t.min.y + p.height);
            t.color = p.color;
            // The style is read from the prefix of the font's name, so these checks must match the
            // names the fonts are loaded under. A name starting with "qi" counts as both italic
            // and bold, one starting with "qn" as both italic and mono.
            t.italic = name.starts_with("qo") || name.starts_with("qi") || name.starts_with("qn");
            t.bold = name.starts_with("qb") || name.starts_with("qi");
            t.mono = name.starts_with("qm") || name.starts_with("qn");
            t.link = p.link >= 0;
            out.push_back(std::move(t));
        }
    }
    return out;
}

}  // namespace ulvo_quillery::markdown_render
