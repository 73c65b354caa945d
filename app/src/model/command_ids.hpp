// The window's user commands by id, the places they start from and where the keyboard goes once
// one is done. No toolkit: the table that carries them out lives in window/command_table.cpp.
#pragma once

#include <cstddef>

namespace ulvo_quillery::command_ids {

// The title bar's menu rows and the palette's rows carry these ids; the command table has one
// entry per id, in this order.
enum class CommandId {
    NewNote,
    Save,
    DeleteNote,
    MoveToFolder,
    CommandPalette,
    ToggleLinkGraph,
    CopyDeepLink,
    TogglePreview,
    PopOutPreview,
    PopOutEditor,
    TitleFromHeading,
    AddTerm,
    RemoveTerm,
    AttachTicket,
    PickTicket,
    Find,
    Settings,
    OpenVault,
    NewVault,
    ImportObsidian,
    ImportMarkdownFolder,
    InstallUpdate,  // keep last: kCommandCount counts up to it
};

inline constexpr size_t kCommandCount = static_cast<size_t>(CommandId::InstallUpdate) + 1;

// Where a command was started from (SidePanel: the metas panel's buttons). Some commands report or
// end differently by route (the title bar's link-graph toggle empties the status line on closing,
// the palette's says so).
enum class Route { TitleBar, Palette, Shortcut, Sidebar, SidePanel };

// Where the keyboard goes when a command is done (or when a question closes).
enum class KeysTo {
    Stay,         // where it is: the command placed it itself (the palette's field, the find bar)
    Back,         // where it was before the route took it (after the palette: the editor)
    Editor,       // the open note's editor
    List,         // the sidebar's note list
    GraphCanvas,  // the link-graph page's canvas
    Field,        // the single-line field that had it (a question kept which one)
    Nowhere,      // no widget (the window is closing)
};

}  // namespace ulvo_quillery::command_ids
