/*
 * Decides what a key and value pair shows beneath it and which ticket it links to. Keys and values
 * are trimmed before they are compared, and the tests run in a fixed order, so the first that fits
 * decides the line.
 */
#include "meta_rows.hpp"

#include "quillery_core/text.hpp"

namespace ulvo_quillery::meta_rows {

namespace {

std::string_view trim(std::string_view s) { return quillery_core::trim_whitespace(s); }

// The prefix test is case-sensitive and accepts a bare "RUK-".
bool ticket_value(std::string_view v) { return v.starts_with("RUK-") || v.starts_with("TER-"); }

}  // namespace

std::optional<Evaluation> evaluate_row(std::string_view key, std::string_view value, quillery_core::meta::TimeZone zone,
                                       std::chrono::system_clock::time_point now) {
    const std::string_view k = trim(key);
    const std::string_view v = trim(value);
    if (v.empty()) return std::nullopt;
    // Tested before the ticket rule, so a "rolling:" value under the key "ticket" still gets a
    // rolling line.
    if (v.starts_with("rolling:")) {
        const std::optional<std::string> date = quillery_core::meta::evaluate_meta_value(v, zone, now);
        // A value handed back unchanged counts as not evaluated and falls to the fixed text.
        if (date && *date != v) return Evaluation{"→ " + *date, EvaluationKind::Rolling};
        return Evaluation{"rolling: rule", EvaluationKind::Rolling};
    }
    if (k == "ticket" || ticket_value(v)) return Evaluation{"ticket id", EvaluationKind::Ticket};
    const std::optional<std::string> evaluated = quillery_core::meta::evaluate_meta_value(v, zone, now);
    if (evaluated && *evaluated != v) return Evaluation{"→ " + *evaluated, EvaluationKind::Plain};
    return std::nullopt;
}

std::optional<std::string> ticket_link(std::string_view key, std::string_view value) {
    const std::string_view v = trim(value);
    if (ticket_value(v) || (trim(key) == "ticket" && !v.empty())) return std::string(v);
    return std::nullopt;
}

// The first matching row wins even when its value is empty: "ticket" with "" before "ticket" with
// "RUK-7" gives "".
std::string ticket_value(const std::vector<std::pair<std::string, std::string>>& rows) {
    for (const auto& [key, value] : rows)
        if (quillery_core::trim_whitespace(key) == "ticket") return value;
    return {};
}

}  // namespace ulvo_quillery::meta_rows
