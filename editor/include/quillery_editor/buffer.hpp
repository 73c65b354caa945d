// The editing copy of the open note: body, title, tags and metas as the editor widgets change
// them, with a flag for changes not yet written into the note file.
#pragma once

#include "quillery_core/note.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillery_editor::buffer {

struct EditorBuffer {
    std::string text;                                            // the body; widgets edit it in place
    std::string note_id;                                         // never changed by the buffer
    std::string title;
    std::vector<std::string> tags;                               // cleaned form after add_tag
    std::vector<std::pair<std::string, std::string>> meta_rows;  // (key, value) as shown and typed
    // Snapshot of `text` at the last synchronisation, only used to notice that `text` changed.
    // Shared, so a copy of the buffer is cheap; never changed while anyone else holds it.
    std::shared_ptr<const std::string> rope;
    bool dirty = false;
    bool snapshot_behind = false;  // `text` was edited since the snapshot (note_widget_edit)
    // Changes whenever `text` is changed by anything but the editor widget (which keeps its own
    // copy in step): whoever changes `text` otherwise calls note_outside_edit. Unique across
    // buffers, so a new buffer for the same note is never taken for an older one.
    std::uint64_t text_version = next_text_version();

    static std::uint64_t next_text_version();

    // A clean buffer holding the note's body, id, title, tags and metas (one row per meta, in
    // key order). Never fails.
    static EditorBuffer from_note(const quillery_core::Note& note);

    // Stores the title as given and marks the buffer dirty, even when it is unchanged.
    void set_title(std::string new_title);

    // Appends `tag` and cleans the whole list with normalize_tags; returns true and marks the
    // buffer dirty when the list changed, false (buffer untouched) when it did not.
    bool add_tag(std::string_view tag);

    // Removes every tag equal to `tag` ignoring ASCII letter case (no trimming); returns true and
    // marks the buffer dirty when at least one was removed.
    bool remove_tag(std::string_view tag);

    // True when the tags hold "term" (ignoring ASCII letter case).
    bool has_term_tag() const;

    // Appends an empty (key, value) row and marks the buffer dirty.
    void add_meta_row();

    // Removes the row at `index` and marks the buffer dirty; an index past the rows is ignored.
    void remove_meta_row(std::size_t index);

    // Sets the value of the first row whose trimmed key equals the trimmed `key`, or appends a
    // row (trimmed key, value); marks the buffer dirty. A blank key does nothing.
    void set_meta(std::string_view key, std::string value);

    // When `text` differs from the snapshot, takes a new snapshot and marks the buffer dirty.
    void sync_edit_to_rope();

    // The editor widget changed `text`: marks the buffer dirty at once and leaves the snapshot
    // to the next sync_edit_to_rope, so a keystroke does not copy the whole body.
    void note_widget_edit();

    // `text` was changed other than by the editor widget: gives it a new text_version.
    void note_outside_edit() { text_version = next_text_version(); }

    // Writes body, title, cleaned tags and the metas of the non-blank rows (trimmed keys, later
    // rows winning) into `note`. Id, times, other front-matter keys, path and `dirty` stay.
    void apply_to_note(quillery_core::Note& note) const;
    // apply_to_note without the body: for a writer that takes the body from `text` itself.
    void apply_keys_to_note(quillery_core::Note& note) const;

private:
    // Makes `rope` a copy of `text`.
    void take_snapshot();
};

}  // namespace quillery_editor::buffer
