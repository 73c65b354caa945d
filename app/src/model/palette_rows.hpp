// The command palette's rows: the thirteen window commands, new-note-from-template rows and the
// notes of the current search, and which of them a query lists. No toolkit: the palette view
// draws these rows and the window counts them.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "command_ids.hpp"
#include "quillery_core/index.hpp"
#include "templates.hpp"

namespace ulvo_quillery::palette_rows {

// The palette lists thirteen of the window's commands.
inline constexpr size_t kPaletteCommandCount = 13;

struct CommandInfo {
    command_ids::CommandId id;
    std::string_view label;
    std::string_view hint;      // second line of the row; empty for none
    std::string_view keywords;  // matched besides the label, split at white space
};

// The thirteen commands in list order.
const std::array<CommandInfo, kPaletteCommandCount>& commands();
// The palette's row of `id`; null for a command the palette does not list.
const CommandInfo* command_info(command_ids::CommandId id);

// One row of the palette's list.
struct CommandRow {
    command_ids::CommandId id;
    bool operator==(const CommandRow&) const = default;
};
struct TemplateRow {
    std::string name;  // the template's id
    std::string label;
    bool operator==(const TemplateRow&) const = default;
};
struct NoteRow {
    quillery_core::NoteHit hit;
    bool operator==(const NoteRow&) const = default;
};
using PaletteRow = std::variant<CommandRow, TemplateRow, NoteRow>;

// The rows for `query`: the matching templates (in their order), the matching commands (those
// with a label word that begins with the needle first, then those whose label contains it or
// whose keyword begins with it, then those matched only inside a keyword; each group in id
// list order), then every hit as it came from the search. The needle is the query trimmed with ASCII
// letters lower-cased. A template matches when its lower-cased label or name contains the needle,
// when the needle is a prefix of "new", or when "new: " + its lower-cased label contains it; a
// command when its lower-cased label or one of its keywords contains it. An empty needle lists
// everything. Pure.
std::vector<PaletteRow> build_rows(std::string_view query, std::span<const quillery_core::NoteHit> hits,
                                   std::span<const templates::Template> templates);

}  // namespace ulvo_quillery::palette_rows
