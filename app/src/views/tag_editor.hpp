// The tag editor under the title: one chip per tag with a remove button, and the add-tag field.
#pragma once

#include <string>

#include <imgui.h>

#include "quillery_editor/buffer.hpp"

namespace ulvo_quillery::tag_editor {

struct TagEditorOutput {
    ImVec2 field_min{0, 0}, field_max{0, 0};  // the add-tag field; the tag popup opens at its bottom-left
    bool changed = false;                     // a tag was removed or added this frame
    bool focused = false;                     // the add-tag field has the keyboard focus
    bool finished = false;                    // Enter in the empty field: the keyboard goes back to the text
};

// Draws the tags of `buffer` and the add-tag field over `tag_input` (owned by the window). A
// comma in the input adds every piece before and after it; Enter adds the input unless the
// completion popup is open (`completion_active`: it owns Enter then). Adding clears the input
// and keeps the focus in the field.
TagEditorOutput show_tag_editor(quillery_editor::buffer::EditorBuffer& buffer, std::string& tag_input,
                                bool completion_active);

}  // namespace ulvo_quillery::tag_editor
