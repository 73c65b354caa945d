/*
 * Turns an index state or a caught exception into one line of display text. Both paths share one
 * helper for the wording about unreadable notes, so a broken index and a failed operation read
 * alike.
 */
#include "index_status.hpp"

#include "quillery_core/error.hpp"

namespace ulvo_quillery::index_status {

namespace {

std::string unreadable_text(size_t count, const std::string& first) {
    return std::to_string(count) + " note(s) could not be read; the first: " + first;
}

}  // namespace

std::string opened_text(const quillery_core::IndexState& state) {
    using Kind = quillery_core::IndexState::Kind;
    switch (state.kind) {
        case Kind::Ready: return "";
        case Kind::Unavailable: return "Index unavailable: " + state.error;
        case Kind::Refilled:
            // Only the count is given here, as in "Index rebuilt; unreadable notes: 3"; the first
            // unreadable note is named only for a broken index.
            if (state.unreadable > 0) return "Index rebuilt; unreadable notes: " + std::to_string(state.unreadable);
            return "Index rebuilt: it was empty or out of date.";
        case Kind::Rebuilt: {
            std::string text = "Index rebuilt: it was broken (" + state.error + "); the old file is kept as index.db.broken.";
            if (state.unreadable > 0) text += " " + unreadable_text(state.unreadable, state.first_unreadable);
            return text;
        }
    }
    // Reached only by a kind without a case above, which then reads like a ready index.
    return "";
}

std::string error_text(const std::exception& error) {
    // The cast gives null for any other exception type, so those show their plain message.
    const auto* core = dynamic_cast<const quillery_core::QuilleryError*>(&error);
    if (!core || core->unreadable_notes() == 0) return error.what();
    const std::string first = core->note_file().empty() ? core->what() : core->note_file() + ": " + core->what();
    return unreadable_text(core->unreadable_notes(), first);
}

}  // namespace ulvo_quillery::index_status
