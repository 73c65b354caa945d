#include "quillery_editor/buffer.hpp"

#include "quillery_core/tags.hpp"
#include "quillery_core/text.hpp"

#include <algorithm>
#include <atomic>

namespace quillery_editor::buffer {

std::uint64_t EditorBuffer::next_text_version() {
    static std::atomic<std::uint64_t> next{1};
    return next++;
}

EditorBuffer EditorBuffer::from_note(const quillery_core::Note& note) {
    EditorBuffer b;
    b.text = quillery_core::copy_text(note.body, quillery_core::typing_room(note.body));
    // With the same room as the text: the snapshot is overwritten in place as the text grows.
    b.rope = std::make_shared<std::string>(quillery_core::copy_text(note.body, quillery_core::typing_room(note.body)));
    b.note_id = note.frontmatter.id;
    b.title = note.frontmatter.title;
    b.tags = note.frontmatter.tags;
    b.meta_rows.reserve(note.frontmatter.metas.size());
    for (const auto& [key, value] : note.frontmatter.metas) b.meta_rows.emplace_back(key, value);
    b.dirty = false;
    return b;
}

void EditorBuffer::set_title(std::string new_title) {
    title = std::move(new_title);
    dirty = true;
}

bool EditorBuffer::add_tag(std::string_view tag) {
    std::vector<std::string> next = tags;
    next.emplace_back(tag);
    next = quillery_core::normalize_tags(next);
    if (next == tags) return false;
    tags = std::move(next);
    dirty = true;
    return true;
}

bool EditorBuffer::remove_tag(std::string_view tag) {
    const auto removed = std::erase_if(
        tags, [&](const std::string& t) { return quillery_core::eq_ignore_ascii_case(t, tag); });
    if (removed == 0) return false;
    dirty = true;
    return true;
}

bool EditorBuffer::has_term_tag() const { return quillery_core::tags_include_term(tags); }

void EditorBuffer::add_meta_row() {
    meta_rows.emplace_back();
    dirty = true;
}

void EditorBuffer::remove_meta_row(std::size_t index) {
    if (index >= meta_rows.size()) return;
    meta_rows.erase(meta_rows.begin() + static_cast<std::ptrdiff_t>(index));
    dirty = true;
}

void EditorBuffer::set_meta(std::string_view key, std::string value) {
    const std::string_view k = quillery_core::trim_whitespace(key);
    if (k.empty()) return;
    dirty = true;
    for (auto& row : meta_rows) {
        if (quillery_core::trim_whitespace(row.first) == k) {
            row.second = std::move(value);  // the key stays as it was typed
            return;
        }
    }
    meta_rows.emplace_back(std::string(k), std::move(value));
}

void EditorBuffer::note_widget_edit() {
    snapshot_behind = true;
    dirty = true;
}

void EditorBuffer::take_snapshot() {
    // A snapshot nobody else holds is overwritten where it is: memory written once is cheap to
    // write again, fresh memory for a long body is not. (Snapshots are made as non-const
    // strings, so this is allowed.)
    if (rope && rope.use_count() == 1) {
        std::string& room = const_cast<std::string&>(*rope);
        if (room.capacity() < text.size()) {
            room.clear();
            room.reserve(text.size() + quillery_core::typing_room(text));
        }
        room.assign(text);
        return;
    }
    rope = std::make_shared<std::string>(text);
}

void EditorBuffer::sync_edit_to_rope() {
    if (snapshot_behind) {
        snapshot_behind = false;
        take_snapshot();
        dirty = true;
        return;
    }
    // A buffer that was never built from a note counts as holding an empty snapshot.
    if (rope ? *rope == text : text.empty()) return;
    take_snapshot();
    dirty = true;
}

void EditorBuffer::apply_to_note(quillery_core::Note& note) const {
    note.body = text;
    apply_keys_to_note(note);
}

void EditorBuffer::apply_keys_to_note(quillery_core::Note& note) const {
    note.frontmatter.title = title;
    note.frontmatter.tags = quillery_core::normalize_tags(tags);
    std::map<std::string, std::string> metas;
    for (const auto& [key, value] : meta_rows) {
        const std::string_view k = quillery_core::trim_whitespace(key);
        if (k.empty()) continue;
        metas.insert_or_assign(std::string(k), value);
    }
    note.frontmatter.metas = std::move(metas);
}

}  // namespace quillery_editor::buffer
