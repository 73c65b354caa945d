// The window's user commands, one entry each: the title bar's menu, the palette, the shortcuts
// and the sidebar all run them through QuilleryApp::run_command.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "command_ids.hpp"
#include "quillery_app.hpp"

namespace ulvo_quillery::gui {

// What a command is run with: where it started, and the notes a sidebar row's command concerns
// (empty: the open note).
struct CommandCall {
    command_ids::Route route = command_ids::Route::TitleBar;
    std::vector<std::string> notes;
};

struct CommandEntry {
    command_ids::CommandId id;
    const char* name;
    // Whether the command does anything now; a disabled command is not run.
    bool (*enabled)(const QuilleryApp& app, const CommandCall& call);
    void (*run)(QuilleryApp& app, const CommandCall& call);
    // Where the keyboard goes when the command is done and opened no question.
    command_ids::KeysTo keys_after;
};

// Every command, in CommandId order.
std::span<const CommandEntry> command_table();
const CommandEntry& command_entry(command_ids::CommandId id);

}  // namespace ulvo_quillery::gui
