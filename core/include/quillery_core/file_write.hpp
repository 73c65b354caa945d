// Whole-file writing: every file the program replaces (notes, the vault's meta.json, settings,
// mcp.json, ui-state.json, hand-off files, the import map, screenshots, an installed update) is
// written under a short temporary name in its own folder, flushed, then renamed over the target,
// so a reader never sees half a file and a crash leaves the old one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>

#include "quillery_core/error.hpp"

namespace quillery_core {

// A file's size and modification time, as the window remembers them for the open note: a
// difference says that someone wrote the file since.
struct FileStamp {
    std::uintmax_t size = 0;
    std::int64_t modified_ns = 0;  // since the epoch

    bool operator==(const FileStamp&) const = default;
};

// The stamp in what stat() or fstat() said of a file.
FileStamp stamp_of(const struct stat& st);

// The target of a write as its caller last saw it: its stamp, none when nothing was there.
struct SeenTarget {
    std::optional<FileStamp> stamp;
};

// A write found its target changed since its caller looked at it (another program wrote it
// meanwhile): nothing was written and the target is as that program left it. Message kind.
class TargetChanged : public QuilleryError {
public:
    explicit TargetChanged(const std::filesystem::path& target);
};

// The vault's marker folder, ".ulvo-quillery", under `vault_root`.
std::filesystem::path marker_folder(const std::filesystem::path& vault_root);

// What happens when the target is a symbolic link.
enum class LinkedTarget {
    // The file the link points to is replaced and the link stays (a settings file kept in a
    // dotfiles folder, a note that is a link). A dangling link is itself replaced.
    Follow,
    // The link itself is replaced: files inside a vault, which may come from someone else, so a
    // planted link must not redirect the write.
    Replace,
};

struct WholeFileOptions {
    WholeFileOptions(LinkedTarget links_ = LinkedTarget::Follow, bool create_folders_ = true)
        : links(links_), create_folders(create_folders_) {}

    LinkedTarget links;
    bool create_folders;  // create the target's missing parent folders first
    // The new file's permission bits; none keeps those of the regular file being replaced
    // (0666 less the umask for a new file).
    std::optional<mode_t> mode;
    bool sync_folder = false;  // also flush the folder after the rename (the entry itself)
    // Right before the rename the target must still be as seen here (the stamp of what stat()
    // finds, links followed); else commit() throws TargetChanged and replaces nothing.
    std::optional<SeenTarget> seen;
    // The temporary file is named as one of a batch (batch_temp_file_name): a run that writes many
    // files under the vault's import/repair lock, whose leftovers the lock's next holder removes.
    bool batch = false;
};

// The name a note file is written under before it is renamed over `file_name` in the same folder:
// "." + the first 64 bytes of the name + "." + 12 random characters of 0-9 and a-z + ".tmp".
std::string note_temp_file_name(std::string_view file_name);

// Whether `name` has the form of note_temp_file_name: what an interrupted write leaves behind.
bool is_note_temp_file_name(std::string_view name);

// The name a batch write (an import, a repair) stages a note file under: note_temp_file_name's
// form with ".batch.tmp" in place of ".tmp". A single save never uses it, so the clean-up can tell
// the leftovers of a stopped batch (removed by the next holder of the vault's import/repair lock
// whatever their age) from a save's (which may be under way for up to a minute).
std::string batch_temp_file_name(std::string_view file_name);
bool is_batch_temp_file_name(std::string_view name);

// A temporary name for `target` in its folder (note_temp_file_name): it stays within the
// file-name limit even for a name that nearly fills it, two writers never share one, and the
// clean-up of interrupted writes recognises it.
std::filesystem::path temporary_path_beside(const std::filesystem::path& target, bool batch = false);

// One whole-file write in progress: the temporary file is open from construction; commit()
// flushes it and renames it over the target. Destroyed uncommitted, it removes the temporary
// file and leaves the target untouched. Errors throw std::filesystem::filesystem_error with the
// operating system's error, naming the path given.
class WholeFileWriter {
public:
    explicit WholeFileWriter(const std::filesystem::path& path, const WholeFileOptions& options = {});
    ~WholeFileWriter();
    WholeFileWriter(const WholeFileWriter&) = delete;
    WholeFileWriter& operator=(const WholeFileWriter&) = delete;

    void write(std::string_view bytes);
    // Flush, close, look at the target once more (options.seen), rename over the target.
    void commit();
    // After commit(): the stamp of the file as written, taken from the file itself before the
    // rename (which keeps it); none when it could not be read. Unlike a look at the target after
    // the rename, it cannot be another program's file written over it meanwhile.
    const std::optional<FileStamp>& written() const { return written_; }
    // Close without flushing and hand the temporary file over: a batch flushes all its files at
    // once and then renames each. The writer no longer removes it.
    std::filesystem::path release_unflushed();

    // Where the file goes: the path given, or with LinkedTarget::Follow the file a link names.
    const std::filesystem::path& target() const { return target_; }

private:
    [[noreturn]] void fail(int err);
    void close_checked();

    std::filesystem::path path_;
    std::filesystem::path target_;
    std::filesystem::path temp_;
    WholeFileOptions options_;
    int fd_ = -1;
    bool done_ = false;
    std::optional<FileStamp> written_;
};

// Writes `bytes` to `path` whole (see WholeFileWriter).
void write_file_whole(const std::filesystem::path& path, std::string_view bytes, const WholeFileOptions& options = {});

}  // namespace quillery_core
