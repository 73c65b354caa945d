#include "widgets.hpp"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <imgui_internal.h>
#include <toolkit_version.h>

#include "grapheme.hpp"
#include "keys.hpp"
#include "theme.hpp"

namespace ulvo_quillery::widgets {

namespace {

int resize_string(ImGuiInputTextCallbackData* data) {
    if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
        auto* str = static_cast<std::string*>(data->UserData);
        str->resize(static_cast<std::size_t>(data->BufTextLen));
        data->Buf = str->data();
    }
    return 0;
}

ImU32 outline_for(bool active, bool hovered) {
    const theme::WidgetState state =
        active ? theme::WidgetState::Active : (hovered ? theme::WidgetState::Hovered : theme::WidgetState::Inactive);
    return theme::widget_visuals(state).outline;
}

// Replaces the text an active field edits by `text`, keeping its cursor where it can.
void load_into_active_field(ImGuiInputTextState& state, const std::string& text) {
    const char* b = text.c_str();
    const char* e = b + text.size();
    const int chars = ImTextCountCharsFromUtf8(b, e);
    if (state.TextW.Size < chars + 1) state.TextW.resize(chars + 1);
    state.CurLenW = ImTextStrFromUtf8(state.TextW.Data, state.TextW.Size, b, e);
    state.CurLenA = static_cast<int>(text.size());
    state.TextA.resize(static_cast<int>(text.size()) + 1);
    std::memcpy(state.TextA.Data, b, text.size() + 1);
    state.TextAIsValid = true;
    // The caret goes to the end: where the user goes on typing after e.g. a cleared field.
    state.Stb.cursor = state.Stb.select_start = state.Stb.select_end = state.CurLenW;
}

std::map<std::pair<const void*, std::string>, ImRect>& field_rects() {
    static std::map<std::pair<const void*, std::string>, ImRect> rects;
    return rects;
}

// The frame each field was last drawn in, by context and id.
std::map<std::pair<const void*, ImGuiID>, int>& drawn_frames() {
    static std::map<std::pair<const void*, ImGuiID>, int> frames;
    return frames;
}

// A field to have the keyboard back, by context: asked in `frame`, its focus requested when it
// is drawn in the next one, its caret put back when the focus arrives.
struct FieldReturn {
    HeldField field;
    int frame = 0;
    bool focus_requested = false;
};

std::map<const void*, FieldReturn>& field_returns() {
    static std::map<const void*, FieldReturn> returns;
    return returns;
}

}  // namespace

std::optional<HeldField> held_field() {
    const ImGuiContext* g = ImGui::GetCurrentContext();
    if (!g || g->ActiveId == 0 || g->ActiveId != g->InputTextState.ID) return std::nullopt;
    const ImStb::STB_TexteditState& stb = g->InputTextState.Stb;
    const ImGuiWindow* window = g->ActiveIdWindow ? g->ActiveIdWindow->RootWindow : nullptr;
    return HeldField{g->ActiveId, stb.cursor, stb.select_start, stb.select_end, window ? window->ID : 0};
}

bool held_in_window(const HeldField& field, const char* window) { return field.window == ImHashStr(window); }

bool return_to_field(const HeldField& field) {
    const ImGuiContext* g = ImGui::GetCurrentContext();
    if (!g) return false;
    const auto drawn = drawn_frames().find({g, field.id});
    if (drawn == drawn_frames().end() || drawn->second != g->FrameCount) return false;
    field_returns()[g] = FieldReturn{field, g->FrameCount};
    // The keys typed right after wait for the field, which asks for the focus in the next frame.
    keys::hold_typing();
    return true;
}

ImRect last_field_rect(const char* id) {
    auto it = field_rects().find({ImGui::GetCurrentContext(), id});
    return it == field_rects().end() ? ImRect() : it->second;
}

TextFieldResult text_field(const char* id, std::string& text, const TextFieldOptions& options) {
    TextFieldResult out;
    ImGuiContext& g = *ImGui::GetCurrentContext();
    const ImGuiID iid = ImGui::GetID(id);
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const ImGuiID seen_key = iid + 0x5eedu;  // hash of the text as the field last left it
    const int hash_now = static_cast<int>(ImHashStr(text.c_str(), text.size()));

    out.was_active = g.ActiveId == iid;
    if (out.was_active) {
        if (ImGuiInputTextState* state = ImGui::GetInputTextState(iid)) {
            if (storage->GetInt(seen_key, hash_now) != hash_now) load_into_active_field(*state, text);
            // The toolkit's Escape puts back the text from when editing began; make that the
            // current text so that Escape only ends the editing.
            if (ImGui::IsKeyPressedMap(ImGuiKey_Escape, false)) {
                state->InitialTextA.resize(static_cast<int>(text.size()) + 1);
                std::memcpy(state->InitialTextA.Data, text.c_str(), text.size() + 1);
                out.escape = true;
            }
        }
        out.enter = keys::enter_pressed();
        // The toolkit's field gives up the focus on Enter; with enter_keeps_focus it never sees
        // the key, so typing goes on in it.
        if (out.enter && options.enter_keeps_focus) keys::consume_enter();
    }

    if (options.font) ImGui::PushFont(options.font);
    if (options.width != 0) ImGui::SetNextItemWidth(options.width);
    const ImGuiID select_key = iid + 0x5e1au;  // a select-all waiting for the focus to arrive
    drawn_frames()[{&g, iid}] = g.FrameCount;
    // The keyboard coming back to this field (after a question): asked in the last frame.
    FieldReturn* back = nullptr;
    if (auto it = field_returns().find(&g); it != field_returns().end()) {
        if (g.FrameCount > it->second.frame + 3) field_returns().erase(it);  // never arrived: given up
        else if (it->second.field.id == iid) back = &it->second;
    }
    bool focus_now = options.request_focus;
    if (back && !back->focus_requested) {
        if (out.was_active || g.FrameCount != back->frame + 1) {
            field_returns().erase(&g);
            back = nullptr;
        } else {
            back->focus_requested = focus_now = true;
        }
    }
    if (focus_now) {
        // The field takes the focus in a later frame; the typing that follows waits for it.
        ImGui::SetKeyboardFocusHere(0);
        storage->SetBool(select_key, options.request_focus && options.select_all);
        storage->SetBool(iid + 0xf0c5u, true);
    }
    const ImU32 fill = options.frameless ? IM_COL32(0, 0, 0, 0) : theme::SUNKEN;
    ImGui::PushStyleColor(ImGuiCol_FrameBg, fill);
    ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, fill);
    ImGui::PushStyleColor(ImGuiCol_FrameBgActive, fill);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0);
    ImGuiInputTextFlags flags = ImGuiInputTextFlags_CallbackResize;
    if (!out.was_active && storage->GetBool(select_key, false)) flags |= ImGuiInputTextFlags_AutoSelectAll;
    if (options.hint)
        out.changed = ImGui::InputTextWithHint(id, options.hint, text.data(), text.capacity() + 1, flags, resize_string, &text);
    else
        out.changed = ImGui::InputText(id, text.data(), text.capacity() + 1, flags, resize_string, &text);
    ImGui::PopStyleVar();
    ImGui::PopStyleColor(3);
    if (options.font) ImGui::PopFont();

    out.active = ImGui::IsItemActive();
    out.deactivated = ImGui::IsItemDeactivated();
    if (back && out.active) {
        // Back with the caret and selection it had, whatever the toolkit made of them meanwhile.
        if (ImGuiInputTextState* state = ImGui::GetInputTextState(iid)) {
            const auto within = [&](int at) { return std::clamp(at, 0, state->CurLenW); };
            state->Stb.cursor = within(back->field.cursor);
            state->Stb.select_start = within(back->field.select_start);
            state->Stb.select_end = within(back->field.select_end);
        }
        field_returns().erase(&g);
    }
    if (out.active && !out.was_active) {
        storage->SetBool(select_key, false);
        storage->SetBool(iid + 0xf0c5u, false);  // the focus has arrived
    }
    if (!out.active && storage->GetBool(iid + 0xf0c5u, false)) keys::hold_typing();
    // Enter and Escape pressed in the field were the field's: nothing drawn later sees them.
    if (out.enter) keys::consume_enter();
    if (out.escape) keys::consume(ImGuiKey_Escape);
    out.min = ImGui::GetItemRectMin();
    out.max = ImGui::GetItemRectMax();
    field_rects()[{ImGui::GetCurrentContext(), id}] = ImRect(out.min, out.max);
    if (!options.frameless) {
        ImGui::GetWindowDrawList()->AddRect(out.min, out.max, outline_for(out.active, ImGui::IsItemHovered()),
                                            theme::widget_visuals(theme::WidgetState::Inactive).rounding, 0, 1.0f);
    }
    storage->SetInt(seen_key, static_cast<int>(ImHashStr(text.c_str(), text.size())));
    return out;
}

KeyRing::KeyRing(int stops, int initial, bool takes_escape) : stops_(stops), counted_(stops <= 0) {
    storage_ = ImGui::GetStateStorage();
    ImGuiStorage* storage = storage_;
    key_ = ImGui::GetID("##key_ring");
    const bool appearing = ImGui::IsWindowAppearing();
    if (counted_) stops_ = storage->GetInt(key_ + 1, 0);
    stop_ = appearing ? initial : storage->GetInt(key_, initial);
    if (stop_ >= stops_) stop_ = stops_ > 0 ? stops_ - 1 : initial;
    moved_ = appearing;
    if (keys::take(ImGuiKey_Tab, true) && stops_ > 0) {
        // The toolkit's own tabbing would go from field to field only.
        ImGui::NavMoveRequestCancel();
        const int step = ImGui::GetIO().KeyShift ? -1 : 1;
        stop_ = stop_ < 0 ? (step > 0 ? 0 : stops_ - 1) : (stop_ + step + stops_) % stops_;
        moved_ = true;
    }
    if (takes_escape) escape_ = keys::take(ImGuiKey_Escape);
    enter_ = keys::enter_pressed();
}

// The modal's own storage: the ring outlives the modal's End.
KeyRing::~KeyRing() {
    storage_->SetInt(key_, stop_);
    if (counted_) storage_->SetInt(key_ + 1, drawn_);
}

void KeyRing::mark(int stop) { drawn_ = std::max(drawn_, stop + 1); }

TextFieldResult KeyRing::field(int stop, const char* id, std::string& text, TextFieldOptions options) {
    mark(stop);
    const ImGuiID iid = ImGui::GetID(id);
    if (moved_ && stop_ != stop && ImGui::GetActiveID() == iid) ImGui::ClearActiveID();
    options.request_focus = options.request_focus || (moved_ && stop_ == stop);
    TextFieldResult r = text_field(id, text, options);
    if (r.active) stop_ = stop;
    return r;
}

namespace {

// The ring around the item that has the keyboard; an item the ring just moved onto is scrolled
// into view (a long form hides its lower buttons).
void ring_last_item(bool moved) {
    const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
    if (moved) ImGui::ScrollToRect(ImGui::GetCurrentWindow(), ImRect(a, b), ImGuiScrollFlags_KeepVisibleEdgeY);
    ImGui::GetWindowDrawList()->AddRect(ImVec2(a.x - 2, a.y - 2), ImVec2(b.x + 2, b.y + 2), theme::ACCENT,
                                        theme::widget_visuals(theme::WidgetState::Inactive).rounding, 0, 1.5f);
}

}  // namespace

bool KeyRing::button(int stop, const char* label, bool small) {
    mark(stop);
    bool pressed = widgets::button(label, small);
    if (stop_ == stop) {
        ring_last_item(moved_);
        if (enter_) pressed = true;
    }
    return pressed;
}

bool KeyRing::checkbox(int stop, const char* label, bool* value) {
    mark(stop);
    bool changed = ImGui::Checkbox(label, value);
    if (stop_ == stop) {
        ring_last_item(moved_);
        if (enter_) {
            *value = !*value;
            changed = true;
        }
    }
    return changed;
}

void KeyRing::finish() { keys::consume_enter(); }


std::string fit_with_ellipsis(ImFont* font, float size, std::string_view text, float width) {
    auto measure = [&](std::string_view s) { return font->CalcTextSizeA(size, FLT_MAX, 0, s.data(), s.data() + s.size()).x; };
    if (measure(text) <= width) return std::string(text);
    // Cluster boundaries, so that no half of a flag or an accent without its letter is left.
    std::vector<size_t> cuts;
    for (size_t i = 0; i < text.size(); i = std::max(i + 1, grapheme::next_boundary(text, i))) cuts.push_back(i);
    const float room = width - measure("…");
    size_t lo = 0, hi = cuts.size();  // the longest prefix cuts[k) that fits, by halving
    while (lo + 1 < hi) {
        const size_t mid = (lo + hi) / 2;
        if (measure(text.substr(0, cuts[mid])) <= room) lo = mid;
        else hi = mid;
    }
    return std::string(text.substr(0, cuts.empty() ? 0 : cuts[lo])) + "…";
}

void label(std::string_view text, fonts::Family family, float size, ImU32 color) {
    ImGui::PushFont(fonts::get(family, size));
    ImGui::PushStyleColor(ImGuiCol_Text, color);
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopStyleColor();
    ImGui::PopFont();
}

bool compact_button(const char* text) {
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(6, 2));
    const bool clicked = ImGui::Button(text);
    ImGui::PopStyleVar();
    return clicked;
}

bool button(const char* label, bool small, ImVec2 size) {
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0);
    const bool clicked = small ? ImGui::SmallButton(label) : ImGui::Button(label, size);
    ImGui::PopStyleVar();
    outline_last_item();
    return clicked;
}

void outline_last_item(bool active_look) {
    const bool active = active_look || ImGui::IsItemActive();
    ImGui::GetWindowDrawList()->AddRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax(),
                                        outline_for(active, ImGui::IsItemHovered()),
                                        theme::widget_visuals(theme::WidgetState::Inactive).rounding, 0, 1.0f);
}

void begin_frame(Frame& frame, const FrameStyle& style) {
    frame.style = style;
    frame.draw = ImGui::GetWindowDrawList();
    frame.start = ImGui::GetCursorScreenPos();
    frame.avail = ImGui::GetContentRegionAvail().x;
    frame.splitter.Split(frame.draw, 2);
    frame.splitter.SetCurrentChannel(frame.draw, 1);
    ImGui::SetCursorScreenPos(ImVec2(frame.start.x + style.margin_min.x, frame.start.y + style.margin_min.y));
    ImGui::BeginGroup();
    if (style.full_width) ImGui::PushItemWidth(frame.avail - style.margin_min.x - style.margin_max.x);
}

bool end_frame(Frame& frame, const char* click_id, bool* hovered, ImRect* rect_out) {
    const FrameStyle& st = frame.style;
    if (st.full_width) ImGui::PopItemWidth();
    ImGui::EndGroup();
    ImVec2 inner = ImGui::GetItemRectSize();
    inner.x = std::max(inner.x, st.min_width);
    ImVec2 size(inner.x + st.margin_min.x + st.margin_max.x, inner.y + st.margin_min.y + st.margin_max.y);
    if (st.full_width) size.x = std::max(size.x, frame.avail);
    const ImRect rect(frame.start, ImVec2(frame.start.x + size.x, frame.start.y + size.y));
    ImGui::SetCursorScreenPos(frame.start);
    ImGui::Dummy(size);
    bool clicked = false;
    bool hover = false;
    if (click_id) {
        // Hover and click by hand: the frame must not take the active id (the editor keeps the
        // keyboard focus while a completion row is clicked).
        ImGuiContext& g = *ImGui::GetCurrentContext();
        hover = g.HoveredWindow == ImGui::GetCurrentWindow() && ImGui::IsMouseHoveringRect(rect.Min, rect.Max);
        clicked = hover && ImGui::IsMouseClicked(ImGuiMouseButton_Left);
        (void)ImGui::GetID(click_id);
    }
    frame.splitter.SetCurrentChannel(frame.draw, 0);
    if (st.fill) frame.draw->AddRectFilled(rect.Min, rect.Max, st.fill, st.rounding);
    if (st.stroke)
        frame.draw->AddRect(ImVec2(rect.Min.x + 0.5f, rect.Min.y + 0.5f), ImVec2(rect.Max.x - 0.5f, rect.Max.y - 0.5f),
                            st.stroke, st.rounding, 0, 1.0f);
    frame.splitter.Merge(frame.draw);
    if (hovered) *hovered = hover;
    if (rect_out) *rect_out = rect;
    return clicked;
}

bool cross_button(const char* id, float side, float arm, float thickness, const char* tooltip) {
    const bool clicked = ImGui::InvisibleButton(id, ImVec2(side, side));
    const bool hover = ImGui::IsItemHovered();
    const ImVec2 a = ImGui::GetItemRectMin();
    const ImVec2 c(a.x + side * 0.5f, a.y + side * 0.5f);
    const ImU32 col = hover ? theme::TEXT_BRIGHT : theme::TEXT_MUTED;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddLine(ImVec2(c.x - arm, c.y - arm), ImVec2(c.x + arm, c.y + arm), col, thickness);
    draw->AddLine(ImVec2(c.x - arm, c.y + arm), ImVec2(c.x + arm, c.y - arm), col, thickness);
    if (hover && tooltip) ImGui::SetTooltip("%s", tooltip);
    return clicked;
}

}  // namespace ulvo_quillery::widgets
