/*
 * Reads, creates, deletes and expands note templates, keeping no state between calls.
 * read_vault_templates scans the folder afresh each time, and list_templates and
 * list_vault_template_files each pass on a different part of its result. Creating and deleting
 * build their path the same way, but only creating cleans its input first. To make a note, a
 * caller picks a template, gets a TemplateContext for it and hands both to
 * note_from_template_with_expand, which runs the texts through expand_vars.
 */
#include "templates.hpp"

#include "quillery_core/error.hpp"
#include "quillery_core/text.hpp"

#include <date/date.h>
#include <date/tz.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>
#include <unistd.h>

namespace ulvo_quillery::templates {

namespace fs = std::filesystem;

namespace {

// Written to a new template file unexpanded. expand_vars knows nothing of HTML comments, so a note
// made from such a file has the values filled in on this first line too.
constexpr std::string_view starter_body = "<!-- Variables at create: {{title}} {{date}} {{ticket}} -->\n\n## Notes\n\n";

// A vault template together with the file it came from.
struct ListedTemplate {
    Template tmpl;
    fs::path file;
};

struct Listing {
    std::vector<ListedTemplate> vault;
    std::vector<std::string> errors;
};

Listing read_vault_templates(const fs::path& vault_root) {
    Listing out;
    const fs::path dir = vault_root / "templates";
    std::error_code ec;
    // A missing folder is not an error: the vault simply has no templates of its own.
    if (!fs::is_directory(dir, ec)) return out;

    fs::directory_iterator it(dir, ec);
    if (ec) {
        out.errors.push_back("templates/: " + quillery_core::os_error_text(ec.value()));
        return out;
    }
    // Paths are collected before any file is read because directory order is unspecified, and the
    // list must come out in a stable order.
    std::vector<fs::path> files;
    for (const fs::directory_iterator end; it != end;) {
        files.push_back(it->path());
        it.increment(ec);
        if (ec) break;  // the rest of the folder cannot be read; keep what was seen
    }
    std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) {
        return a.filename().native() < b.filename().native();
    });

    for (const fs::path& file : files) {
        // The match is case-sensitive, so "x.MD" is skipped. So is a file named just ".md", which
        // counts as a stem without an extension.
        if (file.extension().native() != ".md") continue;
        std::string stem = file.stem().native();
        // The stem becomes part of an id and may be shown, so it must be valid UTF-8. Several such
        // files would share the id "vault:template"; the path stored beside each still tells them
        // apart.
        if (stem.empty() || !quillery_core::is_valid_utf8(stem)) stem = "template";
        quillery_core::Note note;
        try {
            note = quillery_core::Note::read(file);
        } catch (const quillery_core::QuilleryError& e) {
            out.errors.push_back(file.native() + ": " + e.what());
            continue;
        }
        Template t;
        t.id = "vault:" + stem;
        const std::string& title = note.frontmatter.title;
        // "Untitled" counts as no title for the label only. A file "standup.md" titled "Untitled"
        // is listed as "standup", while t.title keeps "Untitled" for new notes.
        t.label = (title.empty() || title == "Untitled") ? stem : title;
        t.title = title;
        t.tags = std::move(note.frontmatter.tags);
        t.metas = std::move(note.frontmatter.metas);
        t.body = std::move(note.body);
        out.vault.push_back({std::move(t), file});
    }
    return out;
}

// Today's date in the system's time zone, UTC when the zone cannot be determined.
std::string local_date_today() {
    const auto now = std::chrono::system_clock::now();
    try {
        // The shift to local time must come before cutting to whole days: at 23:30 UTC a zone two
        // hours ahead is already on the next date. current_zone throws when the zone or its
        // database cannot be found.
        const auto local = date::make_zoned(date::current_zone(), now).get_local_time();
        return date::format("%Y-%m-%d", date::floor<date::days>(local));
    } catch (const std::exception&) {
        return date::format("%Y-%m-%d", date::floor<date::days>(now));
    }
}

// Plain range tests, so neither the locale nor a negative char matters, as they would with
// std::isalnum.
bool is_ascii_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

std::vector<Template> builtin_templates() {
    // These ids lack the "vault:" prefix, so they cannot clash with the id of a vault file.
    return {
        Template{"blank", "Blank", "Untitled", {}, "", {}},
        Template{"term-handoff", "Term handoff", "Terminal handoff", {"term"},
                 "## Context\n\nCreated {{date}}\n\n## Ask\n\n\n## Notes\n\nTicket: {{ticket}}\n", {}},
        Template{"runbook", "Runbook", "Runbook", {"ops"},
                 "## Goal\n\n{{title}} \u2014 {{date}}\n\n## Steps\n\n1. \n\n## Rollback\n\n", {}},
    };
}

TemplateListing list_templates(const fs::path& vault_root) {
    TemplateListing out{builtin_templates(), {}};
    Listing listing = read_vault_templates(vault_root);
    // The file path is dropped here; list_vault_template_files is the call that keeps it.
    for (ListedTemplate& l : listing.vault) out.templates.push_back(std::move(l.tmpl));
    out.errors = std::move(listing.errors);
    return out;
}

std::optional<Template> find_template(const std::vector<Template>& templates, std::string_view id) {
    const auto it = std::find_if(templates.begin(), templates.end(), [&](const Template& t) { return t.id == id; });
    if (it == templates.end()) return std::nullopt;
    return *it;
}

// The suffix is appended as text because replace_extension would turn "v1.2" into "v1.md". A stem
// starting with "/" would replace the whole root in the join, so callers must rule that out first.
fs::path vault_template_path(const fs::path& vault_root, std::string_view stem) {
    std::string name(stem);
    name += ".md";
    return vault_root / "templates" / name;
}

std::optional<std::string> sanitize_template_stem(std::string_view id) {
    const std::string_view trimmed = quillery_core::trim_whitespace(id);
    std::string kept;
    // The loop has no step of its own: decode_utf8 moves pos past the character, which is why c is
    // read before it. " Daily Note!" gives "Daily-Note" here and "daily-note" at the end.
    for (std::size_t pos = 0; pos < trimmed.size();) {
        const char c = trimmed[pos];
        const char32_t cp = quillery_core::decode_utf8(trimmed, pos);
        if (quillery_core::is_unicode_whitespace(cp)) {
            kept += '-';
        } else if (cp < 0x80 && (is_ascii_alnum(c) || c == '-' || c == '_')) {
            kept += c;
        }
    }
    // One pass per character and end, in this order: "-_a_-" becomes "a", but "_-a" becomes "-a".
    std::string_view s = kept;
    while (!s.empty() && s.front() == '-') s.remove_prefix(1);
    while (!s.empty() && s.back() == '-') s.remove_suffix(1);
    while (!s.empty() && s.front() == '_') s.remove_prefix(1);
    while (!s.empty() && s.back() == '_') s.remove_suffix(1);
    if (s.empty()) return std::nullopt;
    return quillery_core::ascii_lower(s);
}

TemplateFileResult create_vault_template(const fs::path& vault_root, std::string_view id, std::string_view title) {
    const std::optional<std::string> stem = sanitize_template_stem(id);
    if (!stem) return {"Template id must use letters, numbers, - or _.", {}};
    // The stem is already lower-case, so typing "Runbook" is refused as well.
    for (const Template& t : builtin_templates()) {
        if (t.id == *stem) return {"\u201c" + *stem + "\u201d is a built-in template id.", {}};
    }
    const fs::path path = vault_template_path(vault_root, *stem);
    std::error_code ec;
    // A path that cannot be looked at (file_type::none) is left to the write to report.
    const fs::file_type existing = fs::symlink_status(path, ec).type();
    // symlink_status does not follow links, so even a link that points nowhere counts as existing.
    if (existing != fs::file_type::not_found && existing != fs::file_type::none) {
        return {"Template already exists: templates/" + *stem + ".md", {}};
    }
    ec.clear();
    // The return value is false when the folder already exists, so only ec tells a failure.
    fs::create_directories(vault_root / "templates", ec);
    if (ec) return {quillery_core::os_error_text(ec.value()), {}};

    const std::string_view trimmed = quillery_core::trim_whitespace(title);
    quillery_core::Note note = quillery_core::Note::new_note(trimmed.empty() ? std::string_view(*stem) : trimmed,
                                                             starter_body);
    note.path = path;
    try {
        note.write();
    } catch (const quillery_core::QuilleryError& e) {
        return {std::string(e.what()), {}};
    }
    return {std::nullopt, path};
}

TemplateFileResult delete_vault_template(const fs::path& vault_root, std::string_view stem) {
    // The stem is the listed one, taken as it is: cleaning it again could name another file.
    // It must stay one name inside templates/ (the ".md" suffix keeps "." and ".." harmless).
    if (stem.empty() || stem.find('/') != std::string_view::npos || stem.find('\0') != std::string_view::npos) {
        return {"Invalid template id.", {}};
    }
    const fs::path path = vault_template_path(vault_root, stem);
    const std::string missing = "Missing templates/" + std::string(stem) + ".md";
    std::error_code ec;
    // Looks at the link itself, as unlink does: for a link named "x.md" the link goes and its
    // target stays.
    const fs::file_type type = fs::symlink_status(path, ec).type();
    if (type == fs::file_type::not_found) return {missing, {}};
    // Here the path could not be examined, for instance for lack of permission, and ec holds the
    // reason.
    if (type == fs::file_type::none) return {quillery_core::os_error_text(ec.value()), {}};
    // unlink, not remove: a folder that happens to be called "x.md" is not a template, and the
    // refusal ("Is a directory") is the message.
    if (::unlink(path.c_str()) != 0) return {quillery_core::os_error_text(errno), {}};
    return {std::nullopt, path};
}

std::vector<VaultTemplateFile> list_vault_template_files(const fs::path& vault_root) {
    std::vector<VaultTemplateFile> out;
    // Binding to the member keeps the whole temporary Listing alive during the loop; its errors
    // are dropped. The substr(6) below cuts off the "vault:" that read_vault_templates put in
    // front, so the two must change together.
    for (ListedTemplate& l : read_vault_templates(vault_root).vault) {
        // The path is the file that was read: it differs from vault_template_path(stem) only
        // for a name that is not UTF-8, whose stem is shown as "template".
        out.push_back({l.tmpl.id.substr(6), std::move(l.tmpl.label), std::move(l.file)});
    }
    return out;
}

std::string expand_vars(std::string_view text, const TemplateContext& context) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (true) {
        const std::size_t open = text.find("{{", pos);
        if (open == std::string_view::npos) break;
        out.append(text.substr(pos, open - pos));
        // The first "}}" after the opening ends the name. In "{{{title}}}" the name is "{title",
        // which is unknown, so the text stays as it was.
        const std::size_t close = text.find("}}", open + 2);
        // Without a closing "}}", pos goes back to the braces so that the last append copies them
        // and the rest unchanged.
        if (close == std::string_view::npos) {
            pos = open;
            break;
        }
        const std::string_view inner = text.substr(open + 2, close - open - 2);
        const std::string_view name = quillery_core::trim_whitespace(inner);
        if (name == "title") {
            out += context.title;
        } else if (name == "date") {
            out += context.date;
        } else if (name == "ticket") {
            out += context.ticket;
        } else {
            out.append(text.substr(open, close + 2 - open));
        }
        pos = close + 2;
    }
    out.append(text.substr(pos));
    return out;
}

// The title is passed raw, with any variables still in it.
TemplateContext TemplateContext::for_template(const Template& tmpl, std::string_view ticket) {
    return {tmpl.title, local_date_today(), std::string(ticket)};
}

quillery_core::Note note_from_template_with_expand(const Template& tmpl, const TemplateContext& context) {
    TemplateContext c = context;
    // Cleared so that {{title}} inside the template's own title gives nothing instead of referring
    // to itself. With the title "{{title}}" and a context title "Plan", the expansion is empty,
    // the fallback gives "Plan", and {{title}} in the body then becomes "Plan".
    c.title.clear();
    std::string title = expand_vars(tmpl.title, c);
    if (title.empty()) title = context.title;
    c.title = title;

    quillery_core::Note note = quillery_core::Note::new_note(title, expand_vars(tmpl.body, c));
    // A template without tags leaves those that new_note set, and the same goes for metas below.
    if (!tmpl.tags.empty()) {
        note.frontmatter.tags.clear();
        for (const std::string& tag : tmpl.tags) note.frontmatter.tags.push_back(expand_vars(tag, c));
    }
    if (!tmpl.metas.empty()) {
        note.frontmatter.metas.clear();
        // Only the values are expanded; keys are copied as written.
        for (const auto& [key, value] : tmpl.metas) note.frontmatter.metas.emplace(key, expand_vars(value, c));
    }
    return note;
}

}  // namespace ulvo_quillery::templates
