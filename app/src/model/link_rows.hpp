// The rows of the links panel, built from the index's link lists.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quillery_core/index.hpp"

namespace ulvo_quillery::link_rows {

enum class Look { Resolved, Unresolved };

// One line of the panel: its text, how it looks, and the note a click opens (none: not clickable).
struct LinkRow {
    std::string text;
    Look look = Look::Resolved;
    std::optional<std::string> target;
    bool operator==(const LinkRow&) const = default;
};

// One row per outgoing link, in the given order. The label is the target title, else the target
// id, else "unknown"; a row without a target id, or marked unresolved, reads "{label} (unresolved)".
std::vector<LinkRow> outgoing_rows(const std::vector<quillery_core::OutgoingLink>& links);

// One clickable row per backlink (id, title), showing its title, in the given order.
std::vector<LinkRow> backlink_rows(const std::vector<std::pair<std::string, std::string>>& backlinks);

}  // namespace ulvo_quillery::link_rows
