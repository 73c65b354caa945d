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
    std::uint32_t begin = 0, end = 0;  // bytes of Layout::text
    int link = -1;                     // index into Layout::links
};

struct Shape {
    enum class Kind { Fill, Stroke, Line } kind;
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
    std::vector<std::string> links;
    // An image line: what it showed when laid out, to notice when that changes.
    ImTextureID image = nullptr;
    ImVec2 image_pos, image_size;
    PreviewPicture::State image_state = PreviewPicture::State::Missing;
};

struct Block {
    PreviewLine line;
    Layout layout;
    bool laid = false;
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
    std::function<std::optional<std::string>(const std::string&)> resolve;
    std::function<PreviewPicture(std::string_view)> image;
};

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
        const char* all = out_.text.data();
        size_t i = base;
        const size_t end = out_.text.size();
        open_ = -1;
        while (i < end) {
            if (all[i] == '\n') {
                new_row(font->FontSize);
                ++i;
                continue;
            }
            // One word and the blanks after it.
            size_t w_end = i;
            while (w_end < end && all[w_end] != ' ' && all[w_end] != '\n') ++w_end;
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
        if (row_start_ < out_.pieces.size() || row_h_ > 0 || first_) close_row(0);
        return y_;
    }

    float widest() const { return widest_; }

private:
    float measure(ImFont* font, size_t b, size_t e) const {
        if (b >= e) return 0;
        const char* t = out_.text.data();
        return font->CalcTextSizeA(font->FontSize, FLT_MAX, 0.0f, t + b, t + e).x;
    }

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
        while (at < end) {
            const float room = right_ - x_;
            const char* cut = font->CalcWordWrapPositionA(1.0f, t + at, t + end, room);
            size_t next = static_cast<size_t>(cut - t);
            if (next <= at) {
                if (x_ > left_) {
                    new_row(font->FontSize);
                    continue;
                }
                next = at;
                quillery_core::decode_utf8(out_.text, next);  // at least one character per row
            }
            append(font, color, bg, link, at, next, measure(font, at, next));
            at = next;
            if (at < end) new_row(font->FontSize);
        }
    }

    void append(ImFont* font, ImU32 color, ImU32 bg, int link, size_t b, size_t e, float w) {
        if (open_ >= 0) {
            Piece& p = out_.pieces[static_cast<size_t>(open_)];
            if (p.end == b && p.font == font) {
                p.end = static_cast<std::uint32_t>(e);
                p.width += w;
                x_ += w;
                widest_ = std::max(widest_, x_);
                return;
            }
        }
        Piece p;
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

    void close_row(float empty_height) {
        float h = row_h_;
        if (row_start_ >= out_.pieces.size()) h = std::max(h, empty_height);
        if (first_) h = std::max(h, min_h_);
        for (size_t k = row_start_; k < out_.pieces.size(); ++k) {
            Piece& p = out_.pieces[k];
            p.pos.y = y_ + (h - p.height) * 0.5f;
        }
        y_ += h;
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
                    flow.run(shown + " (unresolved)", env.italic, theme::WARN);
                }
                break;
            }
            case InlineSegment::NoteLink:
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

void lay_out_table(Layout& out, const PreviewLine::Table& table, const Env& env) {
    const float w = env.width;
    const size_t n = std::max<size_t>(table.header.size(), 1);
    auto column = [&](size_t c, float margin) {
        const float inner = w - 2 * margin;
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
        bottom = std::max(bottom, flow.finish());
    }
    float y = bottom + 6;
    out.shapes[band].b.y = y;
    rule_area(out, y, w, 2, theme::ACCENT_DEEP);
    y += 2;

    for (size_t r = 0; r < table.rows.size(); ++r) {
        const bool last = r + 1 == table.rows.size();
        const size_t row_fill = out.shapes.size();
        fill(out, ImVec2(0, y), ImVec2(w, y), r % 2 == 0 ? theme::PANEL_BG : theme::SURFACE, last ? 4 : 0,
             last ? ImDrawFlags_RoundCornersBottom : 0);
        float row_bottom = y + 5;
        for (size_t c = 0; c < table.rows[r].size(); ++c) {
            auto [l, rr] = column(c, 10);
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
    out.shapes.push_back(Shape{Shape::Kind::Stroke, ImVec2(0, 0), ImVec2(w, y), theme::BORDER_STRONG, 4});
    out.advance = y + env.spacing.y + 8;
}

Layout lay_out(const PreviewLine& line, const Env& env) {
    Layout out;
    const float w = env.width;
    const float sy = env.spacing.y;
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, PreviewLine::CodeBlock>) {
                fill(out, ImVec2(0, 0), ImVec2(0, 0), theme::SUNKEN, 4);
                Flow flow(out, 8, w - 8, 8, 0, 0);
                for (const hl::FenceToken& t : hl::highlight_fence(v.language, v.code)) {
                    const ImU32 color = t.kind == hl::TokenKind::Comment   ? theme::TEXT_MUTED
                                        : t.kind == hl::TokenKind::Str     ? kCodeString
                                        : t.kind == hl::TokenKind::Keyword ? kCodeKeyword
                                                                           : theme::TEXT_BRIGHT;
                    flow.run(t.text, fonts::get(fonts::Family::Mono, kCodeSize), color, 0, -1, false);
                }
                const float bottom = flow.finish() + 8;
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
                const float left = lead.widest() + env.spacing.x;
                const float lead_bottom = lead.finish();
                out.advance = std::max(lead_bottom, wrapped_inline(out, v.text, false, left, w, 0, env)) + sy;
            } else if constexpr (std::is_same_v<T, PreviewLine::Quote>) {
                fill(out, ImVec2(0, 0), ImVec2(3, env.row_height), theme::ACCENT_LIGHT);
                const float left = 3 + env.spacing.x + 8;
                float bottom = env.row_height;
                if (!quillery_core::trim_whitespace(v.text).empty())
                    bottom = std::max(bottom, wrapped_inline(out, v.text, true, left, w, 0, env));
                out.advance = bottom + sy;
            } else if constexpr (std::is_same_v<T, PreviewLine::Rule>) {
                rule_area(out, 4, w, 8, theme::BORDER);
                out.advance = 4 + 8 + sy + 4;
            } else if constexpr (std::is_same_v<T, PreviewLine::Table>) {
                lay_out_table(out, v, env);
            } else if constexpr (std::is_same_v<T, PreviewLine::Image>) {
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

// A long body is split only into where its blocks start; a block is read and laid out when it
// comes into view (or, a few thousand a frame, to learn its height), and the heights of blocks not
// measured yet are estimated from their length. Only a bounded number of laid-out blocks is kept.
// Blocks not measured yet: up to this many are all measured in the frame; more are measured a
// few milliseconds' worth a frame (but not while the user types).
constexpr size_t kMeasureAtOnce = 4096;
constexpr auto kMeasureTime = std::chrono::milliseconds(2);
// Frames this soon after an edit measure nothing: while the user types, a frame does what the
// keys ask for, and the measuring goes on once they pause.
constexpr auto kTypingPause = std::chrono::milliseconds(500);
constexpr size_t kKeptLayouts = 8192;      // laid-out blocks kept before far ones are dropped
// Bodies up to this size are kept as a copy to compare with when no edit is told.
constexpr size_t kCopyLimit = 4u << 20;
// Changes that put in more than this are split afresh rather than around themselves.
constexpr size_t kEditLimit = 256u << 10;
// A body longer than this is split in steps of kSplitStep: a frame splits its start, and the
// frames after it the rest, a slice of time each; the blocks not split yet are counted in the
// height at the rate of those that are. A change taken in before the end is split whole.
constexpr size_t kSplitInSteps = 4u << 20;
constexpr size_t kSplitStep = 1u << 20;
constexpr auto kSplitTime = std::chrono::milliseconds(4);

struct PreviewCache {
    std::string body;         // a copy of the body, held only when `body_copy` says so
    bool body_copy = false;
    bool has_body = false;
    size_t body_size = 0;
    std::vector<size_t> starts;               // byte offset in the body of each block's first line
    size_t split_to = 0;                      // where the blocks not split yet begin (body_size: none)
    std::vector<std::unique_ptr<Block>> laid;  // each block's layout; null when not held
    std::vector<float> heights;               // each block's advance, measured or estimated
    std::vector<std::uint8_t> measured;       // the height is the laid-out one
    std::vector<double> tops;                 // top of each block, then the total height
    size_t tops_from = 0;                     // the tops of the blocks before this one are up to date
    size_t kept = 0;                          // layouts held
    size_t next_measure = 0;                  // no block before it waits to be measured
    std::optional<std::chrono::steady_clock::time_point> last_edit;  // when an edit was last taken in
    // The blocks an edit put in, not yet laid out: laid out in the frame that takes the edit.
    std::optional<std::pair<size_t, size_t>> fresh;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> version;  // serial and revision of the body
    float width = -1;
    std::optional<std::uint64_t> generation;
    std::uint64_t glyphs = 0;  // the atlas's glyph generation the layouts were measured at
    std::unordered_map<std::string, std::optional<std::string>> titles;
    PreviewStats stats;
    std::vector<std::pair<size_t, ImVec2>> last_drawn;  // block and its screen origin
};

namespace {

void take_edit(PreviewCache& c, std::string_view body, size_t prefix, size_t suffix);

void invalidate_from(PreviewCache& c, size_t i) { c.tops_from = std::min(c.tops_from, i); }

// A block's height before it is laid out: a blank line's exactly, otherwise rows of average
// characters at the width.
float estimate(const PreviewCache& c, std::string_view body, size_t i, const Env& env) {
    body = body.substr(0, c.split_to);  // the last block split ends where the rest begins
    const size_t begin = c.starts[i];
    const size_t end = i + 1 < c.starts.size() ? c.starts[i + 1] : body.size();
    const std::string_view text = body.substr(begin, end - begin);
    if (quillery_core::trim_whitespace(text).empty()) return 6;
    const size_t lines = static_cast<size_t>(std::count(text.begin(), text.end() - (text.back() == '\n' ? 1 : 0), '\n')) + 1;
    const float per_row = std::max(env.width / std::max(env.body->FontSize * 0.5f, 1.0f), 1.0f);
    const float rows = std::max(std::ceil(static_cast<float>(text.size()) / per_row), static_cast<float>(lines));
    return rows * env.row_height + env.spacing.y;
}

void drop_layout(PreviewCache& c, size_t i) {
    if (!c.laid[i]) return;
    c.laid[i].reset();
    --c.kept;
}

// Forgets every layout: they are measured again (the old heights stand in until then).
void forget_layouts(PreviewCache& c) {
    for (auto& b : c.laid) b.reset();
    c.kept = 0;
    std::fill(c.measured.begin(), c.measured.end(), 0);
    c.next_measure = 0;
}

void split_afresh(PreviewCache& c, std::string_view body, const Env& env);

// Takes in a body that differs from the last one only after its first `prefix` and before its
// last `suffix` bytes: a small change is taken in around itself, a large one (another note, a
// long paste) is split afresh, so that what the edit puts in is not all read at once.
void split_whole(PreviewCache& c, std::string_view body, const Env& env);

void take_change(PreviewCache& c, std::string_view body, size_t prefix, size_t suffix, const Env& env) {
    c.last_edit = std::chrono::steady_clock::now();
    if (c.split_to < c.body_size) split_whole(c, body, env);
    else if (body.size() - prefix - suffix > kEditLimit) split_afresh(c, body, env);
    else take_edit(c, body, prefix, suffix);
}

// Takes in a new body: only the blocks around the edit are split again, and blocks equal to the
// old ones keep their layout, so an edit costs what it touched rather than the whole body. A
// body with no copy of the last one to compare with is split afresh.
void take_body(PreviewCache& c, std::string_view body, const Env& env) {
    ++c.stats.splits;
    if (c.has_body && c.body_copy) {
        const size_t prefix = hl::common_prefix(c.body, body);
        const size_t suffix = hl::common_suffix(c.body, body, std::min(c.body.size(), body.size()) - prefix);
        take_change(c, body, prefix, suffix, env);
        return;
    }
    split_afresh(c, body, env);
}

// Splits the blocks that start in the next `bytes` or so of a body split in steps. The last
// block of a step may go on past it: it is split again with the next step.
void split_more(PreviewCache& c, std::string_view body, const Env& env, size_t bytes) {
    const size_t from = c.split_to;
    std::vector<size_t> starts;
    size_t stop = body.size();
    for (size_t reach = bytes;; reach *= 4) {
        stop = body.size();
        if (reach < body.size() - from) {
            const size_t nl = body.find('\n', from + reach);
            if (nl != std::string_view::npos) stop = nl + 1;
        }
        starts = hl::split_preview_starts(body.substr(from, stop - from));
        if (stop == body.size() || starts.size() >= 2) break;
    }
    if (stop < body.size()) {
        c.split_to = from + starts.back();
        starts.pop_back();
    } else {
        c.split_to = body.size();
    }
    const size_t first = c.starts.size();
    if (from == 0 && stop < body.size()) {
        // Room, once, for half as many blocks again as the first step's would make of the body:
        // lists grown step by step would leave their old places behind in the heap.
        const size_t room = starts.size() + starts.size() * (body.size() - stop) / stop * 11 / 10 + 64;
        c.starts.reserve(room);
        c.laid.reserve(room);
        c.measured.reserve(room);
        c.heights.reserve(room);
        c.tops.reserve(room + 1);
    }
    for (const size_t s : starts) c.starts.push_back(from + s);
    const size_t n = c.starts.size();
    c.laid.resize(n);
    c.measured.resize(n, 0);
    c.heights.resize(n);
    for (size_t i = first; i < n; ++i) c.heights[i] = estimate(c, body, i, env);
}

// Splits the whole body at once, also one whose split in steps had begun.
void split_whole(PreviewCache& c, std::string_view body, const Env& env) {
    split_afresh(c, body, env);
    if (c.split_to < body.size()) split_more(c, body, env, body.size());
}

void split_afresh(PreviewCache& c, std::string_view body, const Env& env) {
    std::string().swap(c.body);  // copied again below when wanted
    c.body_copy = false;
    c.starts.clear();
    c.laid.clear();
    c.measured.clear();
    c.heights.clear();
    c.kept = 0;
    c.split_to = 0;
    split_more(c, body, env, body.size() > kSplitInSteps ? kSplitStep : body.size());
    c.tops.clear();
    c.tops_from = 0;
    c.next_measure = 0;
    c.fresh.reset();
    c.body_size = body.size();
    c.has_body = true;
}

// Takes in a body that differs from the last one only after its first `prefix` and before its
// last `suffix` bytes.
void take_edit(PreviewCache& c, std::string_view body, size_t prefix, size_t suffix) {
    hl::PreviewResplit r = hl::resplit_preview(c.starts, body, c.body_size, prefix, suffix);
    const size_t first = r.first, removed = r.removed, added = r.lines.size();
    // Laid-out blocks equal to the new ones at either end of the span keep their layout.
    auto same = [&](size_t old_index, size_t new_index) {
        return c.laid[old_index] && c.laid[old_index]->line == r.lines[new_index];
    };
    size_t same_front = 0;
    while (same_front < removed && same_front < added && same(first + same_front, same_front)) ++same_front;
    size_t same_back = 0;
    while (same_back < removed - same_front && same_back < added - same_front &&
           same(first + removed - 1 - same_back, added - 1 - same_back))
        ++same_back;
    const size_t lo = first + same_front;
    const size_t gone = removed - same_front - same_back;
    const size_t put = added - same_front - same_back;
    const auto at = [&](auto& v) { return v.begin() + static_cast<std::ptrdiff_t>(lo); };
    for (size_t i = lo; i < lo + gone; ++i) drop_layout(c, i);
    if (gone == put) {
        // As many blocks as before (a key typed in a line): they are replaced where they stand
        // and keep their old heights until they are laid out, so the blocks after them move,
        // and their tops are counted again, only when a height changes.
        for (size_t k = 0; k < put; ++k) {
            c.laid[lo + k] = std::make_unique<Block>(Block{std::move(r.lines[same_front + k]), {}, false});
            c.measured[lo + k] = 0;
        }
    } else {
        c.laid.erase(at(c.laid), at(c.laid) + static_cast<std::ptrdiff_t>(gone));
        c.heights.erase(at(c.heights), at(c.heights) + static_cast<std::ptrdiff_t>(gone));
        c.measured.erase(at(c.measured), at(c.measured) + static_cast<std::ptrdiff_t>(gone));
        std::vector<std::unique_ptr<Block>> middle;
        middle.reserve(put);
        for (size_t i = same_front; i < added - same_back; ++i) middle.push_back(std::make_unique<Block>(Block{std::move(r.lines[i]), {}, false}));
        c.laid.insert(at(c.laid), std::make_move_iterator(middle.begin()), std::make_move_iterator(middle.end()));
        c.heights.insert(at(c.heights), put, 0.0f);
        c.measured.insert(at(c.measured), put, 0);
        invalidate_from(c, lo);
    }
    c.kept += put;
    c.fresh = c.fresh ? std::make_pair(std::min(c.fresh->first, lo), std::max(c.fresh->second, lo + put)) : std::make_pair(lo, lo + put);
    if (c.next_measure > lo) c.next_measure = lo;

    std::vector<size_t>& starts = c.starts;
    for (size_t i = first + removed; i < starts.size(); ++i) starts[i] = static_cast<size_t>(static_cast<std::ptrdiff_t>(starts[i]) + r.shift);
    if (r.starts.size() == removed) {
        std::copy(r.starts.begin(), r.starts.end(), starts.begin() + static_cast<std::ptrdiff_t>(first));
    } else {
        starts.erase(starts.begin() + static_cast<std::ptrdiff_t>(first), starts.begin() + static_cast<std::ptrdiff_t>(first + removed));
        starts.insert(starts.begin() + static_cast<std::ptrdiff_t>(first), r.starts.begin(), r.starts.end());
    }
    if (c.body_copy) c.body.replace(prefix, c.body.size() - suffix - prefix, body.substr(prefix, body.size() - suffix - prefix));
    c.body_size = body.size();
    c.split_to = body.size();
}

void update_tops(PreviewCache& c) {
    const size_t n = c.heights.size();
    if (c.tops.size() != n + 1) {
        // The tops before the first change stand; an empty vector has none.
        c.tops_from = c.tops.empty() ? 0 : std::min({c.tops_from, c.tops.size() - 1, n});
        c.tops.resize(n + 1);
    }
    if (c.tops_from > n) return;
    double y = c.tops_from == 0 ? 0.0 : c.tops[c.tops_from - 1] + c.heights[c.tops_from - 1];
    for (size_t i = c.tops_from; i < n; ++i) {
        c.tops[i] = y;
        y += c.heights[i];
    }
    c.tops[n] = y;
    c.tops_from = n + 1;
}

// Lays out block `i` (read from the body unless it is held) and records its height; keeps the
// layout when asked, or while there is room. Returns the change of height.
float lay_out_block(PreviewCache& c, std::string_view body, size_t i, const Env& env, bool keep) {
    std::unique_ptr<Block>& slot = c.laid[i];
    Block* b = slot.get();
    std::unique_ptr<Block> scratch;
    if (!b) {
        scratch = std::make_unique<Block>(Block{hl::preview_block_at(body.substr(0, c.split_to), c.starts, i), {}, false});
        b = scratch.get();
    }
    b->layout = lay_out(b->line, env);
    b->laid = true;
    ++c.stats.layouts;
    if (scratch && (keep || c.kept < kKeptLayouts)) {
        slot = std::move(scratch);
        ++c.kept;
    }
    const float delta = b->layout.advance - c.heights[i];
    c.heights[i] = b->layout.advance;
    c.measured[i] = 1;
    if (delta != 0) invalidate_from(c, i + 1);
    return delta;
}

// Drops the layouts far from the blocks in view once too many are held.
void trim_layouts(PreviewCache& c, size_t first_shown, size_t last_shown) {
    if (c.kept <= kKeptLayouts) return;
    const size_t margin = kKeptLayouts / 4;
    const size_t lo = first_shown > margin ? first_shown - margin : 0;
    const size_t hi = last_shown + margin;
    for (size_t i = 0; i < c.laid.size(); ++i)
        if (i < lo || i > hi) drop_layout(c, i);
}

}  // namespace

std::optional<std::string> show_markdown_preview(PreviewState& state, std::string_view body,
                                                 const quillery_core::Vault& vault, PreviewImageCache& images) {
    return show_markdown_preview(state, body, vault, images, std::nullopt);
}

std::optional<std::string> show_markdown_preview(PreviewState& state, std::string_view body,
                                                 const quillery_core::Vault& vault, PreviewImageCache& images,
                                                 const std::optional<BodyVersion>& version) {
    if (!state.cache) state.cache = std::make_shared<PreviewCache>();
    PreviewCache& c = *state.cache;
    std::optional<std::string> clicked;

    ImGui::BeginChild("##markdown_preview", ImVec2(0, 0), false);
    const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
    ImGuiContext* ctx = ImGui::GetCurrentContext();

    Env env = base_env(width);
    env.resolve = [&](const std::string& title) -> std::optional<std::string> {
        auto it = c.titles.find(title);
        if (it == c.titles.end()) {
            ++c.stats.title_lookups;
            it = c.titles.emplace(title, lookup_title(vault, title)).first;
        }
        return it->second;
    };
    env.image = [&](std::string_view url) { return preview_image(images, ctx, vault.root, url); };

    bool relayout_all = false;
    if (c.generation != state.index_generation) {
        // Titles are looked up again; only a title that resolves differently now changes layouts.
        if (c.generation) {
            for (auto& [title, id] : c.titles) {
                ++c.stats.title_lookups;
                std::optional<std::string> now = lookup_title(vault, title);
                if (now != id) relayout_all = true;
                id = std::move(now);
            }
        }
        c.generation = state.index_generation;
    }
    if (width != c.width) {
        c.width = width;
        relayout_all = true;
    }
    // Glyphs that arrived since the last layout have their own widths.
    if (const std::uint64_t glyphs = fonts::glyph_generation(*ImGui::GetIO().Fonts); glyphs != c.glyphs) {
        c.glyphs = glyphs;
        relayout_all = true;
    }
    bool taken = false;
    if (version && c.has_body && c.version && c.version->first == version->serial) {
        if (c.version->second == version->revision && body.size() == c.body_size) {
            taken = true;  // unchanged since the last frame
        } else if (version->change_revision == version->revision && c.version->second + 1 == version->revision &&
                   version->change_start + version->change_removed <= c.body_size &&
                   body.size() == c.body_size - version->change_removed + version->change_inserted) {
            ++c.stats.splits;
            take_change(c, body, version->change_start, c.body_size - version->change_start - version->change_removed, env);
            taken = true;
        }
    }
    if (!taken && (!c.has_body || !c.body_copy || body.size() != c.body.size() || body != c.body)) take_body(c, body, env);
    if (version) c.version = std::make_pair(version->serial, version->revision);
    else c.version.reset();
    // A copy to compare with is kept for a short body, or when no editor tells of the changes.
    const bool want_copy = body.size() <= kCopyLimit || !version;
    if (want_copy && !c.body_copy) c.body.assign(body);
    if (!want_copy && c.body_copy) std::string().swap(c.body);
    c.body_copy = want_copy;

    if (relayout_all) forget_layouts(c);
    // The edit's blocks, laid out now; the blocks after them move.
    if (c.fresh) {
        for (size_t i = c.fresh->first; i < c.fresh->second && i < c.laid.size(); ++i) lay_out_block(c, body, i, env, true);
        c.fresh.reset();
    }
    update_tops(c);
    c.stats.blocks = c.starts.size();

    const float win_h = ImGui::GetWindowHeight();
    float scroll = ImGui::GetScrollY();
    // A body split in steps: the next slice, and at least as far as the view reaches.
    if (c.split_to < c.body_size) {
        const auto until = std::chrono::steady_clock::now() + kSplitTime;
        while (c.split_to < c.body_size) {
            split_more(c, body, env, kSplitStep / 4);
            update_tops(c);
            if (c.tops.back() > static_cast<double>(scroll + win_h) && std::chrono::steady_clock::now() >= until) break;
        }
        if (c.split_to < c.body_size)
            if (viewport::Viewport* port = viewport::of()) port->request_redraw();
        c.stats.blocks = c.starts.size();
    }
    const size_t n = c.starts.size();
    auto first_at = [&](double y) {
        const size_t k = static_cast<size_t>(std::upper_bound(c.tops.begin(), c.tops.end() - 1, y) - c.tops.begin());
        return k > 0 ? k - 1 : 0;
    };
    // Blocks not measured yet, all at once when few, else for a while each frame; as their
    // heights become known, the block at the top of the view stays where it is.
    const bool typing = c.last_edit && std::chrono::steady_clock::now() - *c.last_edit < kTypingPause;
    if (c.next_measure < n && !typing) {
        const size_t anchor = first_at(scroll);
        const bool all = n - c.next_measure <= kMeasureAtOnce;
        const auto until = std::chrono::steady_clock::now() + kMeasureTime;
        double above = 0;
        size_t done = 0;
        while (c.next_measure < n) {
            const size_t i = c.next_measure;
            // Blocks measured already (after an edit, all but the edit's own) are passed over
            // without a look at the clock, which costs more than the look at the block.
            if (c.measured[i]) {
                ++c.next_measure;
                continue;
            }
            if (!all && done % 64 == 0 && std::chrono::steady_clock::now() >= until) break;
            ++c.next_measure;
            const float delta = lay_out_block(c, body, i, env, false);
            if (i < anchor) above += delta;
            ++done;
        }
        update_tops(c);
        if (above != 0 && scroll > 0) {
            scroll = static_cast<float>(std::max(0.0, static_cast<double>(scroll) + above));
            ImGui::SetScrollY(scroll);
        }
    }
    // The blocks in view are laid out before they are drawn.
    size_t first_shown = first_at(scroll);
    {
        double y = c.tops[first_shown];
        for (size_t i = first_shown; i < n && y < static_cast<double>(scroll) + win_h; ++i) {
            if (!c.laid[i] || !c.laid[i]->laid) lay_out_block(c, body, i, env, true);
            y += c.heights[i];
        }
        update_tops(c);
    }

    const ImVec2 cursor = ImGui::GetCursorScreenPos();
    const float origin_y = cursor.y + ImGui::GetScrollY();  // the content's top at scroll 0
    double blocks_height = c.tops.back();
    if (c.split_to < c.body_size && c.split_to > 0)
        blocks_height += blocks_height / static_cast<double>(c.split_to) * static_cast<double>(c.body_size - c.split_to);
    const float total = static_cast<float>(blocks_height);
    if (total > 0) ImGui::Dummy(ImVec2(width, total));
    const double view_top = scroll;
    const double view_bottom = view_top + win_h;
    size_t i = first_shown;
    size_t drawn = 0;
    bool loading = false;
    c.last_drawn.clear();
    auto screen_y = [&](size_t k) { return origin_y + static_cast<float>(c.tops[k] - view_top); };
    for (; i < n && c.tops[i] < view_bottom; ++i) {
        if (!c.laid[i] || !c.laid[i]->laid) lay_out_block(c, body, i, env, true);
        Block& b = *c.laid[i];
        // An image in view is looked at again: it may have loaded, failed, changed on disk or
        // left the cache with a vault switch.
        if (const auto* image = std::get_if<PreviewLine::Image>(&b.line.value)) {
            const PreviewPicture picture = preview_image(images, ctx, vault.root, image->url);
            const viewport::Texture& texture = picture.texture;
            const ImTextureID now = texture ? texture->id : nullptr;
            const bool same_size =
                !texture || (b.layout.image_size.x ==
                             preview_images::display_size(texture->width, texture->height, width).width);
            if (picture.state == PreviewPicture::State::Loading) loading = true;
            if (now != b.layout.image || picture.state != b.layout.image_state || !same_size) {
                lay_out_block(c, body, i, env, true);
                update_tops(c);
            }
        }
        const ImVec2 at(cursor.x, screen_y(i));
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
    trim_layouts(c, first_shown, i);
    ImGui::EndChild();
    return clicked;
}

std::optional<std::string> render_inline_with(std::string_view line, const quillery_core::Vault& vault, bool dim) {
    if (items::skipping()) return std::nullopt;
    const float avail = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
    Env env = base_env(avail);
    env.resolve = [&](const std::string& title) { return lookup_title(vault, title); };
    Layout layout;
    const float bottom = wrapped_inline(layout, line, dim, 0, avail, 0, env);
    std::optional<std::string> clicked;
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    ImGui::PushID(line.data(), line.data() + line.size());
    draw(layout, origin, clicked);
    ImGui::PopID();
    float right = 0;
    for (const Piece& p : layout.pieces) right = std::max(right, p.pos.x + p.width);
    items::advance(ImVec2(right, bottom));
    return clicked;
}

std::optional<std::string> wiki_link_at_cursor(std::string_view text, std::size_t position,
                                               const quillery_core::Vault& vault) {
    const size_t c = quillery_core::byte_offset_of_char(text, position);
    for (const quillery_core::WikiSpan& span : quillery_core::find_wiki_spans(text))
        if (span.start <= c && c <= span.end) return lookup_title(vault, span.title);
    for (const quillery_core::SchemeSpan& span : quillery_core::find_scheme_spans(text))
        if (span.start <= c && c < span.end) return span.id;
    return std::nullopt;
}

namespace {

std::int64_t ticks_now() { return std::chrono::steady_clock::now().time_since_epoch().count(); }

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
    if (done.empty()) return;
    const std::int64_t now = ticks_now();
    for (preview_images::DecodeQueue::Result& r : done) {
        std::optional<viewport::Texture> texture;
        std::size_t bytes = 0;
        if (r.pixels) {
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
            images.failures[r.key] = r.stamp;
            continue;
        }
        images.failures.erase(r.key);
        images.textures[r.key] = PreviewImageCache::Entry{*texture, bytes, now};
    }
    std::vector<preview_images::Held> held;
    held.reserve(images.textures.size());
    for (const auto& [key, entry] : images.textures) held.push_back({key, entry.bytes, entry.last_drawn});
    const auto in_view = std::chrono::duration_cast<std::chrono::steady_clock::duration>(images.in_view).count();
    for (const std::string& key : preview_images::to_release(std::move(held), images.budget_bytes, now - in_view)) {
        images.textures.erase(key);
        ++images.released;
    }
}

}  // namespace

PreviewPicture preview_image(PreviewImageCache& images, ImGuiContext* ctx, const fs::path& vault_root,
                             std::string_view url) {
    using State = PreviewPicture::State;
    take_decoded(images, ctx);
    const std::optional<fs::path> path = preview_images::resolve_image_path(vault_root, url);
    if (!path) return {};
    const std::string key = preview_images::path_key(*path);
    if (auto it = images.textures.find(key); it != images.textures.end()) {
        it->second.last_drawn = ticks_now();
        return {State::Ready, it->second.texture};
    }
    const viewport::Viewport* port = viewport::of(ctx);
    const std::uint32_t max_width = preview_images::texture_width_limit(port ? port->content_scale() : 1.0f);
    if (images.decoder && images.decoder->pending(key)) {
        images.decoder->request(key, *path, max_width, {});  // wanted now: it goes first
        return {State::Loading, nullptr};
    }
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(*path, ec);
    if (ec) return {};
    const fs::file_time_type modified = fs::last_write_time(*path, ec);
    if (ec) return {};
    const preview_images::FileStamp stamp{size, modified};
    if (auto it = images.failures.find(key); it != images.failures.end() && it->second == stamp) return {};
    if (!images.decoder) images.decoder = std::make_unique<preview_images::DecodeQueue>(decode_picture);
    ++images.decode_attempts;
    images.decoder->request(key, *path, max_width, stamp);
    return {State::Loading, nullptr};
}

PreviewStats preview_stats(const PreviewState& state) {
    if (!state.cache) return PreviewStats{};
    PreviewStats stats = state.cache->stats;
    stats.estimated = static_cast<size_t>(std::count(state.cache->measured.begin(), state.cache->measured.end(), 0));
    return stats;
}

std::vector<DrawnText> drawn_texts(const PreviewState& state) {
    std::vector<DrawnText> out;
    if (!state.cache) return out;
    const PreviewCache& c = *state.cache;
    for (const auto& [index, origin] : c.last_drawn) {
        if (index >= c.laid.size() || !c.laid[index]) continue;
        const Layout& l = c.laid[index]->layout;
        for (const Piece& p : l.pieces) {
            const std::string_view name = p.font->GetDebugName();
            DrawnText t;
            t.text = l.text.substr(p.begin, p.end - p.begin);
            t.min = ImVec2(origin.x + p.pos.x, origin.y + p.pos.y);
            t.max = ImVec2(t.min.x + p.width, t.min.y + p.height);
            t.color = p.color;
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
