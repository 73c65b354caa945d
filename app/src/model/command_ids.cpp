/*
 * Translates a palette command into the window's command id, so that the palette's rows run the
 * same commands as the other routes.
 */
#include "command_ids.hpp"

namespace ulvo_quillery::command_ids {

CommandId from_palette(palette_rows::PaletteCommand command) {
    using P = palette_rows::PaletteCommand;
    // There is no default case, so compilers that check enum switches can point out a palette
    // command added without an id.
    switch (command) {
        case P::SaveNote: return CommandId::Save;
        case P::DeleteNote: return CommandId::DeleteNote;
        case P::MoveToFolder: return CommandId::MoveToFolder;
        case P::ToggleLinkGraph: return CommandId::ToggleLinkGraph;
        case P::CopyDeepLink: return CommandId::CopyDeepLink;
        case P::TogglePreview: return CommandId::TogglePreview;
        case P::PopOutPreview: return CommandId::PopOutPreview;
        case P::PopOutEditor: return CommandId::PopOutEditor;
        case P::TitleFromHeading: return CommandId::TitleFromHeading;
        case P::AddTerm: return CommandId::AddTerm;
        case P::RemoveTerm: return CommandId::RemoveTerm;
        case P::AttachTicket: return CommandId::AttachTicket;
        case P::PickTicket: return CommandId::PickTicket;
    }
    // Reached when the value equals none of the listed commands.
    return CommandId::Save;
}

}  // namespace ulvo_quillery::command_ids
