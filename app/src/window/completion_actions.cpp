// Driving the inline completion of wiki links, tags and metas, and the find bar over the note.
#include "quillery_app.hpp"

#include <imgui.h>

#include "completion_providers.hpp"
#include "editor_pane.hpp"
#include "find_bar.hpp"
#include "quillery_core/links.hpp"

namespace ulvo_quillery::gui {

using completion::CompletionKind;
using completion::CompletionOutcome;


// Turns the text before the caret into a completion query each time the editor reports its output,
// or closes the link popup when no open link is being typed. While suspended, it leaves the popup
// and any waiting query untouched.
void QuilleryApp::drive_wiki_completion(const editor_pane::NoteEditorOutput& output, bool suspended) {
    if (suspended) return;
    if (output.focused && output.caret && output.caret_screen_pos && open_note.editor) {
        if (std::optional<quillery_core::WikiPrefix> prefix = quillery_core::open_wiki_prefix_before(open_note.editor->text, output.caret_byte, *output.caret)) {
            completion::CompletionRequest request{prefix->query, prefix->query_start, *output.caret,
                                                        CompletionKind::WikiLink};
            // This only records the request and the time; the rows come from
            // rebuild_completion_if_due once typing pauses.
            completion.set_query(request, std::nullopt, output.caret_screen_pos->x, output.caret_screen_pos->y, clock(),
                                 output.caret_height);
            return;
        }
    }
    // Only a link popup is closed here. Tag and meta popups belong to fields outside the editor,
    // so the editor lacking focus must not dismiss them.
    if (completion.context_kind() == CompletionKind::WikiLink) completion.dismiss();
}

// Debounces the queries: each change restarts the wait, so the notes are not searched at every
// keystroke.
void QuilleryApp::rebuild_completion_if_due() {
    if (!completion.pending_request || !completion.last_query_change) return;
    // The comparison is strict, so the wait ends at 50 ms: 49,999,999 ns is still too early and
    // 50,000,000 ns rebuilds.
    if (clock() - *completion.last_query_change > std::chrono::nanoseconds(49'999'999)) rebuild_completion_items();
}

void QuilleryApp::rebuild_completion_items() {
    completion.last_query_change.reset();
    std::optional<completion::CompletionRequest> request = std::move(completion.pending_request);
    // Moving out of an optional leaves it engaged, so without this reset the same request would
    // count as pending again.
    completion.pending_request.reset();
    if (!request) return;
    std::vector<completion::CompletionItem> rows;
    switch (request->kind) {
        case CompletionKind::WikiLink:
            rows = completion_providers::wiki_items(note_summaries, recent_note_ids, request->query, open_note.id);
            break;
        case CompletionKind::Tag:
            rows = completion_providers::tag_items(note_summaries, request->query,
                                                   open_note.editor ? open_note.editor->tags : std::vector<std::string>{});
            break;
        case CompletionKind::MetaKey:
            // Keys the start left for later are waited for, or read now.
            if (startup.meta_keys_read) {
                take_meta_keys();
            } else if (startup.meta_keys_due) {
                // Cleared before the read, so the keys are read here once and not for each later
                // query.
                startup.meta_keys_due = false;
                refresh_meta_keys();
            }
            rows = completion_providers::meta_key_items(meta_keys, request->query);
            break;
        case CompletionKind::MetaValue: {
            std::string key;
            // The row may have been removed since the popup was anchored, so its index is checked
            // against the present rows. Without a valid row the values are looked up for an empty
            // key.
            if (completion.anchor_row && open_note.editor && *completion.anchor_row < open_note.editor->meta_rows.size())
                key = open_note.editor->meta_rows[*completion.anchor_row].first;
            rows = completion_providers::meta_value_items(key, request->query);
            break;
        }
    }
    completion.set_items(std::move(rows));
}

// Carries an accepted completion into the note, its tag list or a meta row. The anchor and the
// editor are checked again here, as either may have gone while the popup was up.
void QuilleryApp::handle_completion_outcome(const CompletionOutcome& outcome) {
    if (outcome.type == CompletionOutcome::Type::Nothing) return;
    if (outcome.type == CompletionOutcome::Type::Dismissed) {
        // A link's popup closes back into the text it was typed in; a field's popup leaves the
        // keyboard in its field, with what was typed there.
        if (outcome.kind == CompletionKind::WikiLink) switches.focus_editor_request = true;
        return;
    }
    const completion::CompletionItem& item = outcome.item;
    switch (outcome.kind) {
        case CompletionKind::WikiLink: {
            // The new note is written before its link is inserted. If that fails, the error goes
            // to the status line and the text stays as typed, so no link to an unwritten note
            // appears.
            if (item.kind == completion::CompletionItemKind::CreateNote) {
                quillery_core::Note note = quillery_core::Note::new_note(item.create_title, "");
                const std::string folder = default_new_note_folder();
                try {
                    note.path = vault.note_path_in_folder(folder, note.frontmatter.id);
                    settle_index_writes();  // what the autosave left to index goes first
                    vault.write_note(note);
                } catch (const std::exception& e) {
                    status = e.what();
                    return;
                }
                refresh_note_list();
                status = status_texts::created_note(item.create_title, folder);
            }
            // A note created above stays on disk and in the list even when there is no buffer to
            // take the link.
            if (!open_note.editor) return;
            std::string insert = item.insert_text;
            // Closing brackets are added only where none follow the replaced range: accepting
            // "Plan" inserts "Plan]]" in an unclosed link, but just "Plan" when "]]" is already
            // there.
            if (!quillery_core::wiki_closing_follows(open_note.editor->text, outcome.range.second)) insert += "]]";
            const size_t caret = editor_pane::splice_chars(*open_note.editor, outcome.range.first, outcome.range.second, insert);
            // Both ends are equal, which puts a bare caret after the inserted text instead of
            // selecting it.
            open_note.pending_editor_selection = std::make_pair(caret, caret);
            stamp_on_change();
            switches.focus_editor_request = true;
            break;
        }
        case CompletionKind::Tag:
            if (!open_note.editor) return;
            // A tag that was not added leaves the autosave stamp alone, but the input is emptied
            // either way.
            if (open_note.editor->add_tag(item.insert_text)) {
                open_note.term_flag = open_note.editor->has_term_tag();
                stamp_on_change();
            }
            open_note.tag_input.clear();
            break;
        case CompletionKind::MetaKey:
        case CompletionKind::MetaValue:
            if (outcome.anchor_row && open_note.editor && *outcome.anchor_row < open_note.editor->meta_rows.size()) {
                auto& row = open_note.editor->meta_rows[*outcome.anchor_row];
                (outcome.kind == CompletionKind::MetaKey ? row.first : row.second) = item.insert_text;
                // The row is changed in place and not through an editor method, so the buffer has
                // to be marked dirty by hand.
                open_note.editor->dirty = true;
                stamp_on_change();
            }
            break;
    }
}

bool QuilleryApp::handle_find_bar() {
    // Returns true only in the frame in which the bar closes, so a caller can react to the closing
    // once.
    if (!find_state.open || !open_note.editor) return false;
    const find_bar::FindAction action = find_bar::show_find_bar(find_state, open_note.editor->text);
    bool closed = false;
    if (action.kind == find_bar::FindAction::Kind::Close) {
        // Forgetting the last search and its position makes the next opening search from the start
        // of the note.
        find_state.pending_selection.reset();
        find_state.last_searched.clear();
        find_state.next_start = 0;
        find_state.open = false;
        closed = true;
    } else if (action.kind == find_bar::FindAction::Kind::Select) {
        find_state.pending_selection = std::make_pair(action.start, action.end);
    }
    ImGui::Dummy(ImVec2(0, 4));
    return closed;
}

}  // namespace ulvo_quillery::gui
