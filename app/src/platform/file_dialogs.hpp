// Native file and folder dialogs, modal on the window thread, behind one interface. When the
// environment variable ULVO_QUILLERY_DIALOG_SCRIPT names a file, a scripted stand-in answers
// instead: each dialog takes the file's next line as its answer (a path; an empty line, or no
// line left, is Cancel). Tests, end-to-end runs and screenshot runs use it.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ulvo_quillery::file_dialogs {

inline constexpr const char* kScriptEnv = "ULVO_QUILLERY_DIALOG_SCRIPT";

// A named set of file extensions (without the dot), e.g. "SQLite": db, sqlite.
struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;
};

inline const FileFilter kSqliteFilter{"SQLite", {"db", "sqlite"}};

// Every call blocks until the user answers; none means Cancel (also when no dialog can be shown).
class FileDialogs {
public:
    virtual ~FileDialogs() = default;
    // A folder; `title` replaces the dialog's default title when given.
    virtual std::optional<std::filesystem::path> pick_folder(const std::optional<std::string>& title) = 0;
    // An existing file matching `filter`.
    virtual std::optional<std::filesystem::path> pick_file(const FileFilter& filter) = 0;
    // A file name to write, suggested as `default_name`; an existing file is confirmed first.
    virtual std::optional<std::filesystem::path> save_file(const std::string& title, const std::string& default_name,
                                                           const FileFilter& filter) = 0;
};

// The GTK 3 file chooser (GtkFileChooserNative). Without a display every dialog is a Cancel.
std::unique_ptr<FileDialogs> make_native();

// The scripted stand-in reading `script`: the n-th dialog of this object answers with the n-th
// line (a trailing CR dropped). The file is read again at each dialog, so lines may be appended
// while the program runs; an unreadable file answers Cancel.
std::unique_ptr<FileDialogs> make_scripted(std::filesystem::path script);

// The scripted stand-in when ULVO_QUILLERY_DIALOG_SCRIPT is set and not empty, else the native one.
std::unique_ptr<FileDialogs> from_environment();

}  // namespace ulvo_quillery::file_dialogs
