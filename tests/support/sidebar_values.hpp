// The window's values the sidebar is drawn with, held as fields, for drawing the sidebar without
// the window (tests and benchmarks): inputs() hands them to show_sidebar by reference, so that
// what the sidebar edits in place lands here.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "sidebar_panel.hpp"

namespace quillery_test {

struct SidebarValues {
    std::vector<std::string> folders;
    std::optional<std::string> open_note;
    std::optional<size_t> keyboard_index;
    std::optional<std::string> selected_folder;
    std::string new_note_folder;
    std::optional<ulvo_quillery::sidebar_panel::PendingFolder> new_folder_row, rename_row;
    quillery_core::NoteSort sort = quillery_core::NoteSort::Updated;
    std::string filter;
    std::set<std::string> selection;
    std::set<std::string> open_set;
    std::vector<std::pair<std::string, std::string>> templates = {{"blank", "Blank"}};
    std::map<std::string, std::string> folder_templates;

    // `shown`: the notes the sidebar lists; `generation` as SidebarInputs::shown_generation takes it.
    ulvo_quillery::sidebar_panel::SidebarInputs inputs(const std::vector<quillery_core::NoteSummary>& shown,
                                                       std::uint64_t generation = 0) {
        return {.shown = shown,
                .folders = folders,
                .open_note = open_note,
                .keyboard_index = keyboard_index,
                .selected_folder = selected_folder,
                .new_note_folder = new_note_folder,
                .new_folder_row = new_folder_row,
                .rename_row = rename_row,
                .note_sort = sort,
                .filter_text = filter,
                .selection = selection,
                .open_set = open_set,
                .templates = templates,
                .folder_templates = folder_templates,
                .shown_generation = generation};
    }
};

}  // namespace quillery_test
