#include "cli.hpp"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include <CLI/CLI.hpp>

#include "quillery_core/text.hpp"

namespace ulvo_quillery {

namespace {

// ---------------------------------------------------------------------------------------------
// The command table

constexpr const char* kProgram = "ulvo-quillery";
constexpr const char* kRootAbout = "Ulvo Quillery — local knowledge vault";
constexpr const char* kHelpAbout = "Print this message or the help of the given subcommand(s)";
constexpr const char* kHelpFlagHelp = "Print help";

struct ArgDef {
    const char* id;
    const char* option;      // "--vault"; nullptr for a positional
    const char* value_name;  // nullptr for a flag
    bool required;
    const char* help;
};

struct CommandDef {
    const char* name;
    const char* about;
    std::vector<ArgDef> args;
};

const ArgDef kVault{"vault", "--vault", "VAULT", true, ""};
const ArgDef kDryRun{"dry_run", "--dry-run", nullptr, false, ""};

const std::vector<CommandDef>& root_commands() {
    static const std::vector<CommandDef> table = {
        {"init", "Create a new vault at PATH", {{"path", nullptr, "PATH", true, ""}}},
        {"gui",
         "Open the native GUI",
         {{"vault", "--vault", "VAULT", false, ""},
          {"open_id", "--open-id", "OPEN_ID", false, ""},
          {"search", "--search", "SEARCH", false, ""}}},
        {"search", "Full-text search", {{"query", nullptr, "QUERY", true, ""}, kVault}},
        {"index-rebuild", "Rebuild SQLite index from notes/", {kVault}},
        {"import-ruckle", "Import from Ulvo Ruckle embedded Quillery SQLite", {{"db", "--db", "DB", true, ""}, kVault}},
        {"import-obsidian",
         "Import an Obsidian vault folder into a Ulvo vault",
         {{"src", "--src", "SRC", true, ""}, kVault, kDryRun}},
        {"import-markdown",
         "Import a generic markdown folder into a Ulvo vault",
         {{"src", "--src", "SRC", true, ""}, kVault, kDryRun}},
        {"open", "Print note body by id", {{"id", nullptr, "ID", true, ""}, kVault}},
        {"links", "Wiki-link inventory and mangled-bracket hygiene", {}},
        {"deeplink", "Handle ulvo-quillery:// deep link URL", {{"url", nullptr, "URL", true, ""}, kVault}},
        {"demo-screenshots",
         "Manual marketing-screenshot capture (never run in automated builds; the screenshot driver lives in app/src/state/demo_driver.cpp)",
         {kVault, {"out", "--out", "OUT", true, ""}}},
    };
    return table;
}

const std::vector<CommandDef>& links_commands() {
    static const std::vector<CommandDef> table = {
        {"report", "List unresolved wiki links and mangled bracket spans", {kVault}},
        {"hygiene",
         "Normalize mangled wiki brackets (`[[[[Title]]]]` → `[[Title]]`)",
         {kVault, kDryRun, {"fix", "--fix", nullptr, false, "Apply fixes (required unless --dry-run)"}}},
    };
    return table;
}

// The argument id of every option, so the conversion and the messages can name it.
std::string option_id(const CLI::Option* opt) {
    if (opt->get_positional()) return opt->get_name();
    std::string name = opt->get_name(false, false);
    while (!name.empty() && name.front() == '-') name.erase(name.begin());
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
}

void add_args(CLI::App* app, const std::vector<ArgDef>& args) {
    for (const ArgDef& a : args) {
        CLI::Option* opt = nullptr;
        if (!a.option) {
            opt = app->add_option(a.id, a.help)->type_name(a.value_name);
        } else if (a.value_name) {
            opt = app->add_option(a.option, a.help)->type_name(a.value_name);
        } else {
            // `--dry-run=false` and the like are refused: a flag takes no value.
            opt = app->add_flag(a.option, a.help)->disable_flag_override();
        }
        if (a.required) opt->required();
    }
}

// Whether `word` is the name of an option that takes a value (in any command of the table).
bool takes_value(std::string_view word) {
    for (const auto* table : {&root_commands(), &links_commands()}) {
        for (const CommandDef& c : *table) {
            for (const ArgDef& a : c.args) {
                if (a.option && a.value_name && word == a.option) return true;
            }
        }
    }
    return false;
}

// Whether `word` is the name of a flag (an option without a value) in any command of the table.
bool is_flag(std::string_view word) {
    for (const auto* table : {&root_commands(), &links_commands()}) {
        for (const CommandDef& c : *table) {
            for (const ArgDef& a : c.args) {
                if (a.option && !a.value_name && word == a.option) return true;
            }
        }
    }
    return false;
}

// A word the parser reads as an option or a flag; a lone "-" is a plain value.
bool looks_like_option(std::string_view word) { return word.size() > 1 && word.front() == '-'; }

// Adds a `help` subcommand that takes the names of the command whose help it prints.
void add_help_command(CLI::App* app) {
    CLI::App* help = app->add_subcommand("help", kHelpAbout);
    help->add_option("command", "")->type_name("COMMAND")->expected(0, CLI::detail::expected_max_vector_size)->allow_extra_args();
}

std::unique_ptr<CLI::App> build_app(const std::string& program) {
    auto app = std::make_unique<CLI::App>(kRootAbout, program);
    app->set_help_flag("-h,--help", kHelpFlagHelp);
    // One subcommand per run: a later subcommand name is a plain value.
    app->require_subcommand(0, 1);
    for (const CommandDef& c : root_commands()) {
        CLI::App* sub = app->add_subcommand(c.name, c.about);
        add_args(sub, c.args);
        if (std::string_view(c.name) == "links") {
            sub->require_subcommand(1, 1);
            for (const CommandDef& l : links_commands()) add_args(sub->add_subcommand(l.name, l.about), l.args);
            add_help_command(sub);
        }
    }
    add_help_command(app.get());
    return app;
}

// ---------------------------------------------------------------------------------------------
// Usage and help texts

bool is_help_flag(const CLI::App* app, const CLI::Option* opt) { return opt == app->get_help_ptr(); }

bool is_list(const CLI::Option* opt) { return opt->get_expected_max() > 1; }

std::string value_text(const CLI::Option* opt) {
    std::string text = "<" + opt->get_type_name() + ">";
    return is_list(opt) ? "[" + opt->get_type_name() + "]..." : text;
}

std::string command_path(const CLI::App* app) {
    std::vector<std::string> names;
    for (const CLI::App* a = app; a; a = a->get_parent()) names.push_back(a->get_name());
    std::string out;
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
        if (!out.empty()) out += ' ';
        out += *it;
    }
    return out;
}

std::string usage_line(const CLI::App* app) {
    std::string out = command_path(app);
    const auto options = app->get_options();
    bool has_optional = false;
    for (const CLI::Option* o : options) {
        if (!o->get_positional() && !o->get_required() && !is_help_flag(app, o)) has_optional = true;
    }
    if (has_optional) out += " [OPTIONS]";
    for (const CLI::Option* o : options) {
        if (!o->get_positional() && o->get_required()) out += " " + o->get_name(false, false) + " " + value_text(o);
    }
    for (const CLI::Option* o : options) {
        if (o->get_positional()) out += " " + value_text(o);
    }
    if (!app->get_subcommands({}).empty()) out += app->get_require_subcommand_min() > 0 ? " <COMMAND>" : " [COMMAND]";
    return out;
}

using Rows = std::vector<std::pair<std::string, std::string>>;

void append_section(std::string& out, const char* title, const Rows& rows, size_t width) {
    if (rows.empty()) return;
    out += "\n";
    out += title;
    out += ":\n";
    for (const auto& [left, right] : rows) {
        out += "  " + left;
        if (!right.empty()) out += std::string(width - left.size() + 2, ' ') + right;
        out += "\n";
    }
}

std::string help_text(const CLI::App* app) {
    std::string out = app->get_description() + "\n\nUsage: " + usage_line(app) + "\n";

    Rows commands, arguments, options;
    for (const CLI::App* sub : app->get_subcommands({})) commands.emplace_back(sub->get_name(), sub->get_description());
    const CLI::Option* help_flag = nullptr;
    for (const CLI::Option* o : app->get_options()) {
        if (is_help_flag(app, o)) {
            help_flag = o;
        } else if (o->get_positional()) {
            arguments.emplace_back(value_text(o), o->get_description());
        } else {
            std::string left = "    " + o->get_name(false, false);
            if (!o->get_type_name().empty()) left += " " + value_text(o);
            options.emplace_back(left, o->get_description());
        }
    }
    if (help_flag) options.emplace_back("-h, --help", help_flag->get_description());

    size_t command_width = 0, arg_width = 0;
    for (const auto& r : commands) command_width = std::max(command_width, r.first.size());
    for (const auto* rows : {&arguments, &options})
        for (const auto& r : *rows) arg_width = std::max(arg_width, r.first.size());

    append_section(out, "Commands", commands, command_width);
    append_section(out, "Arguments", arguments, arg_width);
    append_section(out, "Options", options, arg_width);
    return out;
}

ParseExit usage_error(const CLI::App* app, const std::string& message) {
    return {2, "", "error: " + message + "\n\nUsage: " + usage_line(app) + "\n\nFor more information, try '--help'.\n"};
}

// The deepest subcommand that the parser selected.
const CLI::App* selected(const CLI::App* app) {
    while (true) {
        auto subs = app->get_subcommands();
        if (subs.empty()) return app;
        app = subs.front();
    }
}

// A usage error in CLI11's terms, reworded and tied to the command it concerns.
ParseExit explain_parse_error(const CLI::App& root, const CLI::ParseError& e) {
    // Arguments that no command took: report the first, at the command where it was met.
    for (const CLI::App* a = &root;; a = a->get_subcommands().front()) {
        auto rest = a->remaining(false);
        if (!rest.empty()) {
            if (!a->get_subcommands({}).empty() && !rest.front().starts_with("-"))
                return usage_error(a, "unrecognized subcommand '" + rest.front() + "'");
            return usage_error(a, "unexpected argument '" + rest.front() + "' found");
        }
        if (a->get_subcommands().empty()) break;
    }
    const CLI::App* app = selected(&root);
    // `links` alone shows what it can do, on standard error.
    if (app->get_require_subcommand_min() > 0 && app->get_subcommands().empty()) return {2, "", help_text(app)};
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&e)) {
        for (const CLI::Option* o : app->get_options()) {
            if (o->results().size() > 1 && !o->get_type_name().empty() && !is_list(o))
                return usage_error(app, "the argument '" + o->get_name(false, false) + " " + value_text(o) +
                                            "' cannot be used multiple times");
            // An option at the end of the line, or followed by another option, lacks its value.
            if (o->results().empty() && !o->get_positional() && !o->get_type_name().empty() &&
                std::string_view(e.what()).starts_with(o->get_name(false, false) + ":"))
                return usage_error(app, "a value is required for '" + o->get_name(false, false) + " " +
                                            value_text(o) + "' but none was supplied");
        }
    }
    if (dynamic_cast<const CLI::RequiredError*>(&e)) {
        std::string missing;
        for (const CLI::Option* o : app->get_options()) {
            if (!o->get_required() || o->count() > 0) continue;
            missing += "\n  ";
            missing += o->get_positional() ? value_text(o) : o->get_name(false, false) + " " + value_text(o);
        }
        if (!missing.empty()) return usage_error(app, "the following required arguments were not provided:" + missing);
    }
    return usage_error(app, e.what());
}

// ---------------------------------------------------------------------------------------------
// Conversion of the parse result into Commands

struct ConversionFailure {
    std::string message;
};

std::optional<std::string> optional_value(const CLI::App* app, const std::string& id) {
    for (const CLI::Option* o : app->get_options()) {
        if (option_id(o) == id && o->count() > 0) return o->results().front();
    }
    return std::nullopt;
}

std::string required_value(const CLI::App* app, const std::string& id) {
    if (auto v = optional_value(app, id)) return *v;
    throw ConversionFailure{"the following required argument was not provided: " + id};
}

// A flag defaults to false, so it is absent only when the table and the grammar disagree.
bool flag_value(const CLI::App* app, const std::string& id) {
    for (const CLI::Option* o : app->get_options()) {
        if (option_id(o) == id) return o->count() > 0;
    }
    throw ConversionFailure{"the following required argument was not provided: " + id};
}

LinksCommands convert_links(const CLI::App* links) {
    auto subs = links->get_subcommands();
    if (subs.empty()) throw ConversionFailure{"a subcommand is required but one was not provided"};
    const CLI::App* s = subs.front();
    const std::string& name = s->get_name();
    if (name == "report") return {LinksCommands::Report{required_value(s, "vault")}};
    if (name == "hygiene")
        return {LinksCommands::Hygiene{required_value(s, "vault"), flag_value(s, "dry_run"), flag_value(s, "fix")}};
    throw ConversionFailure{"the subcommand '" + name + "' wasn't recognized"};
}

Commands convert(const CLI::App* s) {
    const std::string& name = s->get_name();
    auto req = [&](const char* id) { return required_value(s, id); };
    auto flag = [&](const char* id) { return flag_value(s, id); };
    if (name == "init") return {Commands::Init{req("path")}};
    if (name == "gui")
        return {Commands::Gui{optional_value(s, "vault"), optional_value(s, "open_id"), optional_value(s, "search")}};
    if (name == "search") return {Commands::Search{req("query"), req("vault")}};
    if (name == "index-rebuild") return {Commands::IndexRebuild{req("vault")}};
    if (name == "import-ruckle") return {Commands::ImportRuckle{req("db"), req("vault")}};
    if (name == "import-obsidian") return {Commands::ImportObsidian{req("src"), req("vault"), flag("dry_run")}};
    if (name == "import-markdown") return {Commands::ImportMarkdown{req("src"), req("vault"), flag("dry_run")}};
    if (name == "open") return {Commands::Open{req("id"), req("vault")}};
    if (name == "links") return {Commands::Links{convert_links(s)}};
    if (name == "deeplink") return {Commands::Deeplink{req("url"), req("vault")}};
    if (name == "demo-screenshots") return {Commands::DemoScreenshots{req("vault"), req("out")}};
    throw ConversionFailure{"the subcommand '" + name + "' wasn't recognized"};
}

// `help [COMMAND]...` under `app`: the help of the named command, or an error for an unknown name.
ParseExit run_help_command(const CLI::App* app, const CLI::App* help) {
    const CLI::App* target = app;
    for (const std::string& name : help->get_option("command")->results()) {
        const CLI::App* next = nullptr;
        for (const CLI::App* sub : target->get_subcommands({})) {
            if (sub->get_name() == name) next = sub;
        }
        if (!next) return usage_error(help, "unrecognized subcommand '" + name + "'");
        target = next;
    }
    return {0, help_text(target), ""};
}

}  // namespace

std::variant<Args, ParseExit> parse_args(const std::vector<std::string>& argv) {
    std::string program = kProgram;
    if (!argv.empty()) {
        std::string name = std::filesystem::path(argv.front()).filename().string();
        if (!name.empty() && quillery_core::is_valid_utf8(name)) program = name;
    }
    auto app = build_app(program);

    // The usage line is that of the command the bad word was given to: follow the subcommand
    // names written before it.
    const CLI::App* concerned = app.get();
    for (size_t i = 1; i < argv.size(); ++i) {
        if (!quillery_core::is_valid_utf8(argv[i]))
            return usage_error(concerned, "invalid UTF-8 was detected in one or more arguments");
        for (const CLI::App* sub : concerned->get_subcommands({}))
            if (sub->get_name() == argv[i]) {
                concerned = sub;
                break;
            }
    }

    // CLI11 consumes its argument list from the back.
    // CLI11 reads "--vault=" as "--vault" and takes the next word as its value; an empty value
    // written that way is an empty value, so hand it over as a separate empty word.
    // CLI11 also takes the word after a value-taking option as its value when that word is an
    // option itself, so `--vault --dry-run` would import for real into a vault named "--dry-run".
    // Such a word is no value: the list ends at the option, which then lacks its value (a value
    // that starts with '-' is written `--vault=-x`).
    std::vector<std::string> words;
    bool options_end = false;
    for (size_t i = 1; i < argv.size(); ++i) {
        const std::string& a = argv[i];
        if (a == "--") options_end = true;
        const size_t eq = a.find('=');
        if (!options_end && a.starts_with("--") && eq != std::string::npos && is_flag(std::string_view(a).substr(0, eq))) {
            // The parser lets a flag through with the values "true" and "{}" and refuses every
            // other: a flag takes no value at all, so every value is handed on as a refused one.
            words.push_back(a.substr(0, eq) + "=0");
        } else if (!options_end && a.size() > 3 && a.starts_with("--") && eq == a.size() - 1) {
            words.push_back(a.substr(0, a.size() - 1));
            words.emplace_back();
        } else {
            words.push_back(a);
        }
        if (!options_end && takes_value(a) && i + 1 < argv.size() && looks_like_option(argv[i + 1])) break;
    }
    std::vector<std::string> rest(words.rbegin(), words.rend());
    try {
        app->parse(rest);
    } catch (const CLI::CallForHelp&) {
        return ParseExit{0, help_text(selected(app.get())), ""};
    } catch (const CLI::ParseError& e) {
        return explain_parse_error(*app, e);
    }

    const CLI::App* chosen = selected(app.get());
    if (chosen->get_name() == "help") return run_help_command(chosen->get_parent(), chosen);

    Args args;
    auto subs = app->get_subcommands();
    if (subs.empty()) return args;
    try {
        args.command = convert(subs.front());
    } catch (const ConversionFailure& f) {
        return usage_error(chosen, f.message);
    }
    return args;
}

}  // namespace ulvo_quillery
