// One-shot request files for the running window: the hand-off from a second launch
// (pending_handoff.json in the configuration folder) and the pending action written by the tray
// and hotkey (pending_action.json in a vault's marker folder).
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quillery_core::ipc {

// A request to the running window. Only the field of the request's kind is meaningful.
struct PendingAction {
    enum class Kind { Open, Search, Summon };
    Kind kind = Kind::Summon;
    std::string id;     // Open: the note id
    std::string query;  // Search: the palette query

    static PendingAction open(std::string id) { return {Kind::Open, std::move(id), {}}; }
    static PendingAction search(std::string query) { return {Kind::Search, {}, std::move(query)}; }
    static PendingAction summon() { return {Kind::Summon, {}, {}}; }

    bool operator==(const PendingAction&) const = default;
};

// A request from another process, with the vault folder it is meant for and the working folder
// of the launch that wrote it (the folder of its instance lock): one hand-off file serves the
// windows of every folder, and each window takes only its own launches' requests. Records
// written before the folder was recorded carry none.
struct PendingHandoff {
    std::string vault_path;
    PendingAction action;
    std::optional<std::string> working_folder = std::nullopt;

    bool operator==(const PendingHandoff&) const = default;
};

// The process's working folder as text (invalid UTF-8 replaced): the folder of the instance
// lock, which a hand-off record carries. None when it cannot be read.
std::optional<std::string> working_folder();

// config_dir() / "pending_handoff.json".
std::filesystem::path handoff_path();

// vault_root / ".ulvo-quillery" / "pending_action.json".
std::filesystem::path pending_action_path(const std::filesystem::path& vault_root);

// The compact JSON text of a request, exactly as written to its file (no final line feed):
// {"action":"summon"}, {"action":"open","id":"..."},
// {"vault_path":"...","action":{...},"working_folder":"..."} (the last key only when set).
std::string action_to_json(const PendingAction& action);
std::string handoff_to_json(const PendingHandoff& handoff);

// Strict readers of those texts. None for a syntax error, trailing text, a duplicate key, a
// missing key, a wrong type (null included), an unknown action name, or an Open whose id is not
// a safe single file-name component. Unknown keys are ignored.
std::optional<PendingAction> parse_action(std::string_view text);
std::optional<PendingHandoff> parse_handoff(std::string_view text);

// Takes the hand-off file: reads it, deletes it, then parses it. Never fails: a missing file, a
// file that is not UTF-8 (left in place) and an invalid one (deleted all the same) give none.
std::optional<PendingHandoff> take_handoff();

// take_handoff for the window whose instance lock is in `working_folder`: a valid record of a
// launch from another folder is left in place for its own window, and none is returned.
std::optional<PendingHandoff> take_handoff_for(const std::string& working_folder);

// Takes the vault's pending-action file, with the same rules as take_handoff.
std::optional<PendingAction> take_pending(const std::filesystem::path& vault_root);

// take_handoff_for (take_handoff without a folder) and take_pending that take only a valid
// request `wanted` accepts: any other file is left in place for a later take.
std::optional<PendingHandoff> take_handoff_if(const std::optional<std::string>& working_folder,
                                              const std::function<bool(const PendingHandoff&)>& wanted);
std::optional<PendingAction> take_pending_if(const std::filesystem::path& vault_root,
                                             const std::function<bool(const PendingAction&)>& wanted);

// Writes the hand-off file whole (folder created first), replacing any earlier request.
// Throws QuilleryError (Io) when the folder or the file cannot be written.
void write_handoff(const PendingHandoff& handoff);

// Writes the vault's pending-action file whole (marker folder created first), replacing any
// earlier request. Needs no open vault. Throws QuilleryError (Io) on failure.
void write_pending(const std::filesystem::path& vault_root, const PendingAction& action);

}  // namespace quillery_core::ipc
