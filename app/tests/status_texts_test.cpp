// Every status text the window writes, held against the title bar's cut at 48 characters.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quillery_core/error.hpp"
#include "status_texts.hpp"
#include "titlebar.hpp"

using namespace ulvo_quillery;

namespace {

// Long usual values for the placeholders.
const std::string kId = "k3x9w2q8m4n7p1r5t6v0y2z8";                    // 24 characters
const std::string kTitle = "Quarterly planning notes for the roadmap";  // 40 characters
const std::string kFolder = "Projects/Clients/Archive";
const std::string kLabel = "Weekly review template";
const std::string kKey = "RUK-12345";
// Values without a usual length: a text must show its own words before them.
const std::string kError = "IO error: Permission denied (os error 13): notes/projects/plan.md";
const std::string kPath = "/home/someone/Ulvo/vaults/default/templates/weekly-review.md";

// Counted in characters, not bytes, to match chars().
constexpr size_t kCut = 48;
// Where an open-ended value starts, at least this much of it is still shown.
constexpr size_t kShownOfValue = 8;

// Counts UTF-8 characters by skipping continuation bytes, those of the form 10xxxxxx. A text's
// size() would be too high: "…" has three bytes, E2 80 A6, and only the first is counted. The loop
// variable is unsigned so that the mask works on plain byte values.
size_t chars(const std::string& text) {
    size_t n = 0;
    for (unsigned char c : text) n += (c & 0xC0) != 0x80;
    return n;
}

// Fills in both error texts whatever the kind, so a status text that quotes one of them gets a
// long, realistic value to be measured with.
quillery_core::IndexState index_state(quillery_core::IndexState::Kind kind, size_t unreadable = 0) {
    quillery_core::IndexState state;
    state.kind = kind;
    state.error = kError;
    state.unreadable = unreadable;
    state.first_unreadable = kError;
    return state;
}

// One status text to check. Rows without "given" must meet the cut; rows with it only have to be
// non-empty.
struct Row {
    const char* what;
    std::string text;
    // Why the text may run longer: its words are given as they stand; nullptr for our own texts.
    const char* given = nullptr;
};

// The product's own texts, kept word for word even where a long value pushes them past the cut.
constexpr const char* kGiven = "given word for word";

}  // namespace

// Each text is built with long values and cut as the title bar cuts it. A text without an
// open-ended value must come through unchanged. One that holds such a value must end with it, and
// its fixed words must leave room for the value's first characters.
TEST(StatusTexts, OurOwnFitTheTitleBarAndShowTheirWordsBeforeAnyOpenEndedValue) {
    using Found = quillery_core::SaveBase::Found;
    using Kind = quillery_core::IndexState::Kind;
    using Onto = disk_sync::Onto;
    namespace st = status_texts;
    // An error that also carries a count of unreadable notes, here 12, for the index_error row
    // below.
    quillery_core::QuilleryError unreadable(quillery_core::ErrorKind::Message, kError);
    unreadable.set_unreadable_notes(12);

    // The first group holds the texts that must fit, the second those kept word for word. Counts
    // of 1234 make the numbers four digits wide. One save passes 3 updated links along with
    // another note's file, and its text still has to fit.
    const Row rows[] = {
        // Saves that found the file changed behind the window's back.
        {"save over a deleted file", st::saved(true, 0, Found::Missing, Onto::Write)},
        {"save over an emptied file", st::saved(true, 0, Found::Empty, Onto::Write)},
        {"save moved another note out", st::saved(true, 3, Found::OtherId, Onto::MoveOtherOut)},
        {"save over a copy of another note", st::saved(true, 0, Found::OtherId, Onto::OverCopy)},
        {"changed on disk with unsaved edits", st::changed_on_disk()},
        {"took in the other program's note", st::took_theirs()},
        {"kept the version on disk", st::kept_theirs()},
        {"file emptied outside", st::emptied_outside()},
        {"a save waits for the file", st::waiting_for_file()},
        {"closed for another program's text", st::closed_for_theirs()},
        {"file deleted outside", st::deleted_outside()},
        {"another note in its file", st::other_note_in_file()},
        {"Keep mine wrote nothing", st::kept_nothing()},
        {"autosave failed", st::autosave_failed(kError)},
        {"open note not moved", st::not_moved_open()},
        {"open note not deleted", st::not_deleted_open()},
        {"index unavailable", st::index_opened(index_state(Kind::Unavailable))},
        {"index rebuilt", st::index_opened(index_state(Kind::Rebuilt))},
        {"index rebuilt, notes unreadable", st::index_opened(index_state(Kind::Rebuilt, 12))},
        {"index available again", st::index_available_again()},
        {"rebuild met unreadable notes", st::index_error(unreadable)},

        {"saved", st::saved(false, 0, Found::Note, Onto::Write), kGiven},
        {"saved (auto)", st::saved(true, 0, Found::Note, Onto::Write), kGiven},
        {"saved, links updated", st::saved(true, 1234, Found::Note, Onto::Write), kGiven},
        {"saved template", st::saved_template(true, kPath), kGiven},
        {"opened", st::opened(kTitle), kGiven},
        {"skipped templates", st::skipped_templates(1234), kGiven},
        {"cannot open vault", st::cannot_open_vault(kError), kGiven},
        {"watcher failed", st::watcher_failed(kError), kGiven},
        {"switched vault", st::switched_vault(kPath), kGiven},
        {"failed to save settings", st::failed_to_save_settings(kError), kGiven},
        {"mcp.json write failed", st::settings_saved_mcp_failed(kError), kGiven},
        {"settings saved, hotkey", st::settings_saved(true), kGiven},
        {"switched vault, hotkey", st::restart_for_hotkey(st::switched_vault(kPath)), kGiven},
        {"save before a template", st::save_before_template(), kGiven},
        {"editing template", st::editing_template(kPath), kGiven},
        {"copied MCP config", st::copied_mcp_config(), kGiven},
        {"no note selected", st::no_note_selected(), kGiven},
        {"open a note first", st::open_note_first(), kGiven},
        {"open a note to move", st::open_note_to_move(), kGiven},
        {"open a note to attach", st::open_note_to_attach(), kGiven},
        {"enter a ticket key", st::enter_ticket_key(), kGiven},
        {"attached ticket", st::attached_ticket(kKey), kGiven},
        {"opened ticket", st::opened_ticket(kKey), kGiven},
        {"opened Ruckle", st::opened_ruckle(), kGiven},
        {"added #term", st::added_term(), kGiven},
        {"already has #term", st::already_has_term(), kGiven},
        {"removed #term", st::removed_term(), kGiven},
        {"no #term tag", st::no_term_tag(), kGiven},
        {"link graph", st::link_graph(true), kGiven},
        {"closed link graph", st::link_graph(false), kGiven},
        {"copied deep link", st::copied_deep_link(), kGiven},
        {"unknown template", st::unknown_template(kLabel), kGiven},
        {"created from template", st::created_from(kLabel, kFolder), kGiven},
        {"created note", st::created_note(kTitle, kFolder), kGiven},
        {"no heading", st::no_heading(), kGiven},
        {"title from heading", st::title_from_heading(kTitle), kGiven},
        {"notes deleted", st::notes_deleted(1234), kGiven},
        {"imported", st::imported(1234, 1234, 1234, 1234, 1234), kGiven},
        {"created folder", st::created_folder(kFolder), kGiven},
        {"renamed folder", st::renamed_folder(kFolder), kGiven},
        {"deleted folder", st::deleted_folder(kFolder), kGiven},
        {"folder into itself", st::folder_into_itself(), kGiven},
        {"moved folder", st::moved_folder(kFolder), kGiven},
        {"moved note", st::moved_note(kFolder), kGiven},
        {"moved notes", st::moved_notes(1234, kFolder), kGiven},
        {"default template cleared", st::default_template_cleared(kFolder), kGiven},
        {"default template", st::default_template(kFolder, kLabel), kGiven},
        {"export cancelled", st::export_cancelled(), kGiven},
        {"export failed", st::export_failed(kError), kGiven},
        {"exported graph", st::exported_graph(kPath), kGiven},
    };
    for (const Row& row : rows) {
        // Adds the row's name to each failure below, which would otherwise not tell which text was
        // meant.
        SCOPED_TRACE(row.what);
        // An ASSERT leaves the whole test, so rows after an empty text are not checked.
        ASSERT_FALSE(row.text.empty());
        if (row.given) continue;
        // What the title bar shows of the text; the checks below compare it with the whole.
        const std::string shown = titlebar::truncate(row.text, kCut);
        size_t at = std::string::npos;
        // Looks for the two open-ended values and keeps the byte offset where one starts. Titles,
        // folders and labels are not searched for: they have a usual length, so a text holding one
        // would have to fit whole.
        for (const std::string* value : {&kError, &kPath})
            if (size_t i = row.text.find(*value); i != std::string::npos) at = i;
        if (at == std::string::npos) {
            // Equal only if nothing was cut. On failure the message gives the length in
            // characters, which can be compared with the 48 directly.
            EXPECT_EQ(shown, row.text) << chars(row.text) << " characters";
            continue;
        }
        // An open-ended value ends the text, and enough of it shows after the fixed words.
        const std::string words = row.text.substr(0, at);
        // Words after the value would be the first to be lost to the cut, so nothing may follow
        // it.
        EXPECT_TRUE(row.text.ends_with(kError) || row.text.ends_with(kPath)) << row.text;
        // The fixed words may take up to 40 characters, which leaves 8 of the 48 for the value.
        EXPECT_LE(chars(words) + kShownOfValue, kCut) << words;
        // Checks the cut text itself, whatever truncate puts at its end: the fixed words must all
        // still be there.
        EXPECT_TRUE(shown.starts_with(words)) << shown;
    }
}

// Pins the exact wording, while the test above looks only at length and order. The wording depends
// first on what the save found in the file, and only for an ordinary note on the links.
TEST(StatusTexts, SaveStatusSaysWhatTheSaveFoundInPlaceOfTheNote) {
    using Found = quillery_core::SaveBase::Found;
    struct Case {
        bool auto_save;
        // The number of wiki links updated after a rename. With an ordinary note, a number above
        // zero replaces the "(auto)" wording: 3 links on an autosave give "Saved. Updated 3 wiki
        // link(s) after rename."
        size_t links;
        Found kind;
        // Tells the two OtherId cases apart: the other note was moved to a file of its own, or the
        // file held only a copy of it.
        disk_sync::Onto onto;
        std::string text;
    };
    using Onto = disk_sync::Onto;
    // The longest text about another note, "Saved; another note here now has its own file.", has
    // 46 characters. Adding " (auto)" would make it 53, past the 48 that the test above allows for
    // an autosave of this kind. The text for a deleted file has room for it, at 40 characters with
    // "(auto)" included.
    const Case cases[] = {
        {false, 0, Found::Note, Onto::Write, "Saved."},
        {true, 0, Found::Note, Onto::Write, "Saved (auto)."},
        {true, 3, Found::Note, Onto::Write, "Saved. Updated 3 wiki link(s) after rename."},
        {false, 0, Found::Empty, Onto::Write, "Saved; its file had been emptied."},
        // The changed file is worth more of the line than the links the rename updated.
        {true, 3, Found::Missing, Onto::Write, "Saved (auto); its file had been deleted."},
        {false, 0, Found::OtherId, Onto::MoveOtherOut, "Saved; another note here now has its own file."},
        {false, 0, Found::OtherId, Onto::OverCopy, "Saved; its file held a copy of another note."},
    };
    // A failure prints both texts, and the wording shows which case it was, so the cases need no
    // names.
    for (const Case& c : cases) EXPECT_EQ(status_texts::saved(c.auto_save, c.links, c.kind, c.onto), c.text);
}
