// The planning of a folder import: unique titles, the lookup tables and the rewriting of wiki
// links to the titles the notes really get.
#include "quillery_core/import_markdown.hpp"

#include "quillery_core/links.hpp"
#include "quillery_core/text.hpp"
#include "import_parts.hpp"

#include <algorithm>
#include <set>

namespace fs = std::filesystem;

namespace quillery_core {

using import_parts::file_stem;

namespace {

// Number of components of the folder that holds `rel_path` ("Plan.md" 0, "Work/Plan.md" 1).
size_t folder_depth(std::string_view rel_path) {
    size_t depth = 0;
    for (const auto& part : fs::path(std::string(rel_path)).parent_path()) {
        if (!part.empty()) ++depth;
    }
    return depth;
}

std::string_view strip_md(std::string_view text) {
    if (text.ends_with(".md") || text.ends_with(".MD")) text.remove_suffix(3);
    return text;
}

std::string replace_backslashes(std::string_view text) {
    std::string out(text);
    std::replace(out.begin(), out.end(), '\\', '/');
    return out;
}

// The last component of a '/'-separated path, or the path itself when it has none.
std::string_view last_component(std::string_view path) {
    std::string_view trimmed = path;
    while (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
    size_t slash = trimmed.rfind('/');
    std::string_view name = slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") return path;
    return name;
}

}  // namespace

std::optional<std::string> parent_name(std::string_view rel_path) {
    fs::path parent = fs::path(std::string(rel_path)).parent_path();
    std::string name = parent.filename().string();
    if (name.empty() || !is_valid_utf8(name)) return std::nullopt;
    return name;
}

std::string normalize_wiki_target(std::string_view text) {
    std::string_view t = text.substr(0, text.find('|'));
    t = trim_whitespace(t);
    t = t.substr(0, t.find('#'));
    t = trim_whitespace(t);
    std::string out = replace_backslashes(t);
    return std::string(trim_whitespace(strip_md(out)));
}

void disambiguate_titles(std::vector<PlannedNote>& notes) {
    // Every pass settles at least the first note of each group; the bound only guards against
    // a pathological input that keeps producing the same titles.
    for (size_t pass = 0; pass <= notes.size(); ++pass) {
        std::map<std::string, std::vector<size_t>> groups;
        for (size_t i = 0; i < notes.size(); ++i) groups[ascii_lower(notes[i].title)].push_back(i);
        bool changed = false;
        for (auto& [key, members] : groups) {
            if (members.size() < 2) continue;
            std::stable_sort(members.begin(), members.end(), [&](size_t a, size_t b) {
                size_t da = folder_depth(notes[a].rel_path), db = folder_depth(notes[b].rel_path);
                if (da != db) return da < db;
                return notes[a].rel_path < notes[b].rel_path;
            });
            for (size_t k = 1; k < members.size(); ++k) {
                PlannedNote& note = notes[members[k]];
                std::string label;
                if (note.parent_label) {
                    label = std::move(*note.parent_label);
                    note.parent_label.reset();
                } else {
                    label = replace_backslashes(fs::path(note.rel_path).parent_path().generic_string());
                    if (label.empty()) {
                        label = note.rel_path;
                        std::replace(label.begin(), label.end(), '/', '-');
                    }
                }
                note.title += " (" + label + ")";
                changed = true;
            }
        }
        if (!changed) return;
    }
}

std::map<std::string, std::string> build_unique_path_suffix_map(const std::vector<PlannedNote>& notes) {
    std::map<std::string, std::vector<std::string>> all;
    for (const auto& note : notes) {
        std::string path = ascii_lower(replace_backslashes(strip_md(note.rel_path)));
        std::vector<std::string_view> segments;
        std::string_view rest = path;
        while (!rest.empty()) {
            size_t slash = rest.find('/');
            std::string_view seg = rest.substr(0, slash);
            if (!seg.empty()) segments.push_back(seg);
            if (slash == std::string_view::npos) break;
            rest.remove_prefix(slash + 1);
        }
        for (size_t i = 0; i < segments.size(); ++i) {
            std::string key(segments[i]);
            for (size_t j = i + 1; j < segments.size(); ++j) {
                key += '/';
                key += segments[j];
            }
            auto& titles = all[key];
            if (std::find(titles.begin(), titles.end(), note.title) == titles.end()) titles.push_back(note.title);
        }
    }
    std::map<std::string, std::string> unique;
    for (auto& [key, titles] : all) {
        if (titles.size() == 1) unique.emplace(key, std::move(titles.front()));
    }
    return unique;
}

std::string rewrite_wiki_body(std::string_view body, const WikiLookup& lookup, uint64_t& rewrites) {
    // Built front to back in one pass: replacing spans in place would move the rest of the body
    // once per link whose length changes, which a large note with many links cannot afford.
    std::string text;
    text.reserve(body.size());
    size_t copied = 0;  // end of the part of `body` already in `text`
    for (const WikiSpan& span : find_wiki_spans(body)) {
        const std::string target = normalize_wiki_target(span.title);
        // A link to a heading of the same note ("[[#Goals]]") names no note: rewriting it would
        // leave an empty "[[]]" in place of what the user wrote.
        if (target.empty()) continue;
        const std::string key = ascii_lower(target);
        const std::string name(last_component(key));

        std::string found;
        if (auto hit = lookup.path_suffixes.find(key); hit != lookup.path_suffixes.end()) {
            found = hit->second;
        } else if (auto hit = lookup.titles.find(key); hit != lookup.titles.end()) {
            found = hit->second;
        } else if (auto hit = lookup.stems.find(name); hit != lookup.stems.end() && hit->second.size() == 1) {
            found = hit->second.front();
        } else if (auto hit = lookup.titles.find(name); hit != lookup.titles.end()) {
            found = hit->second;
        } else {
            found = target;
        }

        if (found.find_first_of("[]") != std::string::npos) {
            size_t start = found.find_first_not_of("[]");
            size_t end = found.find_last_not_of("[]");
            std::string_view inner = start == std::string::npos
                                         ? std::string_view()
                                         : trim_whitespace(std::string_view(found).substr(start, end - start + 1));
            if (!inner.empty()) found = std::string(inner);
        }
        text.append(body, copied, span.start - copied);
        text += "[[";
        text += found;
        text += "]]";
        copied = span.end;
        if (found != span.title) ++rewrites;
    }
    text.append(body, copied);
    return text;
}

}  // namespace quillery_core
