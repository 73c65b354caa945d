/*
 * Builds the palette's rows for a typed query: matching templates first, then commands from best
 * to weakest match, then the note hits. The query is trimmed and lowercased once, and the matching
 * helpers rely on that. Commands come from one fixed table, which also serves lookups by id.
 */
#include "palette_rows.hpp"

#include <optional>

#include "quillery_core/text.hpp"

namespace ulvo_quillery::palette_rows {

using command_ids::CommandId;

namespace {

// Table order breaks ties between equally ranked commands. Keywords must be written in lower case,
// because the matcher lowercases only the label.
constexpr std::array<CommandInfo, kPaletteCommandCount> kCommands{{
    {CommandId::Save, "Save note", "Ctrl+S", "save write"},
    {CommandId::DeleteNote, "Delete note", "", "delete remove trash"},
    {CommandId::MoveToFolder, "Move to folder…", "", "move folder relocate path"},
    {CommandId::ToggleLinkGraph, "Toggle link graph", "", "graph links network"},
    {CommandId::CopyDeepLink, "Copy deeplink", "", "copy link deeplink url"},
    {CommandId::TogglePreview, "Toggle preview", "Ctrl+P", "preview markdown"},
    {CommandId::PopOutPreview, "Pop out / dock preview", "", "popout preview window dock"},
    {CommandId::PopOutEditor, "Pop out / dock editor", "", "popout editor window dock"},
    {CommandId::TitleFromHeading, "Set title from first heading", "", "title heading h1 from"},
    {CommandId::AddTerm, "Add #term", "handoff", "add term tag handoff terminal"},
    {CommandId::RemoveTerm, "Remove #term", "handoff", "remove term tag handoff terminal"},
    {CommandId::AttachTicket, "Attach ticket…", "ticket", "attach ticket meta jira linear ruckle"},
    {CommandId::PickTicket, "Pick ticket in Ruckle", "ticket", "pick ticket ruckle attach note"},
}};

bool contains(std::string_view haystack, std::string_view needle) {
    return haystack.find(needle) != std::string_view::npos;
}

bool template_matches(const templates::Template& t, std::string_view needle) {
    if (needle.empty()) return true;
    const std::string label = quillery_core::ascii_lower(t.label);
    if (contains(label, needle) || contains(quillery_core::ascii_lower(t.id), needle)) return true;
    // Typing "n", "ne" or "new" lists every template. Longer input such as "new: da" is matched by
    // the next line against "new: daily" for a label "Daily".
    if (std::string_view("new").starts_with(needle)) return true;
    return contains("new: " + label, needle);
}

// How well a command matches the needle, best first: a word of its label begins with it; its
// label contains it or a keyword begins with it; a keyword contains it. None: no match.
std::optional<int> command_rank(const CommandInfo& c, std::string_view needle) {
    // An empty query gives every command the best rank, so the whole table appears in its own
    // order.
    if (needle.empty()) return 0;
    const std::string label = quillery_core::ascii_lower(c.label);
    // Words are split at whitespace only, so "term" does not begin "#term"; "Add #term" gets rank
    // 1 from the label search below instead.
    for (std::string_view word : quillery_core::split_whitespace(label))
        if (word.starts_with(needle)) return 0;
    std::optional<int> rank;
    if (contains(label, needle)) rank = 1;
    // A keyword can raise rank 2 to 1, but the check for an existing rank keeps a weaker hit from
    // lowering it. For "move", Delete gets 2 through "remove". A query with a space can match only
    // through the label, since each keyword is tested alone.
    for (std::string_view word : quillery_core::split_whitespace(c.keywords)) {
        if (word.starts_with(needle)) rank = 1;
        else if (!rank && contains(word, needle)) rank = 2;
    }
    return rank;
}

}  // namespace

const std::array<CommandInfo, kPaletteCommandCount>& commands() { return kCommands; }

// The pointer leads into the static table, so it stays valid; an id without an entry gives null,
// which callers must check.
const CommandInfo* command_info(CommandId id) {
    for (const CommandInfo& c : kCommands)
        if (c.id == id) return &c;
    return nullptr;
}

std::vector<PaletteRow> build_rows(std::string_view query, std::span<const quillery_core::NoteHit> hits,
                                   std::span<const templates::Template> templates) {
    // Without this step "Save" or " save" would miss the lowercased labels.
    const std::string needle = quillery_core::ascii_lower(quillery_core::trim_whitespace(query));
    std::vector<PaletteRow> rows;
    for (const templates::Template& t : templates)
        if (template_matches(t, needle)) rows.push_back(TemplateRow{t.id, t.label});
    // The command the query names comes first ("move" runs Move, not Delete through its keyword
    // "remove"); equally good matches keep list order.
    for (int want = 0; want <= 2; want++)
        for (const CommandInfo& c : kCommands)
            if (command_rank(c, needle) == want) rows.emplace_back(std::in_place_type<CommandRow>, CommandRow{c.id});
    // Hits are not matched against the query here; they are appended in the order given.
    for (const quillery_core::NoteHit& hit : hits) rows.push_back(NoteRow{hit});
    return rows;
}

}  // namespace ulvo_quillery::palette_rows
