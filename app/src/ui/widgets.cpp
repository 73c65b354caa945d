#include "widgets.hpp"

#include <algorithm>
#include <cstring>

#include <imgui_internal.h>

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

}  // namespace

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
        out.enter = ImGui::IsKeyPressedMap(ImGuiKey_Enter, false) || ImGui::IsKeyPressedMap(ImGuiKey_KeyPadEnter, false);
        if (out.enter && options.enter_keeps_focus) {
            // The toolkit's field gives up the focus on Enter; keep typing in it instead.
            ImGuiIO& io = ImGui::GetIO();
            for (ImGuiKey k : {ImGuiKey_Enter, ImGuiKey_KeyPadEnter}) {
                const int idx = io.KeyMap[k];
                if (idx >= 0 && idx < IM_ARRAYSIZE(io.KeysDown)) io.KeysDownDuration[idx] = -1.0f;
            }
        }
    }

    if (options.font) ImGui::PushFont(options.font);
    if (options.width != 0) ImGui::SetNextItemWidth(options.width);
    if (options.request_focus) ImGui::SetKeyboardFocusHere(0);
    const ImU32 fill = options.frameless ? IM_COL32(0, 0, 0, 0) : theme::SUNKEN;
    ImGui::PushStyleColor(ImGuiCol_FrameBg, fill);
    ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, fill);
    ImGui::PushStyleColor(ImGuiCol_FrameBgActive, fill);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0);
    const ImGuiInputTextFlags flags = ImGuiInputTextFlags_CallbackResize;
    if (options.hint)
        out.changed = ImGui::InputTextWithHint(id, options.hint, text.data(), text.capacity() + 1, flags, resize_string, &text);
    else
        out.changed = ImGui::InputText(id, text.data(), text.capacity() + 1, flags, resize_string, &text);
    ImGui::PopStyleVar();
    ImGui::PopStyleColor(3);
    if (options.font) ImGui::PopFont();

    out.active = ImGui::IsItemActive();
    out.deactivated = ImGui::IsItemDeactivated();
    out.min = ImGui::GetItemRectMin();
    out.max = ImGui::GetItemRectMax();
    if (!options.frameless) {
        ImGui::GetWindowDrawList()->AddRect(out.min, out.max, outline_for(out.active, ImGui::IsItemHovered()),
                                            theme::widget_visuals(theme::WidgetState::Inactive).rounding, 0, 1.0f);
    }
    storage->SetInt(seen_key, static_cast<int>(ImHashStr(text.c_str(), text.size())));
    return out;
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
