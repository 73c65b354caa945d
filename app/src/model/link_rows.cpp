/*
 * Maps each link or backlink to one display row, keeping the order of the input.
 */
#include "link_rows.hpp"

namespace ulvo_quillery::link_rows {

std::vector<LinkRow> outgoing_rows(const std::vector<quillery_core::OutgoingLink>& links) {
    std::vector<LinkRow> rows;
    rows.reserve(links.size());
    for (const quillery_core::OutgoingLink& link : links) {
        const std::string label = link.target_title ? *link.target_title : link.target_id ? *link.target_id : "unknown";
        LinkRow row;
        // Set before the unresolved check, so a link marked unresolved that has an id stays
        // clickable. A title "Plan" without an id reads "Plan (unresolved)" and has no target.
        row.target = link.target_id;
        if (!link.target_id || link.unresolved) {
            row.text = label + " (unresolved)";
            row.look = Look::Unresolved;
        } else {
            row.text = label;
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

std::vector<LinkRow> backlink_rows(const std::vector<std::pair<std::string, std::string>>& backlinks) {
    std::vector<LinkRow> rows;
    rows.reserve(backlinks.size());
    // The pair holds the id first, while the row takes the title first and the id last.
    for (const auto& [id, title] : backlinks) rows.push_back(LinkRow{title, Look::Resolved, id});
    return rows;
}

}  // namespace ulvo_quillery::link_rows
