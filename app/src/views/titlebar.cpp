/*
 * Draws the title bar in one ImGui window and, while it is open, the application menu in a second
 * window below the brand button. Window moves, minimize, maximize and close act directly on the
 * viewport; a chosen menu row comes back as the frame's action. The menu's open flag is kept in
 * the title bar window's storage: show reads it at the start, works on a local copy and writes it
 * back last. The menu's contents are built as plain rows first and drawn afterwards.
 */
#include "titlebar.hpp"

#include <algorithm>


#include "fonts.hpp"
#include "items.hpp"
#include "keys.hpp"
#include "theme.hpp"
#include "widgets.hpp"

namespace ulvo_quillery::titlebar {

namespace {

using Kind = TitlebarAction::Kind;
using command_ids::CommandId;

constexpr float kButtonWidth = 46;
constexpr float kButtonHeight = 38;
constexpr float kMenuMinWidth = 240;
// Limits the menu's length; vaults after the twelfth get no row.
constexpr size_t kMaxVaultRows = 12;

// GetID hashes with the current window's id stack, so this gives the right id only inside the
// title bar window with nothing else pushed.
ImGuiID menu_state_id() { return ImGui::GetID("##appmenu_open"); }

// The empty items have no height but still take the style's item spacing, which gives the line
// extra room above and below.
void separator() {
    ImGui::Dummy(ImVec2(0, 0));
    ImGui::Separator();
    ImGui::Dummy(ImVec2(0, 0));
}

// The point is the left edge and vertical middle of the text. The end pointer is passed along
// because a string_view need not end in a zero byte.
void paint_text(ImVec2 left_center, std::string_view text, float size, ImU32 color) {
    ImFont* font = fonts::get(fonts::Family::Sans, size);
    const ImVec2 ts = font->CalcTextSizeA(size, FLT_MAX, 0, text.data(), text.data() + text.size());
    ImGui::GetWindowDrawList()->AddText(font, size, ImVec2(left_center.x, left_center.y - ts.y * 0.5f), color,
                                        text.data(), text.data() + text.size());
}

// Whether a press on the status area became a drag that the window system now runs.
ImGuiID drag_state_id() { return ImGui::GetID("##status_drag"); }

}  // namespace

// Keeps at most n UTF-8 characters, stepping by the length each lead byte announces, so a cut
// never splits a character. For "naïve" and n = 3 the steps are 1, 1 and 2 bytes, which gives
// "naï…". The limit is tested only while text remains, so a text of exactly n characters comes
// back without the ellipsis. A sequence cut short at the end moves i past the size, which ends the
// loop and returns the text whole.
std::string truncate(std::string_view text, size_t n) {
    size_t count = 0, i = 0;
    while (i < text.size()) {
        if (count == n) return std::string(text.substr(0, i)) + "…";
        const unsigned char c = static_cast<unsigned char>(text[i]);
        i += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        count++;
    }
    return std::string(text);
}

// Builds the menu from the input alone, without drawing. Each clickable row carries its finished
// action, so show only has to return the clicked row's action. The update and vault pointers may
// be null; their rows are then left out.
std::vector<MenuRow> menu_rows(const TitlebarInput& in) {
    using Type = MenuRow::Type;
    std::vector<MenuRow> rows;
    // Command rows all carry index 0, so their labels have to differ from one another to give
    // separate ImGui ids.
    auto item = [&rows](std::string label, std::string hint, CommandId command, bool enabled = true) {
        rows.push_back({Type::Item, std::move(label), std::move(hint), enabled, TitlebarAction{Kind::Command, command, 0}});
    };
    auto sep = [&rows] { rows.push_back({Type::Separator, "", "", true, {}}); };
    rows.push_back({Type::Heading, "Menu", "", true, {}});
    if (in.update && in.update->has_value()) {
        sep();
        rows.push_back({Type::Update, "Install update v" + (*in.update)->version + " …", "", true,
                        TitlebarAction{Kind::Command, CommandId::InstallUpdate, 0}});
    }
    sep();
    item("New note", "Ctrl+N", CommandId::NewNote);
    item("Save", "Ctrl+S", CommandId::Save);
    // Without an open note the row stays in place but is disabled, so the menu's layout does not
    // shift.
    item("Delete note", "", CommandId::DeleteNote, in.note_open);
    sep();
    item("Command palette", "Ctrl+K", CommandId::CommandPalette);
    item(in.graph_shown ? "Hide link graph" : "Show link graph", "", CommandId::ToggleLinkGraph);
    item("Copy deeplink", "", CommandId::CopyDeepLink, in.note_open);
    sep();
    item("Settings…", "", CommandId::Settings);
    item("Open vault…", "", CommandId::OpenVault);
    item("New vault…", "", CommandId::NewVault);
    item("Import Obsidian…", "", CommandId::ImportObsidian);
    item("Import markdown folder…", "", CommandId::ImportMarkdownFolder);
    if (in.vaults && !in.vaults->empty()) {
        rows.push_back({Type::VaultsLabel, "Vaults", "", true, {}});
        const size_t n = std::min(in.vaults->size(), kMaxVaultRows);
        for (size_t i = 0; i < n; i++) {
            const auto& entry = (*in.vaults)[i];
            // The action's index is the position in in.vaults, so the caller must resolve it
            // against the same list in the same order. The 32 characters count the label only, not
            // the star.
            rows.push_back({Type::Item, (entry.pinned ? "★ " : "") + truncate(entry.label, 32), "", true,
                            TitlebarAction{Kind::SwitchVault, {}, i}});
        }
    }
    return rows;
}

// Looks the flag up by window and flag name, so it does not depend on which window is current.
// Both names must match those used in show and menu_state_id. It reports the state the last show
// stored.
bool menu_open() {
    return items::window_flag("##titlebar", "##appmenu_open");
}

// Draws the texture when there is one and the text button otherwise; a null pointer and an empty
// optional are treated alike. The caller toggles the menu on a click.
bool logo_menu_button(const std::optional<viewport::Texture>* logo, bool mark_update) {
    bool clicked = false;
    if (logo && *logo) {
        const viewport::TextureData& t = ***logo;
        const float h = 26;
        // Keeps the picture's proportions at a height of 26: 200 by 50 becomes 104 by 26. A height
        // of zero is counted as 1 to avoid dividing by it. With no frame padding the button is
        // exactly this size, which show relies on to centre it.
        const ImVec2 size(h * static_cast<float>(t.width) / static_cast<float>(std::max(t.height, 1)), h);
        ImGui::PushStyleColor(ImGuiCol_Button, 0);
        ImGui::PushStyleColor(ImGuiCol_ButtonHovered, 0);
        ImGui::PushStyleColor(ImGuiCol_ButtonActive, 0);
        clicked = ImGui::ImageButton(t.id, size, ImVec2(0, 0), ImVec2(1, 1), 0);
        ImGui::PopStyleColor(3);
    } else {
        ImGui::PushFont(fonts::get(fonts::Family::Bold, 13));
        ImGui::PushStyleColor(ImGuiCol_Text, theme::ACCENT);
        ImGui::PushStyleColor(ImGuiCol_Button, 0);
        ImGui::PushStyleColor(ImGuiCol_ButtonHovered, 0);
        ImGui::PushStyleColor(ImGuiCol_ButtonActive, 0);
        ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0);
        const ImVec2 text = ImGui::CalcTextSize("ULVO");
        const ImVec2 pad = ImGui::GetStyle().FramePadding;
        clicked = ImGui::Button("ULVO##brand", ImVec2(std::max(48.0f, text.x + pad.x * 2), std::max(28.0f, text.y + pad.y * 2)));
        ImGui::PopStyleVar();
        ImGui::PopStyleColor(4);
        ImGui::PopFont();
    }
    // Either branch leaves its button as the last item, so the dot and the tooltip work for both.
    const ImVec2 max = ImGui::GetItemRectMax(), min = ImGui::GetItemRectMin();
    if (mark_update) ImGui::GetWindowDrawList()->AddCircleFilled(ImVec2(max.x - 2, min.y + 2), 4, theme::ACCENT);
    if (ImGui::IsItemHovered()) {
        // Beside the button, not under the pointer: the menu opens below the button and its own
        // heading must not be covered.
        ImGui::SetNextWindowPos(ImVec2(max.x + 8, (min.y + max.y) * 0.5f), ImGuiCond_Always, ImVec2(0, 0.5f));
        ImGui::SetTooltip("%s", mark_update ? "Menu — update available" : "Menu");
    }
    return clicked;
}

// Draws a full-width button with the label at the left. The hint is painted over it afterwards, so
// it takes no layout space and is not part of the button's id.
bool menu_item(std::string_view label, std::string_view hint) {
    ImGui::PushFont(fonts::get(fonts::Family::Sans, 13));
    // Transparent and without an outline in every state: the row reads as a line of the menu.
    ImGui::PushStyleColor(ImGuiCol_Button, 0);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, 0);
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, 0);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0);
    ImGui::PushStyleVar(ImGuiStyleVar_ButtonTextAlign, ImVec2(0, 0.5f));
    const std::string id = std::string(label) + "##menu";
    const bool clicked = ImGui::Button(id.c_str(), ImVec2(std::max(ImGui::GetContentRegionAvail().x, 1.0f), 24));
    ImGui::PopStyleVar(2);
    ImGui::PopStyleColor(3);
    ImGui::PopFont();
    if (!hint.empty()) {
        const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
        ImFont* font = fonts::get(fonts::Family::Sans, 11);
        const ImVec2 ts = font->CalcTextSizeA(11, FLT_MAX, 0, hint.data(), hint.data() + hint.size());
        // Right-aligned 8 pixels from the edge and centred: in a row from y 100 to 124, a hint 11
        // pixels high starts at 106.5.
        ImGui::GetWindowDrawList()->AddText(font, 11, ImVec2(max.x - 8 - ts.x, (min.y + max.y - ts.y) * 0.5f),
                                            theme::TEXT_MUTED, hint.data(), hint.data() + hint.size());
    }
    return clicked;
}

// Reserves the area with an invisible button and paints the symbol by hand around its centre. The
// id comes from the kind, so Maximize and Restore are separate items to ImGui although they share
// one place.
bool win_btn(WinButton kind) {
    const std::string id = "##winbtn" + std::to_string(static_cast<int>(kind));
    const bool clicked = ImGui::InvisibleButton(id.c_str(), ImVec2(kButtonWidth, kButtonHeight));
    const bool hovered = ImGui::IsItemHovered();
    const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImU32 hover_fill = kind == WinButton::Close ? theme::scaled(theme::ERROR, 0.55f) : theme::rgb(0x2A2A2A);
    if (hovered) dl->AddRectFilled(min, max, hover_fill);
    // Used to cover part of the Restore symbol, so it must equal what lies under it: the hover
    // fill or the bar's own background.
    const ImU32 bg = hovered ? theme::rgb(0x2A2A2A) : theme::PANEL_BG;
    const float cx = (min.x + max.x) * 0.5f, cy = (min.y + max.y) * 0.5f, t = 1.15f;
    const ImU32 c = theme::TEXT_BRIGHT;
    switch (kind) {
        case WinButton::Minimize: dl->AddLine(ImVec2(cx - 5, cy), ImVec2(cx + 5, cy), c, t); break;
        case WinButton::Maximize: dl->AddRect(ImVec2(cx - 5, cy - 5), ImVec2(cx + 5, cy + 5), c, 0, 0, t); break;
        case WinButton::Restore:
            dl->AddRect(ImVec2(cx - 2.5f, cy - 5.5f), ImVec2(cx + 6.5f, cy + 3.5f), c, 0, 0, t);
            // The front square is filled before it is outlined, which hides the lines of the back
            // square where the two overlap.
            dl->AddRectFilled(ImVec2(cx - 5.5f, cy - 2.5f), ImVec2(cx + 3.5f, cy + 6.5f), bg);
            dl->AddRect(ImVec2(cx - 5.5f, cy - 2.5f), ImVec2(cx + 3.5f, cy + 6.5f), c, 0, 0, t);
            break;
        case WinButton::Close:
            dl->AddLine(ImVec2(cx - 5, cy - 5), ImVec2(cx + 5, cy + 5), c, t);
            dl->AddLine(ImVec2(cx - 5, cy + 5), ImVec2(cx + 5, cy - 5), c, t);
            break;
    }
    return clicked;
}

// Call it once per frame. The viewport may be null: the bar is then still drawn, but its window
// controls do nothing.
TitlebarAction show(const TitlebarInput& in) {
    TitlebarAction action;
    viewport::Viewport* view = viewport::of();
    const ImGuiViewport* main = ImGui::GetMainViewport();
    theme::begin_panel("##titlebar", main->Pos, ImVec2(main->Size.x, kHeight), theme::PANEL_BG, theme::BORDER,
                       ImVec2(8, 0));
    // Valid only after begin_panel has made the title bar the current window. The pointer is kept
    // because the menu code below runs after End, when GetStateStorage would refer to another
    // window.
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const ImGuiID open_id = menu_state_id();
    const ImGuiID drag_id = drag_state_id();
    bool open = storage->GetBool(open_id, false);
    const bool has_update = in.update && in.update->has_value();

    // The brand button, centred in the bar's height.
    const float left = ImGui::GetCursorPosX();
    const float brand_h = (in.logo && *in.logo) ? 26 : 28;
    ImGui::SetCursorPosY((kHeight - brand_h) * 0.5f);
    if (logo_menu_button(in.logo, has_update)) open = !open;
    // Recorded now, before other items replace the last one; the menu is placed by it and the
    // outside-click test needs it.
    const items::Rect brand = items::last_item();
    ImGui::SameLine();

    // The status area takes what the window buttons leave, so all three stay clickable; on a
    // window too narrow for both, the buttons keep their room and the status shows less or nothing.
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    const float buttons = 3 * kButtonWidth;
    // With 500 pixels available and a spacing of 8, the buttons' 138 leave 354. The check below
    // matters because InvisibleButton rejects a zero width and measures a negative one from the
    // right edge.
    const float status_w = ImGui::GetContentRegionAvail().x - buttons - spacing;
    if (status_w >= 1) {
        ImGui::SetCursorPosY((kHeight - 36) * 0.5f);
        ImGui::InvisibleButton("##status", ImVec2(status_w, 36));
        const ImVec2 smin = ImGui::GetItemRectMin(), smax = ImGui::GetItemRectMax();
        // A new press clears the flag, and the first frame of its drag sets it. IsMouseDragging
        // stays true over many frames, so without the flag the window drag would be started again
        // in each of them.
        if (ImGui::IsItemActivated()) storage->SetBool(drag_id, false);
        if (ImGui::IsItemActive() && ImGui::IsMouseDragging(ImGuiMouseButton_Left) && !storage->GetBool(drag_id, false)) {
            storage->SetBool(drag_id, true);
            if (view) view->start_window_drag();
        }
        if (ImGui::IsItemHovered() && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left) && view)
            view->set_maximized(!view->maximized());
        if (!in.status.empty()) {
            // Cut by characters as the menu's texts are, then by what the area can show: never
            // mid-letter at the area's edge.
            const std::string shown =
                widgets::fit_with_ellipsis(fonts::get(fonts::Family::Sans, 11), 11, truncate(in.status, 48), status_w - 8);
            items::name_last_item(shown.c_str());
            ImGui::PushClipRect(smin, smax, true);
            paint_text(ImVec2(smin.x + 8, (smin.y + smax.y) * 0.5f), shown, 11, theme::TEXT_MUTED);
            ImGui::PopClipRect();
        }
    }

    // The window buttons from the right edge: minimize, maximize or restore, close.
    const float right = ImGui::GetWindowPos().x + ImGui::GetWindowWidth() - 8;
    const float by = (kHeight - kButtonHeight) * 0.5f;
    const bool maximized = view && view->maximized();
    // The 8 matches the panel's side padding. In a window 1000 wide the buttons run from 854 to
    // 992; they join without gaps, or their width would exceed the 138 reserved for them.
    ImGui::SetCursorScreenPos(ImVec2(right - buttons, main->Pos.y + by));
    // win_btn comes first in the condition so that the button is drawn even without a viewport.
    if (win_btn(WinButton::Minimize) && view) view->minimize();
    ImGui::SameLine(0, 0);
    if (win_btn(maximized ? WinButton::Restore : WinButton::Maximize) && view) view->set_maximized(!maximized);
    ImGui::SameLine(0, 0);
    if (win_btn(WinButton::Close) && view) view->request_close();
    (void)left;

    // The separator line along the lower edge.
    ImGui::GetWindowDrawList()->AddLine(ImVec2(main->Pos.x, main->Pos.y + kHeight - 1),
                                        ImVec2(main->Pos.x + main->Size.x, main->Pos.y + kHeight - 1), theme::BORDER);
    // The title bar has to be ended first, so that the menu is begun as a window of its own.
    ImGui::End();

    if (open) {
        // The storage still holds last frame's value here, so this is true only in the frame of
        // the opening click. Writing the flag back earlier would break it, and the menu would not
        // be given the focus.
        const bool just_opened = !storage->GetBool(open_id, false);
        ImGui::SetNextWindowPos(ImVec2(brand.min.x, brand.max.y));
        if (just_opened) ImGui::SetNextWindowFocus();
        const ImVec2 pad = ImGui::GetStyle().WindowPadding;
        // At least 240 pixels of content, or as wide as the brand button if that is wider. With a
        // padding of 8, a 104 pixel button gives 240 + 16 = 256 and a 300 pixel one gives 284 + 16
        // = 300.
        ImGui::SetNextWindowSizeConstraints(ImVec2(std::max(kMenuMinWidth, brand.width() - 2 * pad.x) + 2 * pad.x, 0),
                                            ImVec2(FLT_MAX, FLT_MAX));
        ImGui::Begin("##appmenu", nullptr,
                     ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings |
                         ImGuiWindowFlags_NoMove);
        for (const MenuRow& row : menu_rows(in)) {
            switch (row.type) {
                case MenuRow::Type::Heading:
                    ImGui::PushFont(fonts::get(fonts::Family::Bold, 11));
                    ImGui::TextColored(ImGui::ColorConvertU32ToFloat4(theme::ACCENT_LIGHT), "%s", row.label.c_str());
                    ImGui::PopFont();
                    break;
                case MenuRow::Type::Separator: separator(); break;
                case MenuRow::Type::Update: {
                    ImGui::PushFont(fonts::get(fonts::Family::Sans, 13));
                    ImGui::PushStyleColor(ImGuiCol_Text, theme::ACCENT);
                    ImGui::PushStyleColor(ImGuiCol_Button, 0);
                    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, 0);
                    ImGui::PushStyleColor(ImGuiCol_ButtonActive, 0);
                    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0);
                    // Drawn here and not through menu_item, which has neither the accent colour
                    // nor a way to ask for it.
                    const bool clicked =
                        ImGui::Button(row.label.c_str(), ImVec2(std::max(ImGui::GetContentRegionAvail().x, 1.0f), 24));
                    ImGui::PopStyleVar();
                    ImGui::PopStyleColor(4);
                    ImGui::PopFont();
                    if (clicked && action.kind == Kind::None) action = row.action;
                    break;
                }
                case MenuRow::Type::VaultsLabel:
                    ImGui::PushFont(fonts::get(fonts::Family::Sans, 10.5f));
                    ImGui::TextColored(ImGui::ColorConvertU32ToFloat4(theme::TEXT_MUTED), "%s", row.label.c_str());
                    ImGui::PopFont();
                    break;
                case MenuRow::Type::Item: {
                    // Two vaults may have the same label, so the index is added to keep their rows
                    // apart.
                    ImGui::PushID(static_cast<int>(row.action.index));
                    ImGui::BeginDisabled(!row.enabled);
                    const bool clicked = menu_item(row.label, row.hint);
                    ImGui::EndDisabled();
                    ImGui::PopID();
                    if (clicked && row.enabled && action.kind == Kind::None) action = row.action;
                    break;
                }
            }
        }
        // GetWindowPos and its companions describe the current window, so the rectangle must be
        // taken before End.
        const items::Rect menu{ImGui::GetWindowPos(), ImVec2(ImGui::GetWindowPos().x + ImGui::GetWindowWidth(),
                                                         ImGui::GetWindowPos().y + ImGui::GetWindowHeight())};
        ImGui::End();
        const ImVec2 mouse = ImGui::GetIO().MousePos;
        // The brand button is left out because it toggles on release: closing the menu on the
        // press would make the release open it again.
        const bool clicked_outside =
            ImGui::IsMouseClicked(ImGuiMouseButton_Left) && !menu.contains(mouse) && !brand.contains(mouse);
        // Escape is the open menu's: taken, so nothing drawn after it (the graph page) acts on it too.
        if (clicked_outside || keys::take(ImGuiKey_Escape)) open = false;
        // A chosen row closes the menu in the same frame, so its action is returned once.
        if (action.kind != Kind::None) open = false;
    }
    // The state lives in the title bar window's storage.
    items::set_window_flag("##titlebar", open_id, open);
    return action;
}

}  // namespace ulvo_quillery::titlebar
