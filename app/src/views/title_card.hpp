// The title card over the editor: the "TITLE" label, the "— name this note" hint, the "From H1"
// button and the large title field of the open buffer.
#pragma once

#include "quillery_editor/buffer.hpp"

namespace ulvo_quillery::title_card {

struct TitleCardOutput {
    bool changed = false;        // the title was edited (the buffer holds it)
    bool apply_heading = false;  // "From H1" was clicked
};

TitleCardOutput show_title_card(quillery_editor::buffer::EditorBuffer& editor);

}  // namespace ulvo_quillery::title_card
