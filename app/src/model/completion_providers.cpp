/*
 * Builds popup rows from copies of its inputs and keeps no state between calls, so each list
 * depends on the arguments alone. Wiki rows get their order from completion::filter_ranked_titles.
 * Tags and meta keys are first made unique by folded spelling and then ranked by rank_plain, while
 * meta values are a fixed list that is only filtered. Each path ends by turning the surviving
 * strings into CompletionItem rows, where insert_text can differ from the label.
 */
#include "completion_providers.hpp"

#include <algorithm>
#include <unordered_set>

#include "quillery_core/text.hpp"

namespace ulvo_quillery::completion_providers {

using completion::CompletionItemKind;

namespace {

// Caps ranked rows only: the create-note row in wiki_items is added on top, so that list can reach
// 25.
constexpr std::size_t kLimit = 24;

struct Scored {
    std::string text;
    int score;
};

// Scores candidates by their folded form against the trimmed, folded query: empty 50, prefix
// 200, substring 100, others dropped; highest first, then by text (bytes), at most 24.
std::vector<std::string> rank_plain(const std::vector<std::string>& candidates, std::string_view query) {
    // Only the query is trimmed, so " Pro " searches for "pro"; spaces inside candidates still
    // count.
    const std::string q = quillery_core::ascii_lower(quillery_core::trim_whitespace(query));
    std::vector<Scored> kept;
    for (const std::string& c : candidates) {
        const std::string folded = quillery_core::ascii_lower(c);
        int score;
        if (q.empty()) score = 50;
        else if (folded.starts_with(q)) score = 200;
        else if (folded.find(q) != std::string::npos) score = 100;
        else continue;
        kept.push_back(Scored{c, score});
    }
    // The text tie-break compares the original spelling, so capitals sort before small letters:
    // for "an", "Anna" and "ant" (200 each) come in that order, then "plan" (100).
    std::stable_sort(kept.begin(), kept.end(), [](const Scored& a, const Scored& b) {
        if (a.score != b.score) return a.score > b.score;
        return a.text < b.text;
    });
    std::vector<std::string> out;
    // The cut comes after the sort, so what falls off is the lowest ranked.
    for (std::size_t i = 0; i < kept.size() && i < kLimit; ++i) out.push_back(std::move(kept[i].text));
    return out;
}

}  // namespace

std::vector<CompletionItem> wiki_items(const std::vector<quillery_core::NoteSummary>& notes,
                                       const std::vector<std::string>& boosted, std::string_view query,
                                       const std::optional<std::string>& excluded) {
    std::vector<std::pair<std::string, std::string>> candidates;
    candidates.reserve(notes.size());
    for (const auto& n : notes) candidates.emplace_back(n.id, n.title);
    std::vector<CompletionItem> rows;
    for (auto& r : completion::filter_ranked_titles(candidates, query, boosted, excluded, kLimit)) {
        CompletionItem item;
        item.id = std::move(r.id);
        // The label copies the title before the next line moves it away; swapping the two would
        // leave the label without its text.
        item.label = r.title;
        item.insert_text = std::move(r.title);
        item.kind = CompletionItemKind::Note;
        rows.push_back(std::move(item));
    }
    const std::string t(quillery_core::trim_whitespace(query));
    if (t.empty()) return rows;
    // Checks the whole note list, not the rows, since a note with this title may be excluded or
    // cut by the limit.
    for (const auto& n : notes)
        if (quillery_core::eq_ignore_ascii_case(n.title, t)) return rows;
    CompletionItem create;
    create.id = "create:" + t;
    create.label = "Create note \"" + t + "\"";
    create.insert_text = t;
    create.detail = "New note · stay here";
    create.kind = CompletionItemKind::CreateNote;
    create.create_title = t;
    rows.push_back(std::move(create));
    return rows;
}

std::vector<CompletionItem> tag_items(const std::vector<quillery_core::NoteSummary>& notes, std::string_view query,
                                      const std::vector<std::string>& own_tags) {
    std::vector<std::string> candidates;
    std::unordered_set<std::string> seen;
    // Note order decides the spelling shown: "Work" met before "work" gives the single row
    // "#Work".
    for (const auto& n : notes)
        for (const std::string& tag : n.tags)
            if (seen.insert(quillery_core::ascii_lower(tag)).second) candidates.push_back(tag);
    // Own tags go before ranking, so they use up none of the 24 places.
    std::erase_if(candidates, [&](const std::string& c) {
        return std::any_of(own_tags.begin(), own_tags.end(),
                           [&](const std::string& own) { return quillery_core::eq_ignore_ascii_case(own, c); });
    });
    std::vector<CompletionItem> rows;
    for (std::string& tag : rank_plain(candidates, query)) {
        CompletionItem item;
        item.id = "tag:" + tag;
        // The "#" is for display only; insert_text is the bare tag.
        item.label = "#" + tag;
        item.insert_text = std::move(tag);
        item.kind = CompletionItemKind::Tag;
        rows.push_back(std::move(item));
    }
    return rows;
}

std::vector<CompletionItem> meta_key_items(const std::vector<std::string>& vault_keys, std::string_view query) {
    std::vector<std::string> candidates{"due", "ticket", "term", "review"};
    // The built-in keys are already lower case, so they can seed the folded set directly; a vault
    // key "Due" folds to "due" and is dropped.
    std::unordered_set<std::string> seen(candidates.begin(), candidates.end());
    for (const std::string& key : vault_keys)
        if (seen.insert(quillery_core::ascii_lower(key)).second) candidates.push_back(key);
    std::vector<CompletionItem> rows;
    // Built-in keys get no precedence: an empty query lists them among the vault's keys in byte
    // order.
    for (std::string& key : rank_plain(candidates, query)) {
        CompletionItem item;
        item.id = "metakey:" + key;
        item.label = key;
        item.insert_text = std::move(key);
        item.kind = CompletionItemKind::MetaKey;
        rows.push_back(std::move(item));
    }
    return rows;
}

std::vector<CompletionItem> meta_value_items(std::string_view key, std::string_view query) {
    const std::string k = quillery_core::ascii_lower(quillery_core::trim_whitespace(key));
    if (k != "review" && k != "due") return {};
    const std::string q = quillery_core::ascii_lower(quillery_core::trim_whitespace(query));
    std::vector<CompletionItem> rows;
    // Rows keep this order, without scores. The query may match anywhere in the value: "to" keeps
    // today and tomorrow, "7" only the last.
    for (const char* value : {"rolling:today", "rolling:tomorrow", "rolling:+7d"}) {
        if (!q.empty() && quillery_core::ascii_lower(value).find(q) == std::string::npos) continue;
        CompletionItem item;
        item.id = std::string("metaval:") + value;
        item.label = value;
        item.insert_text = value;
        item.detail = "raw value";
        item.kind = CompletionItemKind::MetaValue;
        rows.push_back(std::move(item));
    }
    return rows;
}

}  // namespace ulvo_quillery::completion_providers
