// The second half of the main window's frame: title bar, bottom bar, side panels, central panel
// and the pop-out windows, with what their views ask for carried out.
#include <algorithm>

#include <imgui.h>
#include <imgui_stdlib.h>

#include "terminal.hpp"
#include "handoff_panel.hpp"
#include "tag_editor.hpp"
#include "completion_popup.hpp"
#include "editor_pane.hpp"
#include "meta_panel.hpp"
#include "links_panel.hpp"
#include "markdown_render.hpp"
#include "graph_page.hpp"
#include "sidebar_frame.hpp"
#include "fonts.hpp"
#include "gui.hpp"
#include "quillery_core/query.hpp"
#include "quillery_core/vault_library.hpp"
#include "quillery_editor/highlight.hpp"
#include "theme.hpp"
#include "titlebar.hpp"
#include "widgets.hpp"
#include "window_common.hpp"

#include <set>

namespace ulvo_quillery::gui {

namespace {

constexpr float kBottomBarHeight = 28;
constexpr float kSplitterWidth = 6;
constexpr float kPanelGrip = 4;

ImVec4 v4(ImU32 c) { return ImGui::ColorConvertU32ToFloat4(c); }

ImU32 scaled(ImU32 c, float f) {
    auto ch = [&](int shift) { return static_cast<ImU32>(((c >> shift) & 0xFF) * f + 0.5f); };
    return IM_COL32(ch(IM_COL32_R_SHIFT), ch(IM_COL32_G_SHIFT), ch(IM_COL32_B_SHIFT), ch(IM_COL32_A_SHIFT));
}

void label(std::string_view text, fonts::Family family, float size, ImU32 color) {
    ImGui::PushFont(fonts::get(family, size));
    ImGui::PushStyleColor(ImGuiCol_Text, color);
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopStyleColor();
    ImGui::PopFont();
}

bool small_button(const char* text) {
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(6, 2));
    const bool clicked = ImGui::Button(text);
    ImGui::PopStyleVar();
    return clicked;
}

// A vertical grip on a panel's edge that drags its width within [lo, hi]; `sign` is +1 when
// dragging right widens the panel.
void width_grip(const char* id, ImVec2 pos, float height, float& width, float lo, float hi, float sign) {
    ImGui::SetCursorScreenPos(pos);
    ImGui::InvisibleButton(id, ImVec2(kPanelGrip, std::max(height, 1.0f)));
    if (ImGui::IsItemHovered() || ImGui::IsItemActive()) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
    if (ImGui::IsItemActive()) width = std::clamp(width + sign * ImGui::GetIO().MouseDelta.x, lo, hi);
}

// The folder of the vault root's text for the bottom bar: "/" separators, long paths cut at the front.
std::string vault_pill_text(const quillery_core::Vault& vault) {
    std::string text = root_text(vault);
    std::replace(text.begin(), text.end(), '\\', '/');
    std::vector<size_t> starts;
    for (size_t i = 0; i < text.size(); i++)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) starts.push_back(i);
    if (starts.size() >= 29) return "…" + text.substr(starts[starts.size() - 27]);
    return text;
}

// Until the preview lands: the note's lines as plain text, only those in view laid out.
}  // namespace


// ---- Layout ------------------------------------------------------------------------------------

void QuilleryApp::draw_frame_layout(ImGuiContext* ctx) {
    const ImGuiViewport* main = ImGui::GetMainViewport();
    const ImVec2 P = main->Pos, S = main->Size;

    // 19. Title bar and its action.
    quillery_core::vault_library::Library sorted = quillery_core::vault_library::sorted_vaults_for_ui(settings.vaults);
    titlebar::TitlebarInput bar;
    bar.logo = &logo;
    bar.status = status;
    bar.note_open = open_note_id.has_value();
    bar.graph_shown = graph_page_open;
    bar.vaults = &sorted;
    bar.update = &available_update;
    const titlebar::TitlebarAction action = titlebar::show(bar);
    dispatch_titlebar(action, sorted);

    // 20. Bottom bar.
    theme::begin_panel("##bottombar", ImVec2(P.x, P.y + S.y - kBottomBarHeight), ImVec2(S.x, kBottomBarHeight),
                       theme::rgb(0x0A0A0A), theme::BORDER, ImVec2(12, 4));
    {
        const float row_h = kBottomBarHeight - 8;
        auto centre = [&](float h) { ImGui::SetCursorPosY(4 + (row_h - h) * 0.5f); };
        ImGui::PushFont(fonts::get(fonts::Family::Bold, 11));
        centre(ImGui::GetTextLineHeight());
        ImGui::TextColored(v4(theme::ACCENT), "ULVO");
        ImGui::PopFont();
        ImGui::SameLine();
        centre(ImGui::GetFontSize() * 0 + 16);
        theme::pill("Vault", theme::SURFACE, theme::TEXT_MUTED);
        ImGui::SameLine();
        centre(16);
        theme::pill(vault_pill_text(vault), theme::ACCENT_FILL, theme::ACCENT_LIGHT);
        const char* hints = "Ctrl+K palette · Ctrl+P preview · Ctrl+S save · Ctrl+click [[link]]";
        ImFont* small = fonts::get(fonts::Family::Sans, 10.5f);
        const float w = small->CalcTextSizeA(10.5f, FLT_MAX, 0, hints).x;
        ImGui::SameLine(std::max(ImGui::GetCursorPosX(), ImGui::GetWindowWidth() - 12 - w));
        ImGui::PushFont(small);
        centre(ImGui::GetTextLineHeight());
        ImGui::TextColored(v4(theme::TEXT_MUTED), "%s", hints);
        ImGui::PopFont();
    }
    ImGui::End();

    const float top = P.y + titlebar::kHeight;
    const float body_h = std::max(S.y - titlebar::kHeight - kBottomBarHeight, 1.0f);

    // 21. Left panel: the sidebar.
    const float lw = std::clamp(layout.left_width, 180.0f, 400.0f);
    theme::begin_panel("##leftpanel", ImVec2(P.x, top), ImVec2(lw, body_h), theme::PANEL_BG, theme::BORDER,
                       ImVec2(8, 8));
    const sidebar_panel::SidebarAction sidebar_action = sidebar_panel_frame(*this);
    ImGui::End();
    dispatch_sidebar_action(*this, sidebar_action);

    // 22. Right panel: metas and links, while a note is open and the graph page is closed.
    const bool right_shown = !graph_page_open && open_note_id.has_value();
    const float rw = right_shown ? std::clamp(layout.right_width, 200.0f, 360.0f) : 0;
    if (right_shown) {
        theme::begin_panel("##rightpanel", ImVec2(P.x + S.x - rw, top), ImVec2(rw, body_h), theme::PANEL_BG,
                           theme::BORDER, ImVec2(12, 12));
        std::optional<std::string> link_target;
        if (editor) {
            const meta_panel::MetaPanelOutcome metas = meta_panel::show_meta_panel(*editor, local_time_zone, completion.active);
            using MetaKind = meta_panel::MetaPanelAction::Kind;
            switch (metas.action.kind) {
                case MetaKind::None: break;
                case MetaKind::RowsChanged: stamp_on_change(); break;
                case MetaKind::OpenTicket: open_ticket(metas.action.ticket); break;
                case MetaKind::AttachTicket: attach_ticket_input = std::string(); break;
                case MetaKind::PickTicket: pick_ticket_in_ruckle(); break;
            }
            // Meta key and value completion while a meta field has the focus.
            using completion_popup::CompletionKind;
            if (metas.focus) {
                if (!layout.modal_open)
                    completion.set_query({metas.focus->text, 0, 0, metas.focus->is_key ? CompletionKind::MetaKey : CompletionKind::MetaValue},
                                         metas.focus->row, metas.focus->anchor.x, metas.focus->anchor.y, clock());
            } else if (completion.kind == CompletionKind::MetaKey || completion.kind == CompletionKind::MetaValue) {
                completion.dismiss();
            }
            ImGui::Separator();
            link_target = links_panel::show_links_panel(note_panels.links, vault, *open_note_id);
        }
        ImGui::End();
        if (link_target) open_with_question(*link_target);
    }

    // 23. Central panel.
    const ImVec2 cpos(P.x + lw, top);
    const ImVec2 csize(std::max(S.x - lw - rw, 1.0f), body_h);
    theme::begin_panel("##central", cpos, csize, theme::PANEL_BG, 0, ImVec2(12, 12));
    draw_central_panel();
    ImGui::End();

    // The panels' width grips: a window as narrow as the grip over each inner edge, so that they
    // never take a click meant for the panels beside them.
    auto grip_window = [&](const char* id, float x, float& width, float lo, float hi, float sign) {
        ImGui::SetNextWindowPos(ImVec2(x - kPanelGrip * 0.5f, top));
        ImGui::SetNextWindowSize(ImVec2(kPanelGrip, body_h));
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
        ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
        ImGui::PushStyleVar(ImGuiStyleVar_WindowMinSize, ImVec2(1, 1));
        ImGui::Begin(id, nullptr,
                     ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoSavedSettings |
                         ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoNav | ImGuiWindowFlags_NoFocusOnAppearing);
        ImGui::PopStyleVar(3);
        width_grip("##grip", ImVec2(x - kPanelGrip * 0.5f, top), body_h, width, lo, hi, sign);
        ImGui::End();
    };
    grip_window("##left_grip_window", P.x + lw, layout.left_width, 180, 400, 1);
    if (right_shown) grip_window("##right_grip_window", P.x + S.x - rw, layout.right_width, 200, 360, -1);

    // 24. Pop-out windows.
    show_popout_viewports(ctx);
    // 25. Completion popup, unless a modal is open.
    if (completion.active && !modal_open()) handle_completion_outcome(completion_popup::show_completion_popup(ctx, completion));
}

// ---- Central panel -----------------------------------------------------------------------------

void QuilleryApp::draw_central_panel() {
    if (graph_page_open) {
        run_graph_page(*this);
        return;
    }
    if (!editor) {
        draw_placeholder();
        return;
    }
    FrameResults results;

    // Title card: drawn first into the top channel, its frame then behind it at the height it took.
    {
        ImDrawList* dl = ImGui::GetWindowDrawList();
        const ImVec2 start = ImGui::GetCursorScreenPos();
        const float card_w = ImGui::GetContentRegionAvail().x;
        const float inner_w = std::max(card_w - 24, 40.0f);
        dl->ChannelsSplit(2);
        dl->ChannelsSetCurrent(1);
        ImGui::SetCursorScreenPos(ImVec2(start.x + 12, start.y + 10));
        ImGui::BeginGroup();
        label("TITLE", fonts::Family::Bold, 10, theme::ACCENT_LIGHT);
        if (editor->title == "Untitled") {
            ImGui::SameLine();
            label("— name this note", fonts::Family::Oblique, 11, theme::WARN);
        }
        const float h1_w = ImGui::CalcTextSize("From H1").x + 12;
        ImGui::SameLine(0, 0);
        ImGui::SetCursorScreenPos(ImVec2(start.x + 12 + inner_w - h1_w, ImGui::GetCursorScreenPos().y - 3));
        if (small_button("From H1")) results.apply_heading = true;
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("Copy first ATX heading into the title");
        ImGui::SetCursorScreenPos(ImVec2(start.x + 12, ImGui::GetItemRectMax().y + 4));
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0, 0));
        std::string title = editor->title;
        // Escape leaves the field with the title as typed.
        if (widgets::text_field("##title", title,
                                {.hint = "Note title (sidebar · search · wiki links)", .width = inner_w,
                                 .font = fonts::get(fonts::Family::Sans, 20), .frameless = true})
                .changed) {
            editor->set_title(title);
            results.changed = true;
        }
        ImGui::PopStyleVar();
        ImGui::EndGroup();
        const ImVec2 end(start.x + card_w, ImGui::GetItemRectMax().y + 10);
        dl->ChannelsSetCurrent(0);
        dl->AddRectFilled(start, end, theme::SURFACE, 6);
        dl->AddRect(start, end, scaled(theme::ACCENT_DEEP, 0.55f), 6);
        dl->ChannelsMerge();
        ImGui::SetCursorScreenPos(ImVec2(start.x, end.y));
        ImGui::Dummy(ImVec2(card_w, 0));
    }
    if (results.apply_heading) apply_title_from_h1();

    // Tags, and the tag completion while the add-tag field has the focus. Enter is the popup's
    // only while it shows rows: a request still waiting for its rows leaves it to the field.
    const bool popup_shows_rows = completion.active && !completion.items.empty();
    const tag_editor::TagEditorOutput tags = tag_editor::show_tag_editor(*editor, tag_input, popup_shows_rows);
    if (tags.changed) {
        term_flag = editor->has_term_tag();
        results.changed = true;
    }
    if (tags.focused) {
        if (!layout.modal_open)
            completion.set_query({tag_input, 0, 0, completion_popup::CompletionKind::Tag}, std::nullopt, tags.field_min.x,
                                 tags.field_max.y, clock());
    } else if (completion.kind == completion_popup::CompletionKind::Tag) {
        completion.dismiss();
    }

    // View switches.
    ImGui::Checkbox("Preview", &preview_shown);
    if (preview_shown) {
        ImGui::SameLine();
        if (small_button(preview_popped_out ? "Dock preview" : "Pop out preview")) preview_popped_out = !preview_popped_out;
    }
    ImGui::SameLine();
    if (small_button(editor_popped_out ? "Dock editor" : "Pop out editor")) editor_popped_out = !editor_popped_out;
    ImGui::SameLine();
    label("Ctrl+click a [[link]] in the editor to jump", fonts::Family::Oblique, 11, theme::TEXT_MUTED);
    ImGui::Dummy(ImVec2(0, 0));

    // Body by the three view flags.
    const bool P = preview_shown, Q = preview_popped_out, R = editor_popped_out;
    if (R && (!P || Q)) {
        ImGui::Dummy(ImVec2(0, 40));
        const char* text = "Editor and preview are in separate windows.";
        ImGui::SetCursorPosX(std::max(0.0f, (ImGui::GetWindowWidth() - ImGui::CalcTextSize(text).x) * 0.5f));
        ImGui::TextColored(v4(theme::TEXT_MUTED), "%s", text);
        ImGui::Dummy(ImVec2(0, 8));
        ImGui::SetCursorPosX(std::max(0.0f, (ImGui::GetWindowWidth() - 90) * 0.5f));
        if (ImGui::Button("Dock both")) {
            preview_popped_out = false;
            editor_popped_out = false;
        }
    } else if (R) {
        draw_preview("##preview_alone");
    } else if (P && !Q) {
        // Split view: editor column, splitter, preview column.
        const float W = ImGui::GetContentRegionAvail().x;
        const float H = std::max(ImGui::GetContentRegionAvail().y, 120.0f);
        const float v = W - kSplitterWidth;
        const float m = std::max(v - 160, 160.0f);
        const float p = std::min(std::max(v * preview_split, 160.0f), m);
        const float e = std::max(v - p, 160.0f);
        ImGui::BeginChild("##editor_col", ImVec2(e, H), false);
        draw_editor_column(results, "editor_body");
        ImGui::EndChild();
        ImGui::SameLine(0, 0);
        ImGui::InvisibleButton("##splitter", ImVec2(kSplitterWidth, H));
        const bool hot = ImGui::IsItemHovered() || ImGui::IsItemActive();
        ImGui::GetWindowDrawList()->AddRectFilled(ImGui::GetItemRectMin(), ImGui::GetItemRectMax(),
                                                  hot ? scaled(theme::ACCENT, 0.55f) : theme::BORDER_STRONG);
        if (hot) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
        if (ImGui::IsItemActive() && ImGui::GetIO().MouseDelta.x != 0)
            preview_split = std::clamp(preview_split - ImGui::GetIO().MouseDelta.x / std::max(W, 1.0f), 0.2f, 0.8f);
        ImGui::SameLine(0, 0);
        ImGui::BeginChild("##preview_col", ImVec2(p, H), false);
        label("Preview", fonts::Family::Bold, 11, theme::ACCENT_LIGHT);
        ImGui::Separator();
        // The markdown preview hooks in here.
        draw_preview("##preview");
        ImGui::EndChild();
    } else {
        draw_editor_column(results, "editor_body");
    }

    if (results.focus_taken) focus_editor_request = false;
    if (results.changed) stamp_on_change();
    if (results.link_target) open_with_question(*results.link_target);
}

void QuilleryApp::draw_editor_column(FrameResults& results, const char* id) {
    if (!editor) return;
    const bool main_column = std::string_view(id) == "editor_body";
    if (main_column) handle_find_bar();
    if (main_column && term_flag) {
        // Notes tagged "term" hand their text to the terminal application.
        switch (handoff_panel::show_terminal_handoff(editor->title)) {
            case handoff_panel::TerminalHandoffChoice::None: break;
            case handoff_panel::TerminalHandoffChoice::AiPanel:
                terminal::open_terminal_ai_note(editor->text, editor->title, url_opener);
                break;
            case handoff_panel::TerminalHandoffChoice::Composer:
                terminal::open_terminal_composer(editor->text, editor->title, url_opener);
                break;
        }
    }
    // A find match or a completion's caret is applied once, with the focus.
    std::optional<std::pair<size_t, size_t>> selection = find_state.pending_selection;
    if (!selection) selection = pending_editor_selection;
    find_state.pending_selection.reset();
    pending_editor_selection.reset();
    const editor_pane::NoteEditorOutput output =
        editor_pane::show_note_editor(editor_views, *editor, vault, id, focus_editor_request, selection, main_column ? 20 : 24);
    if (output.changed) results.changed = true;
    if (output.focused) results.focus_taken = true;
    if (output.link_target) results.link_target = output.link_target;
    drive_wiki_completion(output, modal_open());
}

void QuilleryApp::draw_preview(const char* id) {
    ImGui::BeginChild(id, ImVec2(0, 0), false);
    const std::optional<std::string> target =
        markdown_render::show_markdown_preview(note_panels.preview, editor->text, vault, preview_textures);
    ImGui::EndChild();
    if (target) open_with_question(*target);
}

void QuilleryApp::draw_placeholder() {
    const float w = ImGui::GetWindowWidth();
    auto centred = [&](float item_w) { ImGui::SetCursorPosX(std::max(0.0f, (w - item_w) * 0.5f)); };
    ImGui::Dummy(ImVec2(0, 48));
    if (logo) {
        const viewport::TextureData& t = **logo;
        const ImVec2 size(140.0f * static_cast<float>(t.width) / static_cast<float>(std::max(t.height, 1)), 140);
        centred(size.x);
        ImGui::Image(t.id, size);
    } else {
        ImGui::PushFont(fonts::get(fonts::Family::Bold, 30));
        centred(ImGui::CalcTextSize("ULVO").x);
        ImGui::TextColored(v4(theme::ACCENT), "ULVO");
        ImGui::PopFont();
    }
    ImGui::Dummy(ImVec2(0, 8));
    ImGui::PushFont(fonts::get(fonts::Family::Sans, 18));
    centred(ImGui::CalcTextSize("Quillery").x);
    ImGui::TextColored(v4(theme::TEXT), "Quillery");
    ImGui::PopFont();
    ImGui::Dummy(ImVec2(0, 12));
    const char* hint = "Local knowledge vault — pick a note, press Ctrl+K, or create one.";
    centred(ImGui::CalcTextSize(hint).x);
    ImGui::TextColored(v4(theme::TEXT_MUTED), "%s", hint);
    ImGui::Dummy(ImVec2(0, 20));
    ImGui::PushStyleColor(ImGuiCol_Text, theme::ACCENT_LIGHT);
    ImGui::PushStyleColor(ImGuiCol_Button, theme::ACCENT_FILL);
    ImGui::PushStyleColor(ImGuiCol_Border, theme::ACCENT_DEEP);
    const ImVec2 pad = ImGui::GetStyle().FramePadding;
    centred(ImGui::CalcTextSize("New note").x + 2 * pad.x);
    const bool create = ImGui::Button("New note");
    ImGui::PopStyleColor(3);
    if (create) create_note_in_folder(std::nullopt);
}

void QuilleryApp::open_ticket(const std::string& key) {
    // The key is percent-encoded into the URL, and the URL goes to the opener without a shell:
    // a key from a note file can neither add URL parameters nor run anything.
    try {
        suite::open_ruckle_ticket(key, url_opener);
        status = "Opened " + key + " in Ulvo Ruckle.";
    } catch (const std::exception& e) {
        status = e.what();
    }
}

// ---- Pop-out windows ---------------------------------------------------------------------------

void QuilleryApp::show_popout_viewports(ImGuiContext* ctx) {
    viewport::Viewport* view = viewport::of(ctx);
    if (!editor || !view) return;

    auto full_window = [](const char* id) {
        const ImGuiViewport* vp = ImGui::GetMainViewport();
        theme::begin_panel(id, vp->Pos, vp->Size, theme::PANEL_BG, 0, ImVec2(12, 12));
    };

    if (preview_shown && preview_popped_out) {
        bool dock = false;
        const bool closed = view->show_extra_window({"popout_preview", "Quillery — Preview", 520, 700}, [&] {
            full_window("##popout_preview");
            label("Preview", fonts::Family::Bold, 12, theme::ACCENT_LIGHT);
            ImGui::SameLine();
            if (small_button("Dock")) dock = true;
            ImGui::Separator();
            // The markdown preview hooks in here.
            draw_preview("##popout_preview_body");
            ImGui::End();
        });
        if (closed || dock) preview_popped_out = false;
    }

    if (editor_popped_out && editor) {
        bool dock = false;
        FrameResults results;
        const bool closed = view->show_extra_window({"popout_editor", "Quillery — Editor", 640, 720}, [&] {
            full_window("##popout_editor");
            label("Editor", fonts::Family::Bold, 12, theme::ACCENT_LIGHT);
            ImGui::SameLine();
            if (small_button("Dock")) dock = true;
            ImGui::Separator();
            std::string title = editor->title;
            if (widgets::text_field("##popout_title", title, {.width = std::max(ImGui::GetContentRegionAvail().x - 72, 40.0f)})
                    .changed) {
                editor->set_title(title);
                results.changed = true;
            }
            ImGui::SameLine();
            if (small_button("From H1")) results.apply_heading = true;
            if (ImGui::IsItemHovered()) ImGui::SetTooltip("Copy first ATX heading into the title");
            for (const std::string& tag : editor->tags) {
                theme::tag_chip(tag);
                ImGui::SameLine();
            }
            ImGui::NewLine();
            draw_editor_column(results, "editor_body_popout");
            ImGui::End();
        });
        if (closed || dock) editor_popped_out = false;
        if (results.apply_heading) apply_title_from_h1();
        if (results.focus_taken) focus_editor_request = false;
        if (results.changed) stamp_on_change();
        if (results.link_target) open_with_question(*results.link_target);
    }
}

}  // namespace ulvo_quillery::gui
