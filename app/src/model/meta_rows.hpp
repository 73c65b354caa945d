// What the metas panel shows under a meta row: its evaluation line and its ticket link.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quillery_core/meta.hpp"

namespace ulvo_quillery::meta_rows {

// The evaluation line's colour class: a relative date (sky blue), a ticket (amber), anything
// else (muted).
enum class EvaluationKind { Rolling, Ticket, Plain };

struct Evaluation {
    std::string text;
    EvaluationKind kind = EvaluationKind::Plain;
    bool operator==(const Evaluation&) const = default;
};

// The evaluation line of the row (`key`, `value`), both trimmed first; none when the value is
// blank or an ordinary value evaluates to itself. A relative date shows "→ " and its date, or
// "rolling: rule" when it is malformed or out of range; a ticket row shows "ticket id". Never fails.
std::optional<Evaluation> evaluate_row(std::string_view key, std::string_view value, quillery_core::meta::TimeZone zone,
                                       std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// The ticket key the row's "Open {}" link opens (the trimmed value), or none: shown when the value
// starts with "RUK-" or "TER-", or the key is exactly "ticket" and the value is not blank.
std::optional<std::string> ticket_link(std::string_view key, std::string_view value);

// The value of the first row whose key, trimmed, is exactly "ticket" (the value as typed), or
// the empty text: what the "Attach ticket" field starts with.
std::string ticket_value(const std::vector<std::pair<std::string, std::string>>& rows);

}  // namespace ulvo_quillery::meta_rows
