/*
 * Passes requests between processes through small JSON files: an action for one vault waits in
 * that vault's marker folder, while a handoff, which names a vault along with its action, waits in
 * the config folder. Writers turn the struct into compact JSON, and the take functions read the
 * file, check its content and remove it, which is what marks a request as consumed. The takers
 * that carry a condition leave the file in place when the condition fails, so another process can
 * still pick it up.
 */
#include "quillery_core/ipc.hpp"

#include "quillery_core/config.hpp"
#include "quillery_core/error.hpp"
#include "quillery_core/file_write.hpp"
#include "quillery_core/ids.hpp"

#include <nlohmann/json.hpp>

namespace quillery_core::ipc {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

// The vault's marker folder; the pending-action file lives there so that no open vault is needed.

ordered_json action_object(const PendingAction& action) {
    ordered_json obj = ordered_json::object();
    switch (action.kind) {
    case PendingAction::Kind::Open:
        obj["action"] = "open";
        obj["id"] = action.id;
        break;
    case PendingAction::Kind::Search:
        obj["action"] = "search";
        obj["query"] = action.query;
        break;
    case PendingAction::Kind::Summon: obj["action"] = "summon"; break;
    }
    return obj;
}

// Text that is not valid UTF-8, such as an odd byte in a path, is written with replacement
// characters; the default error handler would throw instead.
std::string compact(const ordered_json& doc) {
    return doc.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

std::optional<PendingAction> action_from(const nlohmann::json& obj) {
    if (!obj.is_object()) return std::nullopt;
    auto name = obj.find("action");
    if (name == obj.end() || !name->is_string()) return std::nullopt;
    const auto& n = name->get_ref<const std::string&>();
    if (n == "summon") return PendingAction::summon();
    // Picks the one member the action must carry; an unknown action name gives null and is refused
    // below.
    const char* field = n == "open" ? "id" : n == "search" ? "query" : nullptr;
    if (!field) return std::nullopt;
    auto value = obj.find(field);
    if (value == obj.end() || !value->is_string()) return std::nullopt;
    std::string text = value->get<std::string>();
    if (n == "search") return PendingAction::search(std::move(text));
    // The id comes from another process and later names a note file: refuse anything that is
    // not one plain file-name component.
    if (!is_safe_outside_id(text)) return std::nullopt;
    return PendingAction::open(std::move(text));
}

// A filesystem error leaves through throw_io with its code alone; other exceptions pass unchanged.
void write_request(const fs::path& path, const std::string& text) {
    try {
        config::write_file_whole(path, text, /*follow_links=*/false);
    } catch (const fs::filesystem_error& e) {
        throw_io(e.code());
    }
}

std::optional<std::string> take_text(const fs::path& path) {
    auto text = config::read_utf8_file(path);
    if (!text) return std::nullopt;
    std::error_code ec;
    // A failed removal is ignored: the text is still returned, and a later call may find the same
    // file again.
    fs::remove(path, ec);  // consumed even when the content turns out to be invalid
    return text;
}

}  // namespace

// The error_code overload keeps a missing or unreadable current folder from throwing; the caller
// gets nullopt instead.
std::optional<std::string> working_folder() {
    std::error_code ec;
    const fs::path here = fs::current_path(ec);
    if (ec) return std::nullopt;
    return config::utf8_lossy(here.native());
}

// One fixed path per config folder, so at most one handoff waits at a time.
fs::path handoff_path() { return config::config_dir() / "pending_handoff.json"; }

fs::path pending_action_path(const fs::path& vault_root) {
    return marker_folder(vault_root) / "pending_action.json";
}

std::string action_to_json(const PendingAction& action) { return compact(action_object(action)); }

std::string handoff_to_json(const PendingHandoff& handoff) {
    ordered_json doc = ordered_json::object();
    doc["vault_path"] = handoff.vault_path;
    doc["action"] = action_object(handoff.action);
    // Left out rather than written as null, since parse_handoff refuses a working_folder that is
    // not a string.
    if (handoff.working_folder) doc["working_folder"] = *handoff.working_folder;
    return compact(doc);
}

std::optional<PendingAction> parse_action(std::string_view text) {
    auto doc = config::parse_json_strict(text);
    if (!doc) return std::nullopt;
    return action_from(*doc);
}

std::optional<PendingHandoff> parse_handoff(std::string_view text) {
    auto doc = config::parse_json_strict(text);
    if (!doc || !doc->is_object()) return std::nullopt;
    auto vault = doc->find("vault_path");
    auto action = doc->find("action");
    if (vault == doc->end() || !vault->is_string() || action == doc->end()) return std::nullopt;
    auto parsed = action_from(*action);
    if (!parsed) return std::nullopt;
    PendingHandoff handoff{vault->get<std::string>(), std::move(*parsed), std::nullopt};
    if (auto folder = doc->find("working_folder"); folder != doc->end()) {
        // A wrong type here refuses the whole handoff; treating it as absent would let it match
        // any folder.
        if (!folder->is_string()) return std::nullopt;
        handoff.working_folder = folder->get<std::string>();
    }
    return handoff;
}

std::optional<PendingHandoff> take_handoff() {
    auto text = take_text(handoff_path());
    if (!text) return std::nullopt;
    return parse_handoff(*text);
}

std::optional<PendingHandoff> take_handoff_for(const std::string& working_folder) {
    const fs::path path = handoff_path();
    auto text = config::read_utf8_file(path);
    if (!text) return std::nullopt;
    auto handoff = parse_handoff(*text);
    // Folders are compared as exact strings. A handoff for "/a" stays on disk when "/b" asks,
    // while one without a folder goes to whoever asks first. Content that does not parse falls
    // through and is removed.
    if (handoff && handoff->working_folder && *handoff->working_folder != working_folder) return std::nullopt;
    std::error_code ec;
    fs::remove(path, ec);  // consumed even when the content turns out to be invalid
    return handoff;
}

std::optional<PendingHandoff> take_handoff_if(const std::optional<std::string>& working_folder,
                                              const std::function<bool(const PendingHandoff&)>& wanted) {
    const fs::path path = handoff_path();
    auto text = config::read_utf8_file(path);
    std::optional<PendingHandoff> handoff = text ? parse_handoff(*text) : std::nullopt;
    // Unlike take_handoff_for, this leaves a file that does not parse where it is. The predicate
    // runs before the folder check, so its true answer does not yet mean the handoff is taken.
    if (!handoff || !wanted(*handoff)) return std::nullopt;
    // The folders matter only when both sides name one; a missing one on either side matches.
    if (working_folder && handoff->working_folder && *handoff->working_folder != *working_folder) return std::nullopt;
    std::error_code ec;
    fs::remove(path, ec);
    return handoff;
}

std::optional<PendingAction> take_pending_if(const fs::path& vault_root,
                                             const std::function<bool(const PendingAction&)>& wanted) {
    const fs::path path = pending_action_path(vault_root);
    auto text = config::read_utf8_file(path);
    std::optional<PendingAction> action = text ? parse_action(*text) : std::nullopt;
    // An action that is invalid or not wanted stays on disk; take_pending, by contrast, removes
    // the file whatever it holds.
    if (!action || !wanted(*action)) return std::nullopt;
    std::error_code ec;
    fs::remove(path, ec);
    return action;
}

std::optional<PendingAction> take_pending(const fs::path& vault_root) {
    auto text = take_text(pending_action_path(vault_root));
    if (!text) return std::nullopt;
    return parse_action(*text);
}

void write_handoff(const PendingHandoff& handoff) { write_request(handoff_path(), handoff_to_json(handoff)); }

void write_pending(const fs::path& vault_root, const PendingAction& action) {
    write_request(pending_action_path(vault_root), action_to_json(action));
}

}  // namespace quillery_core::ipc
