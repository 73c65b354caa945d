// Carries out the link-graph page inside the main window's central panel.
#pragma once

#include "quillery_app.hpp"

namespace ulvo_quillery::gui {

// Draws the page for the open vault and carries out its action: Close hides the page and empties
// the status line, OpenNote hides it and opens the note (asking first when the open buffer has
// unsaved changes), Status puts the text in the status line.
void run_graph_page(QuilleryApp& app);

}  // namespace ulvo_quillery::gui
