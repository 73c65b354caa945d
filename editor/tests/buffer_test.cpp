/*
 * Checks how an EditorBuffer is filled from a Note, edited through its methods, and written back
 * by apply_to_note. Each test starts from the same sample note, and several assign tags or
 * meta_rows directly, which leaves dirty alone, so a flag seen later comes from the method under
 * test. Body text takes two steps: a change lands in text first, and the snapshot behind rope
 * catches up when sync_edit_to_rope runs. note_widget_edit raises dirty ahead of that sync.
 */
#include "quillery_editor/buffer.hpp"

#include <gtest/gtest.h>

using quillery_core::Note;
using quillery_editor::buffer::EditorBuffer;
using Rows = std::vector<std::pair<std::string, std::string>>;
using Tags = std::vector<std::string>;

namespace {

Note sample_note() {
    Note note;
    note.path = "/vault/notes/work/abc.md";
    note.frontmatter.id = "abc";
    note.frontmatter.title = "Plan";
    note.frontmatter.tags = {"work", "Term"};
    // The keys are listed out of order on purpose: metas is a sorted map, so the rows built from
    // it start with "due".
    note.frontmatter.metas = {{"ticket", "RUK-288"}, {"due", "2025-01-01"}};
    note.frontmatter.workspace_id = "ws";
    note.frontmatter.created_at = "2024-01-01T00:00:00+00:00";
    note.frontmatter.updated = "2024-02-01T00:00:00+00:00";
    // A key none of the tests edit, which lets the apply test show that such keys survive.
    note.frontmatter.extra["aliases"] = quillery_core::YamlValue::string("p");
    note.body = "# Plan\n\nbody\n";
    return note;
}

}  // namespace

TEST(EditorBuffer, FromNoteCopiesAndIsClean) {
    const EditorBuffer b = EditorBuffer::from_note(sample_note());
    EXPECT_EQ(b.text, "# Plan\n\nbody\n");
    // Must stop the test on failure, because the next line dereferences the snapshot.
    ASSERT_TRUE(b.rope);
    EXPECT_EQ(*b.rope, b.text);
    EXPECT_EQ(b.note_id, "abc");
    EXPECT_EQ(b.title, "Plan");
    EXPECT_EQ(b.tags, (Tags{"work", "Term"}));
    EXPECT_EQ(b.meta_rows, (Rows{{"due", "2025-01-01"}, {"ticket", "RUK-288"}}));  // key order
    EXPECT_TRUE(b.has_term_tag());
    EXPECT_FALSE(b.dirty);
}

TEST(EditorBuffer, TextEditsAreNoticedOnlyAtSync) {
    EditorBuffer b = EditorBuffer::from_note(sample_note());
    const std::string original = b.text;
    // The sync compares contents, so an edit undone before it leaves no trace.
    b.text += "x";
    b.text = original;  // typed and deleted before any sync
    b.sync_edit_to_rope();
    EXPECT_FALSE(b.dirty);

    b.text += "x";
    b.sync_edit_to_rope();
    EXPECT_TRUE(b.dirty);
    EXPECT_EQ(*b.rope, original + "x");
    b.text = original;
    b.sync_edit_to_rope();
    EXPECT_TRUE(b.dirty);  // nothing in the buffer clears the flag
    EXPECT_EQ(*b.rope, original);

    // A buffer not made from a note must also accept a sync, and its empty text does not count as
    // an edit.
    EditorBuffer empty;
    empty.sync_edit_to_rope();
    EXPECT_FALSE(empty.dirty);

    // An edit the widget reports marks the buffer at once; the snapshot follows at the next sync.
    b.dirty = false;
    b.text += "y";
    b.note_widget_edit();
    EXPECT_TRUE(b.dirty);
    b.sync_edit_to_rope();
    EXPECT_EQ(*b.rope, b.text);
    // With the flag cleared by hand and text equal to the snapshot, a further sync must not raise
    // it again; the earlier widget report is used up.
    b.dirty = false;
    b.sync_edit_to_rope();
    EXPECT_FALSE(b.dirty);

    // A snapshot is taken again in its own place, but never under a copy of the buffer that
    // still holds it; a text grown past the snapshot's room gets a larger one.
    const EditorBuffer copy = b;
    // A separate string, not another handle on the snapshot, so writing through a shared snapshot
    // would show up as a difference.
    const std::string held = *copy.rope;
    // Both strings are built before the loop starts, so the second extends the original text, not
    // the one ending in "z".
    for (const std::string& grown : {b.text + "z", b.text + std::string(4096, 'w')}) {
        b.text = grown;
        b.note_widget_edit();
        b.sync_edit_to_rope();
        EXPECT_EQ(*b.rope, grown);
        EXPECT_EQ(*copy.rope, held);
    }
}

TEST(EditorBuffer, TitleAndTags) {
    EditorBuffer b = EditorBuffer::from_note(sample_note());
    b.set_title("Plan");
    EXPECT_TRUE(b.dirty);  // even when unchanged

    b = EditorBuffer::from_note(sample_note());
    b.tags = {"work"};
    // The tag is cleaned before the lookup: "#Work" loses its "#" and then equals "work" apart
    // from case, so nothing is added.
    EXPECT_FALSE(b.add_tag("#Work"));
    EXPECT_FALSE(b.dirty);
    EXPECT_FALSE(b.add_tag("   "));
    EXPECT_FALSE(b.dirty);
    EXPECT_TRUE(b.add_tag(" ops "));
    EXPECT_EQ(b.tags, (Tags{"work", "ops"}));
    EXPECT_TRUE(b.dirty);

    b = EditorBuffer::from_note(sample_note());
    b.tags = {"#a", "b"};
    // Adding also cleans the entries already there, so "#a" becomes "a".
    EXPECT_TRUE(b.add_tag("c"));
    EXPECT_EQ(b.tags, (Tags{"a", "b", "c"}));

    // An add that only cleans the existing entries still counts as a change.
    b = EditorBuffer::from_note(sample_note());
    b.tags = {"a", "A"};
    EXPECT_TRUE(b.add_tag("a"));
    EXPECT_EQ(b.tags, (Tags{"a"}));
    EXPECT_TRUE(b.dirty);
}

TEST(EditorBuffer, RemoveTagIgnoresAsciiCaseOnly) {
    EditorBuffer b = EditorBuffer::from_note(sample_note());
    // Stored entries are compared as they stand: "TERM" removes both "term" and "Term", but "
    // term" stays because of its leading space.
    b.tags = {"term", "x", "Term", " term"};
    EXPECT_FALSE(b.remove_tag(" TERMS"));
    EXPECT_FALSE(b.dirty);
    EXPECT_TRUE(b.remove_tag("TERM"));
    EXPECT_EQ(b.tags, (Tags{"x", " term"}));
    EXPECT_TRUE(b.dirty);
    EXPECT_FALSE(b.has_term_tag());

    b = EditorBuffer::from_note(sample_note());
    // The argument is not trimmed either, so " term" does not match the sample's "Term".
    EXPECT_FALSE(b.remove_tag(" term"));
    EXPECT_FALSE(b.dirty);
    EXPECT_TRUE(b.has_term_tag());
}

TEST(EditorBuffer, MetaRows) {
    EditorBuffer b = EditorBuffer::from_note(sample_note());
    b.meta_rows = {{" due", "x"}, {"due", "y"}};
    b.set_meta("  ", "v");
    EXPECT_FALSE(b.dirty);
    // The key is trimmed and matched against trimmed row keys, so the first of the two rows is
    // updated. That row keeps its own spelling " due", and the value keeps its spaces.
    b.set_meta(" due ", " 2025-01-01 ");
    EXPECT_EQ(b.meta_rows, (Rows{{" due", " 2025-01-01 "}, {"due", "y"}}));
    EXPECT_TRUE(b.dirty);

    b = EditorBuffer::from_note(sample_note());
    b.set_meta("Due", "v");  // keys compare case-sensitively
    EXPECT_EQ(b.meta_rows.back(), (std::pair<std::string, std::string>{"Due", "v"}));
    EXPECT_EQ(b.meta_rows.size(), 3u);
    EXPECT_TRUE(b.dirty);

    b = EditorBuffer::from_note(sample_note());
    // An index one past the last row is ignored and does not mark the buffer.
    b.remove_meta_row(b.meta_rows.size());
    EXPECT_FALSE(b.dirty);
    EXPECT_EQ(b.meta_rows.size(), 2u);
    b.remove_meta_row(0);
    EXPECT_EQ(b.meta_rows, (Rows{{"ticket", "RUK-288"}}));
    EXPECT_TRUE(b.dirty);

    b = EditorBuffer::from_note(sample_note());
    b.add_meta_row();
    EXPECT_EQ(b.meta_rows.back(), (std::pair<std::string, std::string>{"", ""}));
    EXPECT_TRUE(b.dirty);
}

TEST(EditorBuffer, ApplyToNoteWritesTheEditedFieldsOnly) {
    const Note original = sample_note();
    EditorBuffer b = EditorBuffer::from_note(original);
    b.text = "new body";
    b.title = "New";
    b.tags = {"#x", "X", " y "};
    // Keys are trimmed and blank ones dropped. " a " and "a" then collide and the later row wins,
    // giving "3"; values are stored untrimmed.
    b.meta_rows = {{" a ", "1"}, {"", "2"}, {"a", "3"}, {"  ", "4"}, {"b", " keep "}};

    Note note = original;
    b.apply_to_note(note);
    EXPECT_FALSE(b.dirty);  // applying does not clean the buffer
    EXPECT_EQ(note.body, "new body");
    EXPECT_EQ(note.frontmatter.title, "New");
    EXPECT_EQ(note.frontmatter.tags, (Tags{"x", "y"}));
    EXPECT_EQ(note.frontmatter.metas, (std::map<std::string, std::string>{{"a", "3"}, {"b", " keep "}}));

    // Starting from the original and copying over just the four edited fields makes the comparison
    // fail if anything else in the note changed.
    Note expected = original;
    expected.body = note.body;
    expected.frontmatter.title = note.frontmatter.title;
    expected.frontmatter.tags = note.frontmatter.tags;
    expected.frontmatter.metas = note.frontmatter.metas;
    EXPECT_EQ(note, expected);  // id, workspace, times, other keys and path untouched

    b.dirty = true;
    b.apply_to_note(note);
    EXPECT_TRUE(b.dirty);
}
