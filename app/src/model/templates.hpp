// Note templates: the three built-in ones every vault has and the vault's own note files in
// `<vault>/templates`, with the variables {{title}}, {{date}} and {{ticket}}.
#pragma once

#include "quillery_core/note.hpp"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ulvo_quillery::templates {

struct Template {
    std::string id;     // "blank", "term-handoff", "runbook", or "vault:{stem}"
    std::string label;  // the name shown in lists
    std::string title;  // title of new notes; may hold variables, as may tags, body and meta values
    std::vector<std::string> tags;
    std::string body;
    std::map<std::string, std::string> metas;

    bool operator==(const Template&) const = default;
};

struct TemplateContext {
    std::string title;
    std::string date;
    std::string ticket;

    // The template's own title, today's local date as "%Y-%m-%d" and `ticket` unchanged.
    static TemplateContext for_template(const Template& tmpl, std::string_view ticket);

    bool operator==(const TemplateContext&) const = default;
};

// Every template of a vault, and one line per file or folder that could not be read.
struct TemplateListing {
    std::vector<Template> templates;
    std::vector<std::string> errors;
};

// One of the vault's own template files.
struct VaultTemplateFile {
    std::string stem;
    std::string label;
    std::filesystem::path path;

    bool operator==(const VaultTemplateFile&) const = default;
};

// The outcome of creating or deleting a template file: `error` is the message to show, none on
// success; `path` is the file created or deleted.
struct TemplateFileResult {
    std::optional<std::string> error;
    std::filesystem::path path;
};

// The built-in templates: Blank, Term handoff, Runbook, in that order.
std::vector<Template> builtin_templates();

// The built-ins followed by the vault's templates (`*.md` in `<vault_root>/templates`, by file
// name, byte order). Never fails as a whole: an unlistable folder gives the line
// "templates/: {os error}" and only the built-ins; an unreadable or unparsable file gives
// "{path}: {error}" and is left out.
TemplateListing list_templates(const std::filesystem::path& vault_root);

// The first template whose id equals `id` exactly, or none.
std::optional<Template> find_template(const std::vector<Template>& templates, std::string_view id);

// `<vault_root>/templates/<stem>.md`.
std::filesystem::path vault_template_path(const std::filesystem::path& vault_root, std::string_view stem);

// The file stem made from a typed template id: trimmed, white space turned into "-", everything
// but ASCII letters, digits, "-" and "_" dropped, "-" then "_" trimmed from the ends, ASCII
// lower-cased. None when nothing is left.
std::optional<std::string> sanitize_template_stem(std::string_view id);

// Creates `templates/<stem>.md` (stem from sanitize_template_stem(id)) holding a starter body,
// titled with the trimmed `title` or else the stem. Fails with a message, changing nothing, for
// an id that leaves no stem, a built-in id, or an existing file; file failures give the
// operating system's or the note writer's text.
TemplateFileResult create_vault_template(const std::filesystem::path& vault_root, std::string_view id,
                                         std::string_view title);

// Deletes exactly `templates/<stem>.md` for a stem as list_vault_template_files gives it (not
// cleaned again, so "B" never reaches "b.md"). Fails with "Invalid template id." for a stem that
// is empty or holds "/" or NUL, with "Missing templates/{stem}.md" when nothing is there, and
// with the operating system's text when unlinking fails (a folder is never deleted).
TemplateFileResult delete_vault_template(const std::filesystem::path& vault_root, std::string_view stem);

// The vault's own templates in list order: stem, label and the file they were read from.
std::vector<VaultTemplateFile> list_vault_template_files(const std::filesystem::path& vault_root);

// `text` with every "{{ title }}", "{{ date }}" and "{{ ticket }}" (names trimmed, case-sensitive)
// replaced from `context`, left to right; anything else between braces stays as written and
// replaced values are not scanned again.
std::string expand_vars(std::string_view text, const TemplateContext& context);

// A new, unsaved note from `tmpl`: its title expanded (falling back to the context's title when
// that gives an empty text), its body, tags and meta values expanded with that title.
quillery_core::Note note_from_template_with_expand(const Template& tmpl, const TemplateContext& context);

}  // namespace ulvo_quillery::templates
