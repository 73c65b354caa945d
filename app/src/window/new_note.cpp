// Ctrl+N and the "New note" buttons: a note from the folder's default template, opened at once.
#include "gui.hpp"
#include "quillery_core/vault.hpp"
#include "window_common.hpp"

namespace ulvo_quillery::gui {

std::string QuilleryApp::default_new_note_folder() const {
    if (open_note_id)
        for (const quillery_core::NoteSummary& row : note_summaries)
            if (row.id == *open_note_id) return quillery_core::folder_from_vault_rel_path(row.path);
    return selected_folder.value_or("");
}

void QuilleryApp::create_note_in_folder(const std::optional<std::string>& folder_arg) {
    // The new note replaces the buffer: unsaved changes are written first, and a failed write
    // stops here so that nothing typed is lost.
    if (has_unsaved_changes() && !save_current(false)) return;

    const std::string folder = folder_arg.value_or(default_new_note_folder());
    std::string template_id = "blank";
    if (auto it = ui_state.folder_default_templates.find(folder);
        it != ui_state.folder_default_templates.end() && !it->second.empty() && it->second != "blank" &&
        templates::find_template(templates, it->second))
        template_id = it->second;

    refresh_templates();
    std::optional<templates::Template> tmpl = templates::find_template(templates, template_id);
    if (!tmpl) {
        status = "Unknown template: " + template_id;
        return;
    }
    std::string ticket;
    if (editor)
        for (const auto& [key, value] : editor->meta_rows)
            if (quillery_core::trim_whitespace(key) == "ticket") {
                ticket = std::string(quillery_core::trim_whitespace(value));
                break;
            }
    quillery_core::Note note =
        templates::note_from_template_with_expand(*tmpl, templates::TemplateContext::for_template(*tmpl, ticket));
    try {
        note.path = vault.note_path_in_folder(folder, note.frontmatter.id);
        vault.write_note(note);
    } catch (const std::exception& e) {
        status = e.what();
        return;
    }
    graph_page_open = false;
    refresh_note_list();
    load_note(note.frontmatter.id);
    status = "Created from " + tmpl->label + " in " + (folder.empty() ? std::string("vault root") : folder);
}

}  // namespace ulvo_quillery::gui
