/*
 * Draws the open buffer's metas, carries out the one action their panel returned, then passes the
 * focused meta field to the completion and draws the links below. The order matters within a
 * frame: the panel is told whether a completion was active before this frame's query is set. A
 * clicked link is only returned, so opening the note is left to the caller.
 */
#include "meta_panel_frame.hpp"

#include <imgui.h>

#include "command_table.hpp"
#include "completion_popup.hpp"
#include "links_panel.hpp"
#include "meta_panel.hpp"

namespace ulvo_quillery::gui {

namespace {

void apply_meta_action(QuilleryApp& app, const meta_panel::MetaPanelAction& action) {
    using MetaKind = meta_panel::MetaPanelAction::Kind;
    switch (action.kind) {
        case MetaKind::None: break;
        case MetaKind::RowsChanged: app.stamp_on_change(); break;
        case MetaKind::OpenTicket: app.open_ticket(action.ticket); break;
        case MetaKind::AttachTicket:
            // As from the palette: Cancel gives the keyboard to the note's editor.
            app.run_command(command_ids::CommandId::AttachTicket, CommandCall{command_ids::Route::SidePanel, {}});
            break;
        case MetaKind::PickTicket: app.pick_ticket_in_ruckle(); break;
    }
}

}  // namespace

std::optional<std::string> meta_panel_frame(QuilleryApp& app) {
    if (!app.open_note.editor) return std::nullopt;
    const meta_panel::MetaPanelOutcome metas =
        meta_panel::show_meta_panel(*app.open_note.editor, app.local_time_zone, app.completion.active);
    apply_meta_action(app, metas.action);
    // Meta key and value completion while a meta field has the focus.
    using completion::CompletionKind;
    // With a modal open, a focused field neither starts a query nor ends the one there.
    if (metas.focus) {
        if (!app.layout.modal_open) {
            app.completion.set_query({metas.focus->text, 0, 0, metas.focus->is_key ? CompletionKind::MetaKey : CompletionKind::MetaValue},
                                     metas.focus->row, metas.focus->anchor.x, metas.focus->anchor.y, app.clock(),
                                     metas.focus->height);
            // Without a focused field only a meta completion is dismissed; one of another kind,
            // which did not start here, stays open.
            app.completion_in_popout = false;
        }
    } else if (app.completion.context_kind() == CompletionKind::MetaKey || app.completion.context_kind() == CompletionKind::MetaValue) {
        app.completion.dismiss();
    }
    ImGui::Separator();
    return links_panel::show_links_panel(app.note_panels.links, app.vault, *app.open_note.id);
}

}  // namespace ulvo_quillery::gui
