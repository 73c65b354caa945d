/*
 * Writes a batch of notes so that no target is replaced before the new contents of all of them
 * have been flushed. Each note is first staged in a temporary file, then the temporaries are
 * flushed together, and only then is each renamed over its target. An error at any step removes
 * the temporaries not yet renamed and is rethrown.
 */
#include "quillery_core/note_batch.hpp"

#include "quillery_core/error.hpp"
#include "quillery_core/file_write.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <map>

namespace fs = std::filesystem;

namespace quillery_core {

bool flush_file_systems(const std::vector<fs::path>& files) {
    bool flushed = true;
    // Keyed by device, so 100 files on one file system cost one syncfs; emplace keeps the first
    // folder seen.
    std::map<dev_t, fs::path> file_systems;
    for (const fs::path& file : files) {
        struct stat st {};
        if (::stat(file.c_str(), &st) == 0) file_systems.emplace(st.st_dev, file.parent_path());
        else flushed = false;
    }
    for (const auto& [dev, folder] : file_systems) {
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0 || ::syncfs(fd) != 0) flushed = false;
        if (fd >= 0) ::close(fd);
    }
    return flushed;
}

int flush_file(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    // errno is read before close, which could overwrite it.
    const int err = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return err;
}

StagedFile stage_note_file(const Note& note) {
    if (note.path.empty()) throw_message("note path not set");
    const std::string text = note.serialize_checked();
    try {
        // A note that is a link is written where it points, as Note::write does.
        WholeFileOptions options(LinkedTarget::Follow);
        options.batch = true;
        WholeFileWriter writer(note.path, options);
        writer.write(text);
        StagedFile staged{writer.target(), {}};
        staged.tmp = writer.release_unflushed();
        return staged;
    } catch (const fs::filesystem_error& e) {
        throw_io(e.code());
    }
}

void after_batch_staged() {
    // SIGKILL cannot be caught, so drop_rest never runs and the staged files stay on disk.
    if (std::getenv("ULVO_QUILLERY_KILL_AFTER_STAGING")) ::kill(::getpid(), SIGKILL);
}

void write_note_files_batch(const std::vector<Note>& notes) {
    std::vector<StagedFile> staged;
    // With the room reserved, push_back cannot fail on allocation and lose track of a temporary
    // file just made.
    staged.reserve(notes.size());
    size_t renamed = 0;
    auto drop_rest = [&] {
        // If the third of five renames fails, renamed is 2: entries 2 to 4 are unlinked, while the
        // first two notes keep their new contents.
        for (size_t i = renamed; i < staged.size(); ++i) ::unlink(staged[i].tmp.c_str());
    };
    try {
        for (const Note& note : notes) staged.push_back(stage_note_file(note));
        after_batch_staged();
        std::vector<fs::path> tmps;
        tmps.reserve(staged.size());
        for (const StagedFile& s : staged) tmps.push_back(s.tmp);
        // When the shared flush fails, each file is synced singly, and the first error stops the
        // batch before any rename.
        if (!flush_file_systems(tmps)) {
            for (const fs::path& tmp : tmps) {
                if (const int err = flush_file(tmp)) throw_io(err);
            }
        }
        for (; renamed < staged.size(); ++renamed) {
            if (::rename(staged[renamed].tmp.c_str(), staged[renamed].target.c_str()) != 0) throw_io(errno);
        }
    } catch (...) {
        drop_rest();
        throw;
    }
}

}  // namespace quillery_core
