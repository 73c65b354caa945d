// The second half of the main window's frame: title bar, bottom bar, side panels, central panel
// and the pop-out windows, with what their views ask for carried out.
#include "frame_layout.hpp"

#include <algorithm>

#include <imgui.h>
#include <imgui_stdlib.h>

#include "bottom_bar.hpp"
#include "completion_popup.hpp"
#include "editor_pane.hpp"
#include "fonts.hpp"
#include "input_hold.hpp"
#include "items.hpp"
#include "graph_page.hpp"
#include "gui.hpp"
#include "markdown_render.hpp"
#include "meta_panel_frame.hpp"
#include "no_note_panel.hpp"
#include "popout_editor.hpp"
#include "quillery_core/vault_library.hpp"
#include "sidebar_frame.hpp"
#include "tag_editor.hpp"
#include "terminal.hpp"
#include "theme.hpp"
#include "title_card.hpp"
#include "titlebar.hpp"
#include "view_switches.hpp"
#include "widgets.hpp"
#include "window_common.hpp"

namespace ulvo_quillery::gui {

namespace {

constexpr float kPanelGrip = 4;

// A vertical grip on a panel's edge that drags its width within [lo, hi]; `sign` is +1 when
// dragging right widens the panel.
void width_grip(const char* id, ImVec2 pos, float height, float& width, float lo, float hi, float sign) {
    ImGui::SetCursorScreenPos(pos);
    ImGui::InvisibleButton(id, ImVec2(kPanelGrip, std::max(height, 1.0f)));
    if (ImGui::IsItemHovered() || ImGui::IsItemActive()) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
    if (ImGui::IsItemActive()) width = std::clamp(width + sign * ImGui::GetIO().MouseDelta.x, lo, hi);
}

// The central panel's content: the graph page, the placeholder, or the open note's title, tags,
// view switches and body in the columns the view flags ask for.
void central_panel(QuilleryApp& app);
// The find bar, terminal hand-off and note editor of the editor column; the editor widget is `id`.
void editor_column(QuilleryApp& app, FrameResults& results, const char* id);
// The rendered preview of the open buffer in a child region `id`; a clicked link opens its note.
void preview_column(QuilleryApp& app, const char* id);
void placeholder(QuilleryApp& app);
// The pop-out preview and editor windows, while they are popped out and a buffer exists.
void popouts_frame(QuilleryApp& app, ImGuiContext* ctx);

}  // namespace

// ---- Layout ------------------------------------------------------------------------------------

void layout_frame(QuilleryApp& app) {
    ImGuiContext* ctx = ImGui::GetCurrentContext();
    const ImGuiViewport* main = ImGui::GetMainViewport();
    const ImVec2 P = main->Pos, S = main->Size;

    // Title bar and its action.
    quillery_core::vault_library::Library sorted = quillery_core::vault_library::sorted_vaults_for_ui(app.settings.vaults);
    titlebar::TitlebarInput bar;
    bar.logo = &app.handles.logo;
    bar.status = app.status;
    bar.note_open = app.open_note.id.has_value();
    bar.graph_shown = app.switches.graph_page_open;
    bar.vaults = &sorted;
    bar.update = &app.available_update;
    const titlebar::TitlebarAction action = titlebar::show(bar);
    app.dispatch_titlebar(action, sorted);

    // Bottom bar.
    bottom_bar::show(P, S, root_text(app.vault));

    const float top = P.y + titlebar::kHeight;
    const float body_h = std::max(S.y - titlebar::kHeight - bottom_bar::kHeight, 1.0f);

    // Left panel: the sidebar.
    const float lw = std::clamp(app.layout.left_width, kLeftPanelWidth.min, kLeftPanelWidth.max);
    theme::begin_panel("##leftpanel", ImVec2(P.x, top), ImVec2(lw, body_h), theme::PANEL_BG, theme::BORDER,
                       ImVec2(8, 8));
    const sidebar_tree::SidebarAction sidebar_action = sidebar_panel_frame(app);
    ImGui::End();
    dispatch_sidebar_action(app, sidebar_action);

    // Right panel: metas and links, while a note is open and the graph page is closed.
    const bool right_shown = !app.switches.graph_page_open && app.open_note.id.has_value();
    const float rw = right_shown ? std::clamp(app.layout.right_width, kRightPanelWidth.min, kRightPanelWidth.max) : 0;
    if (right_shown) {
        theme::begin_panel("##rightpanel", ImVec2(P.x + S.x - rw, top), ImVec2(rw, body_h), theme::PANEL_BG,
                           theme::BORDER, ImVec2(12, 12));
        const std::optional<std::string> link_target = meta_panel_frame(app);
        ImGui::End();
        if (link_target) app.open_with_question(*link_target);
    }

    // Central panel.
    const ImVec2 cpos(P.x + lw, top);
    const ImVec2 csize(std::max(S.x - lw - rw, 1.0f), body_h);
    theme::begin_panel("##central", cpos, csize, theme::PANEL_BG, 0, ImVec2(12, 12));
    central_panel(app);
    ImGui::End();

    // The panels' width grips: a window as narrow as the grip over each inner edge, so that they
    // never take a click meant for the panels beside them.
    auto grip_window = [&](const char* id, float x, float& width, WidthLimits limits, float sign) {
        ImGui::SetNextWindowPos(ImVec2(x - kPanelGrip * 0.5f, top));
        ImGui::SetNextWindowSize(ImVec2(kPanelGrip, body_h));
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
        ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
        ImGui::PushStyleVar(ImGuiStyleVar_WindowMinSize, ImVec2(1, 1));
        ImGui::Begin(id, nullptr,
                     ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoSavedSettings |
                         ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoNav | ImGuiWindowFlags_NoFocusOnAppearing);
        ImGui::PopStyleVar(3);
        width_grip("##grip", ImVec2(x - kPanelGrip * 0.5f, top), body_h, width, limits.min, limits.max, sign);
        ImGui::End();
    };
    grip_window("##left_grip_window", P.x + lw, app.layout.left_width, kLeftPanelWidth, 1);
    if (right_shown) grip_window("##right_grip_window", P.x + S.x - rw, app.layout.right_width, kRightPanelWidth, -1);

    // Pop-out windows: a question open now holds their input from this frame on.
    app.hold_input_for_question(ctx);
    popouts_frame(app, ctx);
    // Completion popup, unless a modal is open or it is the pop-out editor's (drawn there).
    // Rows that are due are rebuilt first, so that this frame already shows them.
    if (app.completion.active && !app.completion_in_popout && !app.modal_open()) {
        app.rebuild_completion_if_due();
        app.handle_completion_outcome(completion_popup::show_completion_popup(ctx, app.completion));
    }
}

// ---- Central panel -----------------------------------------------------------------------------

namespace {

void central_panel(QuilleryApp& app) {
    if (app.switches.graph_page_open) {
        run_graph_page(app);
        return;
    }
    if (!app.open_note.editor) {
        placeholder(app);
        return;
    }
    FrameResults results;

    const title_card::TitleCardOutput card = title_card::show_title_card(*app.open_note.editor);
    results.changed = card.changed;
    results.apply_heading = card.apply_heading;
    if (results.apply_heading) app.apply_title_from_h1();

    // Tags, and the tag completion while the add-tag field has the focus. Enter is the popup's
    // only while it shows rows: a request still waiting for its rows leaves it to the field.
    const bool popup_shows_rows = app.completion.active && !app.completion.items.empty();
    const tag_editor::TagEditorOutput tags = tag_editor::show_tag_editor(*app.open_note.editor, app.open_note.tag_input, popup_shows_rows);
    if (tags.changed) {
        app.open_note.term_flag = app.open_note.editor->has_term_tag();
        results.changed = true;
    }
    if (tags.finished) app.switches.focus_editor_request = true;
    if (tags.focused) {
        if (!app.layout.modal_open) {
            app.completion.set_query({app.open_note.tag_input, 0, 0, completion::CompletionKind::Tag}, std::nullopt, tags.field_min.x,
                                 tags.field_max.y, app.clock(), tags.field_max.y - tags.field_min.y);
            app.completion_in_popout = false;
        }
    } else if (app.completion.context_kind() == completion::CompletionKind::Tag && !app.completion_in_popout) {
        // The pop-out editor's own tag field may hold this completion.
        app.completion.dismiss();
    }

    view_switches::show_view_switches(app.switches.preview_shown, app.switches.preview_popped_out, app.switches.editor_popped_out);

    // Body by the three view flags.
    const bool P = app.switches.preview_shown, Q = app.switches.preview_popped_out, R = app.switches.editor_popped_out;
    if (R && (!P || Q)) {
        if (view_switches::show_both_popped_out()) {
            app.switches.preview_popped_out = false;
            app.switches.editor_popped_out = false;
        }
    } else if (R) {
        preview_column(app, "##preview_alone");
    } else if (P && !Q) {
        // Split view: editor column, splitter, preview column.
        const float W = ImGui::GetContentRegionAvail().x;
        const float H = std::max(ImGui::GetContentRegionAvail().y, 120.0f);
        const view_switches::Columns columns = view_switches::split_columns(W, app.switches.preview_split);
        ImGui::BeginChild("##editor_col", ImVec2(columns.editor, H), false);
        editor_column(app, results, "editor_body");
        ImGui::EndChild();
        ImGui::SameLine(0, 0);
        view_switches::show_splitter(app.switches.preview_split, W, H);
        ImGui::SameLine(0, 0);
        ImGui::BeginChild("##preview_col", ImVec2(columns.preview, H), false);
        widgets::label("Preview", fonts::Family::Bold, 11, theme::ACCENT_LIGHT);
        ImGui::Separator();
        // The markdown preview hooks in here.
        preview_column(app, "##preview");
        ImGui::EndChild();
    } else {
        editor_column(app, results, "editor_body");
    }

    if (results.focus_taken) app.switches.focus_editor_request = false;
    if (results.changed) app.stamp_on_change();
    if (results.link_target) app.open_with_question(*results.link_target);
    if (results.handoff) run_terminal_handoff(app, *results.handoff);
}

void editor_column(QuilleryApp& app, FrameResults& results, const char* id) {
    if (!app.open_note.editor) return;
    // A closed find bar gives the keyboard back to the editor.
    if (app.handle_find_bar()) app.switches.focus_editor_request = true;
    const editor_pane::NoteEditorOutput output = editor_body(app, results, app.open_note.term_flag, id,
                                                             app.switches.focus_editor_request && !app.question_open(), 20);
    app.drive_wiki_completion(output, app.modal_open());
    if (app.completion.active && app.completion.kind == completion::CompletionKind::WikiLink) app.completion_in_popout = false;
}

void preview_column(QuilleryApp& app, const char* id) {
    // Beside the editor, drawn after it in this frame, the preview is told what the editor saw
    // change instead of comparing the whole body.
    std::optional<markdown_render::BodyVersion> version;
    if (std::string_view(id) == "##preview") {
        const auto view = app.editor_views.views.find("editor_body");
        const auto history = app.editor_views.histories.by_document.find(app.open_note.editor->note_id);
        if (view != app.editor_views.views.end() && view->second.drawn_frame == ImGui::GetFrameCount() &&
            view->second.document == app.open_note.editor->note_id && history != app.editor_views.histories.by_document.end() &&
            history->second.started) {
            const text_editor::History& h = history->second;
            version = markdown_render::BodyVersion{h.serial,           h.revision,          h.last_change.revision,
                                                   h.last_change.start, h.last_change.removed, h.last_change.inserted};
        }
    }
    ImGui::BeginChild(id, ImVec2(0, 0), false);
    const std::optional<std::string> target =
        markdown_render::show_markdown_preview(app.note_panels.preview, app.open_note.editor->text, app.vault, app.preview_textures, version);
    ImGui::EndChild();
    if (target) app.open_with_question(*target);
}

void placeholder(QuilleryApp& app) {
    if (no_note_panel::show_no_note_panel(app.handles.logo)) app.create_note_in_folder(std::nullopt);
}

}  // namespace

void QuilleryApp::open_ticket(const std::string& key) {
    // The key is percent-encoded into the URL, and the URL goes to the opener without a shell:
    // a key from a note file can neither add URL parameters nor run anything.
    try {
        suite::open_ruckle_ticket(key, url_opener);
        status = status_texts::opened_ticket(key);
    } catch (const std::exception& e) {
        status = e.what();
    }
}

// ---- Pop-out windows ---------------------------------------------------------------------------

namespace {

void popouts_frame(QuilleryApp& app, ImGuiContext* ctx) {
    viewport::Viewport* view = viewport::of(ctx);
    if (!app.open_note.editor || !view) return;

    auto full_window = [](const char* id) {
        const ImGuiViewport* vp = ImGui::GetMainViewport();
        theme::begin_panel(id, vp->Pos, vp->Size, theme::PANEL_BG, 0, ImVec2(12, 12));
    };

    if (app.switches.preview_shown && app.switches.preview_popped_out) {
        bool dock = false;
        const bool closed = view->show_extra_window({"popout_preview", "Quillery — Preview", 520, 700}, [&] {
            items::run_frame_body([&] {
            input_hold::join();
            full_window("##popout_preview");
            widgets::label("Preview", fonts::Family::Bold, 12, theme::ACCENT_LIGHT);
            ImGui::SameLine();
            if (widgets::compact_button("Dock")) dock = true;
            ImGui::Separator();
            // The markdown preview hooks in here.
            preview_column(app, "##popout_preview_body");
            ImGui::End();
            });
        });
        if (closed || dock) app.switches.preview_popped_out = false;
    }

    if (app.switches.editor_popped_out && app.open_note.editor) {
        bool dock = false;
        FrameResults results;
        const bool closed = view->show_extra_window({"popout_editor", "Quillery — Editor", 640, 720}, [&] {
            items::run_frame_body([&] {
                input_hold::join();
                full_window("##popout_editor");
                popout_editor_body(app, results, dock);
                ImGui::End();
            });
        });
        if (closed || dock) {
            app.switches.editor_popped_out = false;
            // A completion of the window that goes ends with it.
            if (app.completion_in_popout) app.completion.dismiss();
            app.completion_in_popout = false;
        }
        if (results.apply_heading) app.apply_title_from_h1();
        if (results.focus_taken) app.switches.focus_editor_request = false;
        if (results.changed) app.stamp_on_change();
        if (results.link_target) app.open_with_question(*results.link_target);
        if (results.handoff) run_terminal_handoff(app, *results.handoff);
    }
}

}  // namespace

}  // namespace ulvo_quillery::gui
